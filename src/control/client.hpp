// The desktop client's end of the control channel: each Backend operation is one
// HTTP request to the service.
#pragma once

#include <memory>
#include <string>

#include "control/backend.hpp"
#include "http/client.hpp"

namespace orva::control {

class Client final : public Backend {
 public:
  explicit Client(std::unique_ptr<http::Client> http) : http_(std::move(http)) {}

  Status Connect(const vpn::Options& o) override;
  Status Disconnect() override;
  HealthInfo Health() override;
  Result<vpn::Snapshot> Snapshot() override;

 private:
  // No answer at all: "VPN service unreachable: " and the transport's text. An answer
  // of 400 or above: the error object's message, or the status text.
  Result<http::Response> send(http::Request req);
  static Status errorOf(const http::Response& r);

  std::unique_ptr<http::Client> http_;
};

// Opens nothing: the first request makes the first connection.
std::unique_ptr<Client> NewClient();
std::unique_ptr<Client> NewClientAt(const std::string& address);

}  // namespace orva::control
