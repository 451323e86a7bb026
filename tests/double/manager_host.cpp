// Plays the service for the orphan test: a manager that starts the openconnect
// stand-in given as the first argument, then stays until it is killed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "vpn/manager.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto deps = orva::vpn::systemDeps();
  std::string path = argv[1];
  deps.locate = [path] { return orva::Result<std::string>(path); };
  deps.startMonitor = false;
  auto m = orva::vpn::Manager::New(std::move(deps));
  if (auto r = m->Connect({"gw.corp", "alice", "secret", "1", ""}); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
