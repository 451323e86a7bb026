// Ending the process on an unrecoverable error: one line on standard error, exit code 1, and
// nothing of the current role runs afterwards (no destructors, no atexit handlers).
#include "app/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orva::app {

void fatal(const Error& e) {
  std::string line = "error: ";
  line += e.message();
  line += '\n';
  // Whatever is already on standard output goes out first; the process may have no console
  // at all, in which case the writes simply fail and the exit code still tells the story.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace orva::app
