// The tunnel service host: how it runs and how it is installed.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace orva::service {

// The service's name with the system's service manager.
inline constexpr std::string_view kServiceName = "orva-vpn";

// Whether the system's service manager started this process. Windows: the parent
// process is services.exe (any failure of that test gives false). Linux: always false.
bool IsService();

// Windows: runs the service dispatcher for "orva-vpn" and returns once the service has
// stopped; an error when the process cannot connect to the service control manager.
// Linux: the same as RunConsole.
Status RunService();

// Windows: console mode, serving on the calling thread until serving fails; returns why.
// Linux: the foreground service, which ends in order (exit code 0) on SIGTERM or
// SIGINT. It must be called before the process starts any thread of its own.
Status RunConsole();

// Installs (or reinstalls) the service and starts it.
Status Install();

// Stops and removes the service; success when it is not installed.
Status Uninstall();

}  // namespace orva::service
