// The control protocol as a plain request handler: the routes, methods, bodies and status
// codes of the service's control channel. The transports only carry requests to it.
#pragma once

#include <cstddef>
#include <memory>

#include "common/error.hpp"
#include "http/message.hpp"
#include "vpn/manager.hpp"
#include "vpn/options.hpp"
#include "vpn/snapshot.hpp"

namespace orva::control {

// What the routes need of the tunnel; the service's Manager provides it (engineFor).
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Status Connect(const vpn::Options& o) = 0;
  virtual Status Disconnect() = 0;
  virtual vpn::Snapshot Snapshot() = 0;
  // Looks for the openconnect executable afresh at every call.
  virtual bool HasOpenconnect() = 0;
};

std::shared_ptr<Engine> engineFor(std::shared_ptr<vpn::Manager> mgr);

// Only this much of a "/connect" body is read; the options must end within it.
inline constexpr std::size_t kMaxConnectBody = 64 * 1024;

// "/status" (any method)      200 snapshot
// "/connect" (POST)           202 snapshot; 400 bad body or refused; 405 other methods
// "/disconnect" (POST)        200 snapshot; 409 refused; 405 other methods
// "/health" (any method)      200 {"openconnect": bool}
// anything else               404, plain text
// Paths match exactly; the query is ignored.
http::Handler controlRoutes(std::shared_ptr<Engine> engine);

}  // namespace orva::control
