// The openconnect argument list, and how it is written into one Windows command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vpn/options.hpp"

namespace orva::vpn {

inline constexpr std::string_view kInterfaceName = "orvavpn";

std::vector<std::string> OpenconnectArgs(const Options& o, std::string_view ifname);

// Quotes one argument so that the child's standard command-line splitting (the
// CommandLineToArgvW / C runtime rules) gives back exactly this argument. The service
// runs privileged and the user name comes from any local user, so this is what keeps a
// name like `x" --script=evil` one argument.
std::string quoteWindowsArg(std::string_view arg);

// Program path followed by every argument, each quoted, separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orva::vpn
