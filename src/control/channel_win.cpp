#include "control/channel.hpp"
#include "http/transports.hpp"

namespace orva::control {

std::string defaultChannel() { return "\\\\.\\pipe\\orva-vpn"; }

// Full access for LocalSystem and Administrators; read and write for every
// authenticated user; nothing inherited, nobody else.
constexpr const char* kPipeSDDL = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";

Result<std::unique_ptr<http::Listener>> listenChannel(const std::string& address) {
  return http::listenPipe(address, kPipeSDDL);
}

std::unique_ptr<http::Client> channelClient(const std::string& address) {
  http::ClientOptions opts;
  opts.base = "http://pipe";
  return http::pipeClient(address, opts);
}

}  // namespace orva::control
