// Where the control channel lives on this platform, and its two ends.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/client.hpp"
#include "http/server.hpp"

namespace orva::control {

// "\\.\pipe\orva-vpn" on Windows, "/run/orva-vpn.sock" on Linux.
std::string defaultChannel();

// The listener with the channel's access rules (pipe security descriptor, socket mode).
Result<std::unique_ptr<http::Listener>> listenChannel(const std::string& address);

// A client of the channel: at most two idle connections, ten seconds per request.
std::unique_ptr<http::Client> channelClient(const std::string& address);

}  // namespace orva::control
