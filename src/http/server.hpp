// An HTTP/1.1 server over any of the product's transports: one session per connection,
// persistent connections, handlers run off the I/O threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "http/message.hpp"

namespace orva::http {

// Limits that keep one client from exhausting the process; beyond the first two the
// connection gets a 4xx answer (431, 413) and is closed.
struct Limits {
  std::size_t headerBytes = 16 * 1024;  // request line and headers
  std::size_t bodyBytes = 1024 * 1024;
  // Open connections at once. A new one beyond this cuts the connection that has waited
  // longest for its client (idle between requests, or stalled inside one); when every
  // connection is busy in a handler, the new one is closed at once.
  std::size_t maxConnections = 512;
  // Added to the answers the layer writes itself (400, 413, 431), which no handler sees.
  std::vector<Header> headers;
};

class ServerCore;

// A transport's accepting end. Made by the transport files (tcp, unix socket, pipe).
class Listener {
 public:
  virtual ~Listener() = default;
  // "127.0.0.1:49152", "/run/orva-vpn.sock", "\\.\pipe\orva-vpn".
  virtual std::string address() const = 0;
  // Accepts connections into sessions of core until closed or failed; then calls done.
  virtual void start(std::shared_ptr<ServerCore> core) = 0;
  virtual Status close() = 0;
};

class Server {
 public:
  Server(std::unique_ptr<Listener> ln, Handler handler, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const Listener& listener() const { return *ln_; }
  // Serves until the listener fails or close() is called; always returns an error.
  Status serve();
  // Closes the listener and cuts every open connection at once.
  Status close();

 private:
  std::unique_ptr<Listener> ln_;
  std::shared_ptr<ServerCore> core_;
};

}  // namespace orva::http
