// What one connection needs, and the rules that decide which texts may reach the
// openconnect command line.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace orva::vpn {

struct Options {
  std::string Server;
  std::string Username;
  std::string Password;
  std::string OTP;
  std::string ServerCert;

  // The first error of ValidateServer, ValidateUsername and ValidateServerCert, in that order.
  Status Validate() const;
};

Status ValidateServer(std::string_view s);
Status ValidateUsername(std::string_view u);
Status ValidateServerCert(std::string_view c);
bool validHostName(std::string_view h);

// All five keys, always, in the record's order.
nlohmann::ordered_json toJSON(const Options& o);

}  // namespace orva::vpn
