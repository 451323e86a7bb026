/*
 * Binds the control channel: ListenAt opens a listener at the address and wraps it in a
 * ChannelServer whose http::Server answers through controlRoutes; Listen does the same at the
 * default channel.
 */
#include "control/server.hpp"

#include "control/channel.hpp"
#include "control/routes.hpp"
#include "http/server.hpp"

namespace orva::control {
namespace {

class ChannelServer final : public Server {
 public:
  // mgr_ is declared before srv_, so it is set first and engineFor reads it; the parameter mgr is
  // already moved from by then.
  ChannelServer(std::shared_ptr<vpn::Manager> mgr, std::unique_ptr<http::Listener> ln)
      : mgr_(std::move(mgr)), srv_(std::move(ln), controlRoutes(engineFor(mgr_))) {}

  Status Serve() override { return srv_.serve(); }
  Status Close() override { return srv_.close(); }

 private:
  std::shared_ptr<vpn::Manager> mgr_;
  http::Server srv_;
};

}  // namespace

Result<std::unique_ptr<Server>> Server::Listen(std::shared_ptr<vpn::Manager> mgr) {
  return ListenAt(std::move(mgr), defaultChannel());
}

Result<std::unique_ptr<Server>> Server::ListenAt(std::shared_ptr<vpn::Manager> mgr, const std::string& address) {
  auto ln = listenChannel(address);
  if (!ln) return fail(ln.error());
  return std::unique_ptr<Server>(std::make_unique<ChannelServer>(std::move(mgr), std::move(*ln)));
}

}  // namespace orva::control
