// The desktop client's loopback server: the page and the token-guarded API.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "control/backend.hpp"
#include "http/server.hpp"
#include "ui/api.hpp"
#include "ui/stores.hpp"

namespace orva::ui {

class Server {
 public:
  // Makes the token (32 random bytes as 64 lower-case hex digits) and the routes.
  static Result<std::unique_ptr<Server>> New(std::shared_ptr<control::Backend> backend);
  static Result<std::unique_ptr<Server>> New(std::shared_ptr<control::Backend> backend,
                                             std::shared_ptr<SettingsFile> settings,
                                             std::shared_ptr<Passwords> passwords);

  const std::string& Token() const { return token_; }
  // 127.0.0.1 on a port the system chooses.
  Result<std::unique_ptr<http::Listener>> Listen();
  // Serves until the listener fails; always returns an error.
  Status Serve(std::unique_ptr<http::Listener> ln);

  Api& api() { return *api_; }

 private:
  Server(std::string token, std::unique_ptr<Api> api) : token_(std::move(token)), api_(std::move(api)) {}
  std::string token_;
  std::unique_ptr<Api> api_;
};

// The real settings file and credential store.
std::shared_ptr<SettingsFile> systemSettings();
std::shared_ptr<Passwords> systemPasswords();

}  // namespace orva::ui
