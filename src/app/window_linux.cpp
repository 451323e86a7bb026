// Linux: the window comes with the front end; until then the page opens in the
// default browser through xdg-open.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/desktop.hpp"

extern char** environ;

namespace orva::app {

Status showWindow(const std::string&) { return fail("no window host in this build"); }

const char* fallbackLine() { return "web view not available; opening in the default browser\n"; }

void openBrowser(const std::string& address) {
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    // Reap it in the background so no zombie is left; its result does not matter.
    std::thread([pid] {
      int st;
      ::waitpid(pid, &st, 0);
    }).detach();
  }
}

}  // namespace orva::app
