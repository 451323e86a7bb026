// The one way the process ends on an unrecoverable error.
#pragma once

#include "common/error.hpp"

namespace orva::app {

// Writes "error: " + the message + "\n" to standard error and exits with code 1 at once.
[[noreturn]] void fatal(const Error& e);

inline void fatalIf(const Status& s) {
  if (!s) fatal(s.error());
}

}  // namespace orva::app
