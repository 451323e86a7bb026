#include "control/channel.hpp"
#include "http/transports.hpp"

namespace orva::control {

std::string defaultChannel() { return "/run/orva-vpn.sock"; }

Result<std::unique_ptr<http::Listener>> listenChannel(const std::string& address) {
  return http::listenUnix(address);
}

std::unique_ptr<http::Client> channelClient(const std::string& address) {
  http::ClientOptions opts;
  opts.base = "http://pipe";
  return http::unixClient(address, opts);
}

}  // namespace orva::control
