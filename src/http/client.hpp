// An HTTP/1.1 client over one of the product's transports, with a small pool of idle
// connections and a time limit on each whole request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/message.hpp"

namespace orva::http {

struct ClientOptions {
  // Counted from the start of a request: connecting, sending, and reading the answer.
  std::chrono::milliseconds timeout{10000};
  std::size_t maxIdle = 2;
  // Only for error texts: `Get "http://pipe/status": ...`.
  std::string base = "http://localhost";
};

class Client {
 public:
  virtual ~Client() = default;
  // Any answer, whatever its status, is a value; an error means no answer was had.
  // When the time runs out while the body is being read, the answer comes back with the
  // part of the body read so far.
  virtual Result<Response> roundTrip(const Request& req) = 0;
};

}  // namespace orva::http
