// The control server: the service's end of the local control channel (a named pipe on
// Windows, a Unix socket on Linux), answering every request through the tunnel manager.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "vpn/manager.hpp"

namespace orva::control {

class Server {
 public:
  virtual ~Server() = default;

  // Creates the listener; fails (creating nothing) when another instance already serves
  // the channel. Nothing is served until Serve.
  static Result<std::unique_ptr<Server>> Listen(std::shared_ptr<vpn::Manager> mgr);
  // The same on another channel address (tests run their own).
  static Result<std::unique_ptr<Server>> ListenAt(std::shared_ptr<vpn::Manager> mgr, const std::string& address);

  // Serves until the listener fails or Close is called; always returns an error.
  virtual Status Serve() = 0;
  // Closes the listener and cuts every open connection; harmless when already closed.
  virtual Status Close() = 0;
};

}  // namespace orva::control
