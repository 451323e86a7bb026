// Loopback TCP, for the desktop client's UI server.
#include <boost/asio/ip/tcp.hpp>

#include "http/acceptor_listener.hpp"
#include "http/client_core.hpp"
#include "http/transports.hpp"

namespace orva::http {

using tcp = asio::ip::tcp;

Result<std::unique_ptr<Listener>> listenLoopback() {
  auto acc = std::make_shared<tcp::acceptor>(asio::make_strand(ioContext()));
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port; the actual one is read back from local_endpoint
  // below to build address().
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  acc->open(ep.protocol(), ec);
  if (!ec) acc->bind(ep, ec);
  // One error code runs through open, bind and listen, so the first failure skips the rest and is
  // reported once.
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp 127.0.0.1:0: " + ec.message());
  auto local = acc->local_endpoint(ec);
  std::string addr = "127.0.0.1:" + std::to_string(local.port());
  return std::unique_ptr<Listener>(std::make_unique<AcceptorListener<tcp>>(std::move(acc), addr));
}

std::unique_ptr<Client> loopbackClient(const std::string& hostPort, ClientOptions opts) {
  auto colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon);
  auto port = static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)));
  // The deadline argument is unused; the blocking connect returns whenever the system's connect
  // attempt does.
  auto connect = [host, port](Clock::time_point) -> Result<std::shared_ptr<tcp::socket>> {
    auto s = std::make_shared<tcp::socket>(asio::make_strand(ioContext()));
    boost::system::error_code ec;
    s->connect(tcp::endpoint(asio::ip::make_address(host, ec), port), ec);
    if (ec) return fail("dial tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
    return s;
  };
  return std::make_unique<PooledClient<tcp::socket>>(connect, std::move(opts));
}

}  // namespace orva::http
