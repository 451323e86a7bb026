// Finding the openconnect program, and the little path handling that needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orva::vpn {

// Looks through the platform's candidate places afresh at every call.
Result<std::string> findOpenconnect();

// The places looked at, in order. exeDir is empty when the executable's path is unknown;
// env is PATH on Linux and ProgramFiles on Windows (null when unset).
std::vector<std::string> openconnectCandidates(const std::string& exeDir, const char* env);

// The full path of the running executable, or an error.
Result<std::string> executablePath();

// The folder part of a path, by the platform's separators.
std::string parentDir(std::string_view path);

}  // namespace orva::vpn
