/*
 * Routes each loopback request: the four API paths need the bearer token, and every other path is
 * looked up among the page files built into the executable. Status, connect and disconnect go to
 * the backend. The configuration calls go to the settings file and the password store. Every JSON
 * answer is marked no-store, and every answer gets the referrer header. Connect builds the VPN
 * options from the saved settings and the stored password. A configuration save validates first,
 * then runs saveSettings under a lock; its writes are ordered so the old account's password is
 * removed only once everything else has succeeded.
 */
#include "ui/api.hpp"

#include <algorithm>

#include "common/json_decode.hpp"
#include "common/utf8.hpp"
#include "http/json_reply.hpp"
#include "ui/static_files.hpp"
#include "vpn/options.hpp"

namespace orva::ui {
namespace {

// Bodies are cut to their first 65536 bytes before decoding, so a larger body is read only up to
// that length.
constexpr std::size_t kMaxBody = 64 * 1024;

std::string_view capped(const std::string& body) {
  return std::string_view(body).substr(0, std::min(body.size(), kMaxBody));
}

// No-store keeps a browser from holding copies of connection state or settings.
http::Response apiJSON(int status, const nlohmann::ordered_json& v) {
  auto r = http::writeJSON(status, v);
  r.set("Cache-Control", "no-store");
  return r;
}

// What a failed status read after connect or disconnect sends: an empty record, whose
// empty state the page reads as disconnected.
vpn::Snapshot emptySnapshot() {
  vpn::Snapshot s;
  s.State.clear();
  return s;
}

http::Response apiErr(int status, std::string_view message) {
  auto r = http::writeErr(status, message);
  r.set("Cache-Control", "no-store");
  return r;
}

// The ending is taken from the last dot, so "app.min.js" counts as ".js"; a name with no dot, or
// an unknown ending, is sent as octet-stream.
std::string_view contentTypeOf(std::string_view name) {
  auto dot = name.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

http::Response staticFile(std::string_view path) {
  // A target need not start with a slash ("?x", "*", "x"): such paths name no file.
  if (!path.starts_with('/')) return http::notFound();
  // "/" serves index.html, and "/app.js" looks for "app.js"; names must match exactly, so
  // "/sub/app.js" looks for "sub/app.js".
  std::string_view name = path == "/" ? "index.html" : path.substr(1);
  for (const auto& f : staticFiles()) {
    if (f.name == name) {
      http::Response r;
      r.set("Content-Type", std::string(contentTypeOf(f.name)));
      r.body = std::string(f.body);
      return r;
    }
  }
  return http::notFound();
}

}  // namespace

// Each byte pair's XOR is ORed into diff, so the loop always runs the full length whatever the
// first mismatch; only a length difference returns early.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

void addCommonHeaders(http::Response& r) { r.set("Referrer-Policy", "no-referrer"); }

// The "Bearer " prefix is optional, so the bare token also passes; a missing header is compared as
// empty text.
bool Api::authorized(const http::Request& req) const {
  std::string_view given = req.header("Authorization").value_or("");
  if (given.starts_with("Bearer ")) given.remove_prefix(7);
  return constantTimeEqual(given, d_.token);
}

http::Response Api::handle(const http::Request& req) {
  auto path = req.path();
  http::Response r;
  // The route set is decided before the token check, so only API paths are guarded and the page
  // files are served without the token.
  bool api = path == "/api/status" || path == "/api/connect" || path == "/api/disconnect" || path == "/api/config";
  if (!api) {
    r = staticFile(path);
  } else if (!authorized(req)) {
    r = apiErr(401, "unauthorized");
  } else if (path == "/api/status") {
    r = status();
  } else if (path == "/api/connect") {
    r = connect(req);
  } else if (path == "/api/disconnect") {
    r = disconnect(req);
  } else {
    r = config(req);
  }
  addCommonHeaders(r);
  return r;
}

http::Response Api::status() {
  // An unreachable service reads as disconnected: the page asks every second.
  auto s = d_.backend->Snapshot();
  return apiJSON(200, vpn::toJSON(s ? *s : vpn::Snapshot{}));
}

// The checks run in order: method, body, saved settings, stored password, and only then the
// backend. The one-time code is trimmed of spaces, but the password is passed exactly as stored.
http::Response Api::connect(const http::Request& req) {
  if (req.method != "POST") return apiErr(405, "POST required");
  std::string otp;
  if (!json::decodeInto(capped(req.body), {json::Field("otp", &otp)})) return apiErr(400, "invalid request body");
  auto [cfg, loaded] = d_.settings->load();
  // A missing settings file is empty settings with no error, so a first connect gets the 400 "not
  // configured" answer rather than this 500.
  if (!loaded) return apiErr(500, "could not read configuration: " + loaded.error().message());
  if (cfg.server.empty() || cfg.username.empty()) {
    return apiErr(400, "not configured \u2014 set the server and credentials first");
  }
  auto password = d_.passwords->get(cfg.username);
  if (!password) return apiErr(400, "no stored password \u2014 open settings and save your credentials");
  vpn::Options o{cfg.server, cfg.username, *password, std::string(utf8::trimSpace(otp)), cfg.serverCert};
  if (auto c = d_.backend->Connect(o); !c) return apiErr(400, c.error().message());
  auto s = d_.backend->Snapshot();
  // 202 with the snapshot read right after the start: the answer does not wait for the tunnel to
  // come up.
  return apiJSON(202, vpn::toJSON(s ? *s : emptySnapshot()));
}

http::Response Api::disconnect(const http::Request& req) {
  if (req.method != "POST") return apiErr(405, "POST required");
  if (auto c = d_.backend->Disconnect(); !c) return apiErr(409, c.error().message());
  auto s = d_.backend->Snapshot();
  return apiJSON(200, vpn::toJSON(s ? *s : emptySnapshot()));
}

http::Response Api::config(const http::Request& req) {
  if (req.method == "GET") return showConfig();
  if (req.method == "POST") return saveConfig(req);
  return apiErr(405, "GET or POST required");
}

// "configured" requires the same three things that connect checks before it calls the backend: a
// server, a username and a stored password.
http::Response Api::configAnswer(const Settings& s, bool hasPassword) {
  auto health = d_.backend->Health();
  nlohmann::ordered_json j;
  j["server"] = s.server;
  j["username"] = s.username;
  j["serverCert"] = s.serverCert;
  j["hasPassword"] = hasPassword;
  j["configured"] = !s.server.empty() && !s.username.empty() && hasPassword;
  j["keyring"] = d_.passwords->available();
  j["openconnect"] = health.openconnect;
  j["service"] = health.serviceUp;
  return apiJSON(200, j);
}

// The load error is ignored: whatever could be read is shown, and unreadable fields appear empty.
http::Response Api::showConfig() {
  auto [cfg, ignored] = d_.settings->load();
  bool hasPassword = !cfg.username.empty() && d_.passwords->has(cfg.username);
  return configAnswer(cfg, hasPassword);
}

http::Response Api::saveConfig(const http::Request& req) {
  std::string server, username, password, serverCert;
  if (!json::decodeInto(capped(req.body), {json::Field("server", &server), json::Field("username", &username),
                                            json::Field("password", &password), json::Field("serverCert", &serverCert)})) {
    return apiErr(400, "invalid request body");
  }
  // The server, username and certificate are trimmed; the password is stored exactly as given.
  Settings next{std::string(utf8::trimSpace(server)), std::string(utf8::trimSpace(username)),
                std::string(utf8::trimSpace(serverCert))};
  if (next.server.empty() || next.username.empty()) return apiErr(400, "server and username are required");
  // Empty password and code are passed so that this check covers only the fields being saved.
  if (auto v = vpn::Options{next.server, next.username, "", "", next.serverCert}.Validate(); !v) {
    return apiErr(400, v.error().message());
  }
  // The lock is taken after validation and covers the whole load, compare and write sequence, so
  // two saves cannot interleave their password moves.
  std::lock_guard lock(configMu);
  auto [status, message] = saveSettings(next, password);
  if (status != 0) return apiErr(status, message);
  return configAnswer(next, d_.passwords->has(next.username));
}

// Example: the saved name is "alice", the new name is "bob", and the password is empty. Alice's
// password is copied to bob, the settings are saved, and then alice's entry is deleted. If the
// settings save fails, bob's copy is removed and alice is left as she was. Names that sameAccount
// treats as one entry, such as "Alice" and "alice", move nothing.
std::pair<int, std::string> Api::saveSettings(const Settings& next, const std::string& password) {
  auto [prev, ignored] = d_.settings->load();
  bool accountChanges = !prev.username.empty() && !d_.passwords->sameAccount(prev.username, next.username);
  bool moves = accountChanges && password.empty();
  if (moves) {
    auto old = d_.passwords->get(prev.username);
    if (!old) {
      return {400,
              "nothing was saved: the stored password could not be moved to the new username \u2014 enter the "
              "password and save again"};
    }
    if (auto s = d_.passwords->set(next.username, *old); !s) {
      return {500, "nothing was saved: the password could not be stored under the new username: " + s.error().message()};
    }
  }
  if (auto s = d_.settings->save(next); !s) {
    // The copy is undone, and the removal's own result is dropped, because the save error is what
    // gets reported.
    if (moves) (void)d_.passwords->remove(next.username);
    return {500, "could not save defaults: " + s.error().message()};
  }
  if (!password.empty()) {
    if (auto s = d_.passwords->set(next.username, password); !s) {
      return {500, "the settings were saved but the password was not: " + s.error().message()};
    }
  }
  // The old entry goes last, only after the settings and any new password are in place; a failure
  // to remove it is not reported.
  if (accountChanges) (void)d_.passwords->remove(prev.username);
  return {0, ""};
}

}  // namespace orva::ui
