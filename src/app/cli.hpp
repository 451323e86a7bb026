// The command line: the first word picks the role; otherwise the flags of the desktop client.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orva::app {

enum class Role { Version, Service, InstallService, UninstallService, Desktop };

// What the first argument after the program path asks for (Desktop for none or any other).
Role roleOf(const std::vector<std::string>& args);

struct FlagOutcome {
  bool serve = false;
  // Set when the process must end now with this exit code (help: 0; flag error: 2).
  // The messages and usage text have then been written to err.
  bool exit = false;
  int exitCode = 0;
};

// Parses every argument after the program path (args[0] is the program path as given).
FlagOutcome parseDesktopFlags(const std::vector<std::string>& args, std::ostream& err);

// "orva-vpn-gui 1.2.2"
std::string versionLine();

}  // namespace orva::app
