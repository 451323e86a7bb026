// The systemd unit that runs the service on Linux.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orva::service::systemd {

inline constexpr std::string_view kUnitPath = "/etc/systemd/system/orva-vpn.service";
inline constexpr std::string_view kUnitName = "orva-vpn";

// The program path as the first word of ExecStart=: "%" doubled (specifiers), the whole
// path in double quotes when it holds a space. systemd refuses program paths holding a
// double or single quote, a backslash or a control character, whatever the escaping,
// so those are an error; so is a path that is not absolute.
Result<std::string> execPath(std::string_view path);

// The complete unit file for the program at `exePath`.
Result<std::string> unitText(std::string_view exePath);

}  // namespace orva::service::systemd
