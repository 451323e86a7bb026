/*
 * Starts the desktop client. It builds a control client and a UI server over it, listens, and runs
 * the server on a detached thread. It then either prints the token-bearing URL and blocks, or
 * shows a window, falling back to a browser tab and blocking.
 */
#include "app/desktop.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/fatal.hpp"
#include "control/client.hpp"
#include "ui/server.hpp"

namespace orva::app {
namespace {

// Keeps the process, and with it the detached server thread, alive.
[[noreturn]] void blockForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

int Run(const std::string& address, bool serve) {
  if (serve) {
    std::string line = "Lanestrider \u00b7 Orva Cairn \u2014 serving at " + address + " (--serve, no window)\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    blockForever();
  }
  if (auto shown = showWindow(address); shown) return 0;
  std::fputs(fallbackLine(), stderr);
  std::fflush(stderr);
  openBrowser(address);
  blockForever();
}

}  // namespace

int runDesktop(bool serve) {
  prepareMainThread();
  std::shared_ptr<control::Backend> backend = control::NewClient();
  auto srv = ui::Server::New(backend);
  if (!srv) fatal(srv.error());
  auto ln = (*srv)->Listen();
  if (!ln) fatal(ln.error());
  // The token travels in the query so the page opened at this address can authorize itself.
  std::string address = "http://" + (*ln)->address() + "/?token=" + (*srv)->Token();
  // The server lives as long as the process.
  std::thread([s = std::shared_ptr<ui::Server>(std::move(*srv)), l = std::move(*ln)]() mutable {
    auto st = s->Serve(std::move(l));
    std::string line = "server stopped: " + st.error().message() + "\n";
    std::fputs(line.c_str(), stderr);
  }).detach();
  return Run(address, serve);
}

}  // namespace orva::app
