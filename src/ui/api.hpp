// The desktop client's loopback API and page, as a plain request handler: the bearer
// check, "/api/status", "/api/connect", "/api/disconnect", "/api/config", and the
// embedded page for every other path.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "control/backend.hpp"
#include "http/message.hpp"
#include "ui/stores.hpp"

namespace orva::ui {

struct ApiDeps {
  std::shared_ptr<control::Backend> backend;
  std::shared_ptr<SettingsFile> settings;
  std::shared_ptr<Passwords> passwords;
  std::string token;
};

class Api {
 public:
  explicit Api(ApiDeps deps) : d_(std::move(deps)) {}
  http::Response handle(const http::Request& req);

  // The save sequence: 0 and an empty message on success, else the status and message.
  std::pair<int, std::string> saveSettings(const Settings& next, const std::string& password);

 private:
  bool authorized(const http::Request& req) const;
  http::Response status();
  http::Response connect(const http::Request& req);
  http::Response disconnect(const http::Request& req);
  http::Response config(const http::Request& req);
  http::Response showConfig();
  http::Response saveConfig(const http::Request& req);
  http::Response configAnswer(const Settings& s, bool hasPassword);

  ApiDeps d_;
  std::mutex configMu;  // serialises settings saves
};

// Every answer of the UI server carries these: the page address holds the token, so
// nothing may hand it on as a referrer.
void addCommonHeaders(http::Response& r);

// Equal texts, compared in time that does not depend on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace orva::ui
