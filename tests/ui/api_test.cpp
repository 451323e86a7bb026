// The UI API as a plain handler, with a scripted backend, an in-memory settings file and
// an in-memory credential store into which failures can be injected.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "ui/api.hpp"
#include "ui/server.hpp"

namespace orva::ui {
namespace {

// A 64-character token, the same length as the real tokens checked in the UiServer test, so
// near-miss variants differ by only one character.
const std::string kToken(64, 'a');

// Scripted backend: each result is preset by a test, and each Connect is counted and its options
// kept so tests can inspect what the API forwarded.
struct FakeBackend final : control::Backend {
  Status Connect(const vpn::Options& o) override {
    ++connects;
    last = o;
    return connectResult;
  }
  Status Disconnect() override { return disconnectResult; }
  control::HealthInfo Health() override { return health; }
  Result<vpn::Snapshot> Snapshot() override {
    if (!snapshotError.empty()) return fail(snapshotError);
    return snap;
  }
  int connects = 0;
  vpn::Options last;
  Status connectResult, disconnectResult;
  control::HealthInfo health{true, true};
  // The default snapshot reports "connecting", which the status and connect tests expect to see
  // relayed.
  vpn::Snapshot snap = [] {
    vpn::Snapshot s;
    s.State = "connecting";
    s.Server = "gw.corp";
    return s;
  }();
  std::string snapshotError;
};

struct FakeSettings final : SettingsFile {
  std::pair<Settings, Status> load() override {
    // A load error still returns the current settings, so the API can show stored values even when
    // the file reports a problem.
    if (!loadError.empty()) return {current, fail(loadError)};
    return {current, {}};
  }
  Status save(const Settings& s) override {
    // A failed save leaves current untouched and is not counted, which the rollback cases rely on.
    if (!saveError.empty()) return fail(saveError);
    current = s;
    ++saves;
    return {};
  }
  Settings current;
  std::string loadError, saveError;
  int saves = 0;
};

struct FakePasswords final : Passwords {
  Status set(const std::string& u, const std::string& p) override {
    if (failSet) return fail("locked");
    store[u] = p;
    return {};
  }
  Result<std::string> get(const std::string& u) override {
    auto it = store.find(u);
    // An empty stored string counts as missing, so has() is false for it as well.
    if (it == store.end() || it->second.empty()) return fail("no stored password");
    return it->second;
  }
  Status remove(const std::string& u) override {
    store.erase(u);
    return {};
  }
  bool has(const std::string& u) override { return get(u).has_value(); }
  bool available() override { return true; }
  // ASCII case-insensitive comparison; this is what lets a rename that changes only the letter
  // case keep the password under its old key.
  bool sameAccount(const std::string& a, const std::string& b) override {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return lower(a) == lower(b);
  }
  std::map<std::string, std::string> store;
  bool failSet = false;
};

struct Harness {
  // By default the correct Bearer token is attached; withToken=false sends an unauthenticated
  // request to exercise the public page.
  http::Response call(std::string method, std::string target, std::string body = "", bool withToken = true) {
    http::Request r{std::move(method), std::move(target), {}, std::move(body)};
    if (withToken) r.headers.push_back({"Authorization", "Bearer " + kToken});
    return api.handle(r);
  }
  static nlohmann::json json(const http::Response& r) { return nlohmann::json::parse(r.body); }
  void configured() {
    settings->current = {"gw.corp", "alice", "sha1:abcd"};
    passwords->store["alice"] = "s3cret";
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakePasswords> passwords = std::make_shared<FakePasswords>();
  // Declared after the fakes, so member initialisation order gives the Api already-built shared
  // pointers to them.
  Api api{ApiDeps{backend, settings, passwords, kToken}};
};

// Inheriting Harness lets test bodies use call() and reach the fakes directly.
class ApiTest : public testing::Test, public Harness {};

TEST_F(ApiTest, BearerCheckGuardsEveryApiPathAndOnlyThose) {
  configured();
  struct Case {
    std::string header;
    bool ok;
  };
  // Only the exact "Bearer " prefix followed by the exact token, or the bare token, passes; a
  // lowercase scheme, a doubled space, one changed character or one extra character are all
  // rejected.
  const std::vector<Case> cases = {
      {"", false},
      {"Bearer " + kToken, true},
      {kToken, true},  // the bare token is accepted
      {"bearer " + kToken, false},
      {"Bearer  " + kToken, false},
      {"Bearer " + kToken.substr(1) + "b", false},
      {"Bearer " + kToken + "a", false},
  };
  // Every path is tried with POST "{}"; Referrer-Policy must appear on every answer, including the
  // 401s.
  for (const auto& path : {"/api/status", "/api/connect", "/api/disconnect", "/api/config"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + " with [" + c.header + "]");
      http::Request r{"POST", path, {}, "{}"};
      if (!c.header.empty()) r.headers.push_back({"Authorization", c.header});
      auto resp = api.handle(r);
      if (c.ok) {
        EXPECT_NE(resp.status, 401);
      } else {
        EXPECT_EQ(resp.status, 401);
        EXPECT_EQ(resp.body, "{\"error\":\"unauthorized\"}\n");
        EXPECT_EQ(resp.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(resp.header("Cache-Control"), "no-store");
      }
      EXPECT_EQ(resp.header("Referrer-Policy"), "no-referrer");
    }
  }
  // Two accepted header forms times one connect path give exactly two connects; the empty "{}"
  // body still reaches the backend.
  EXPECT_EQ(backend->connects, 2);  // only the two authorised connects got through
}

// The page needs no token, and a wrong token in the query string does not change that; the page
// carries no Cache-Control header, unlike the 401 answers.
TEST_F(ApiTest, PageIsPublicAndUnknownFilesAre404) {
  for (const auto& target : {"/", "/?token=wrong"}) {
    auto r = call("GET", target, "", false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_FALSE(r.header("Cache-Control"));
  }
  auto missing = call("GET", "/nothing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

// Targets that do not start with a slash reach the handler as sent (the HTTP parser takes
// any token); they name no file and must not throw out of the handler.
TEST_F(ApiTest, TargetsWithoutLeadingSlashAre404) {
  // Each of these targets must give the same 404 body as a missing file rather than an exception
  // or a different error.
  for (const auto& target : {"", "?", "?token=x", "*", "index.html", "app.js?x"}) {
    SCOPED_TRACE(target);
    http::Response r;
    ASSERT_NO_THROW(r = call("GET", target, "", false));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  }
}

TEST_F(ApiTest, StatusRelaysOrReadsAsDisconnected) {
  for (const auto& method : {"GET", "POST"}) {
    auto r = call(method, "/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r)["state"], "connecting");
  }
  // A backend failure is not passed on as an error: status still answers 200, reported as
  // disconnected with an empty server.
  backend->snapshotError = "VPN service unreachable: x";
  auto r = call("GET", "/api/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json(r)["state"], "disconnected");
  EXPECT_EQ(json(r)["server"], "");
}

TEST_F(ApiTest, ConnectOutcomes) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> setup;
    std::string method, body;
    int status;
    std::string error;  // empty: success
  };
  // Just over 64 KiB (70000 code digits plus the wrapper), so the body-size limit rejects it as
  // invalid.
  const std::string big = "{\"otp\":\"" + std::string(70000, '1') + "\"}";
  // The final case shows that the key match ignores case ("OTP"), that the code is trimmed, that
  // unknown fields are ignored, and that text after the JSON object is tolerated.
  const std::vector<Case> cases = {
      {"get", [](Harness& t) { t.configured(); }, "GET", "", 405, "POST required"},
      {"number code", [](Harness& t) { t.configured(); }, "POST", R"({"otp":123456})", 400, "invalid request body"},
      {"empty body", [](Harness& t) { t.configured(); }, "POST", "", 400, "invalid request body"},
      {"over 64 KiB", [](Harness& t) { t.configured(); }, "POST", big, 400, "invalid request body"},
      {"no settings", [](Harness&) {}, "POST", R"({"otp":"1"})", 400,
       "not configured \u2014 set the server and credentials first"},
      {"bad settings file",
       [](Harness& t) {
         t.configured();
         t.settings->loadError = "invalid character 'x' looking for beginning of value";
       },
       "POST", R"({"otp":"1"})", 500, "could not read configuration: invalid character 'x' looking for beginning of value"},
      {"no password",
       [](Harness& t) {
         t.configured();
         t.passwords->store.clear();
       },
       "POST", R"({"otp":"1"})", 400, "no stored password \u2014 open settings and save your credentials"},
      {"backend refuses",
       [](Harness& t) {
         t.configured();
         t.backend->connectResult = fail("VPN service unreachable: dial unix /run/orva-vpn.sock: refused");
       },
       "POST", R"({"otp":"1"})", 400, "VPN service unreachable: dial unix /run/orva-vpn.sock: refused"},
      {"started", [](Harness& t) { t.configured(); }, "POST", R"({"OTP":" 123456 ", "extra":1} trailing)", 202, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh Harness so preset failures and counters do not leak between cases.
    Harness t;
    c.setup(t);
    auto r = t.call(c.method, "/api/connect", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.error.empty()) {
      EXPECT_EQ(json(r)["state"], "connecting");
      EXPECT_EQ(t.backend->last.Server, "gw.corp");
      EXPECT_EQ(t.backend->last.Username, "alice");
      EXPECT_EQ(t.backend->last.Password, "s3cret");
      EXPECT_EQ(t.backend->last.OTP, "123456");
      EXPECT_EQ(t.backend->last.ServerCert, "sha1:abcd");
    } else {
      EXPECT_EQ(json(r)["error"], c.error);
      // The backend-refusal case does reach Connect, so only the other error cases must show zero
      // connects.
      if (c.error.find("VPN service") == std::string::npos) {
        EXPECT_EQ(t.backend->connects, 0);
      }
    }
  }
}

// GET is refused with 405, a plain disconnect answers 200, and a backend error becomes 409
// carrying its message.
TEST_F(ApiTest, DisconnectOutcomes) {
  EXPECT_EQ(call("GET", "/api/disconnect").status, 405);
  EXPECT_EQ(call("POST", "/api/disconnect").status, 200);
  backend->disconnectResult = fail("not connected");
  auto r = call("POST", "/api/disconnect");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(json(r)["error"], "not connected");
}

TEST_F(ApiTest, ShowConfigAlwaysAnswers) {
  auto r = call("GET", "/api/config");
  ASSERT_EQ(r.status, 200);
  // With empty settings the answer is still 200; keyring comes from available() and the two health
  // flags both default to true.
  EXPECT_EQ(r.body,
            R"({"server":"","username":"","serverCert":"","hasPassword":false,"configured":false,"keyring":true,)"
            R"("openconnect":true,"service":true})"
            "\n");
  // Even with a load error the stored values are shown, and hasPassword and configured follow the
  // password store and the settings.
  settings->loadError = "broken";
  settings->current = {"gw.corp", "alice", ""};
  passwords->store["alice"] = "pw";
  backend->health = {false, false};
  auto j = json(call("GET", "/api/config"));
  EXPECT_EQ(j["server"], "gw.corp");
  EXPECT_EQ(j["hasPassword"], true);
  EXPECT_EQ(j["configured"], true);
  EXPECT_EQ(j["service"], false);
  EXPECT_EQ(j["openconnect"], false);
  EXPECT_EQ(call("PUT", "/api/config").status, 405);
  EXPECT_EQ(json(call("PUT", "/api/config"))["error"], "GET or POST required");
}

// Each rejected body must leave the settings unsaved, checked through the save counter below.
TEST_F(ApiTest, SaveValidatesAndTrims) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"server":"gw.corp","username":"   "})", 400, "server and username are required"},
      {R"({"username":"alice"})", 400, "server and username are required"},
      {R"({"server":"gw corp","username":"alice"})", 400, "the server is not a valid host name"},
      {R"({"server":"gw.corp","username":"alice","serverCert":"nope"})", 400,
       "the certificate pin is not in a form openconnect accepts (pin-sha256:\u2026, sha256:\u2026, sha1:\u2026 or a hex "
       "SHA-1)"},
      {R"({"server":5})", 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call("POST", "/api/config", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json(r)["error"], c.error);
  }
  EXPECT_EQ(settings->saves, 0);

  // The server and username are trimmed, including a non-ASCII ideographic space, while the
  // password keeps its spaces.
  auto r = call("POST", "/api/config", R"({"server":"  gw.corp\u3000","username":" alice ","password":" pw "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json(r)["server"], "gw.corp");
  EXPECT_EQ(json(r)["username"], "alice");
  EXPECT_EQ(json(r)["configured"], true);
  EXPECT_EQ(settings->current.server, "gw.corp");
  EXPECT_EQ(passwords->store["alice"], " pw ");  // the password is taken as sent

  // A first save without a password is fine, just not configured.
  Harness fresh;
  auto first = json(fresh.call("POST", "/api/config", R"({"server":"gw.corp","username":"bob"})"));
  EXPECT_EQ(first["hasPassword"], false);
  EXPECT_EQ(first["configured"], false);
}

// Table of how a save that changes the username moves the stored password, and how each failure
// point leaves the store and the settings file.
TEST_F(ApiTest, SaveSequenceMovesKeepsAndRollsBack) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> setup;
    std::string body;
    int status;
    std::string error;
    std::map<std::string, std::string> store;  // afterwards
    std::string fileUser;                     // afterwards
  };
  // Starting state for most cases: settings for alice with the password "old" stored under alice.
  auto prior = [](Harness& t) {
    t.settings->current = {"gw.corp", "alice", ""};
    t.passwords->store["alice"] = "old";
  };
  // Move failures leave both store and file as before; a settings-write failure after a move
  // restores the password under alice; a new-password failure after the file is written leaves the
  // file at bob and the store unchanged.
  const std::vector<Case> cases = {
      {"rename moves the password", prior, R"({"server":"gw.corp","username":"bob"})", 200, "", {{"bob", "old"}}, "bob"},
      {"case-only rename moves nothing", prior, R"({"server":"gw.corp","username":"ALICE"})", 200, "",
       {{"alice", "old"}}, "ALICE"},
      {"rename with a new password", prior, R"({"server":"gw.corp","username":"bob","password":"new"})", 200, "",
       {{"bob", "new"}}, "bob"},
      {"nothing to move",
       [](Harness& t) { t.settings->current = {"gw.corp", "alice", ""}; },
       R"({"server":"gw.corp","username":"bob"})", 400,
       "nothing was saved: the stored password could not be moved to the new username \u2014 enter the password and "
       "save again",
       {}, "alice"},
      {"move cannot be stored",
       [&](Harness& t) {
         prior(t);
         t.passwords->failSet = true;
       },
       R"({"server":"gw.corp","username":"bob"})", 500,
       "nothing was saved: the password could not be stored under the new username: locked", {{"alice", "old"}},
       "alice"},
      {"file cannot be written after a move",
       [&](Harness& t) {
         prior(t);
         t.settings->saveError = "open /x/vpn.json: permission denied";
       },
       R"({"server":"gw.corp","username":"bob"})", 500, "could not save defaults: open /x/vpn.json: permission denied",
       {{"alice", "old"}}, "alice"},
      {"new password cannot be stored",
       [&](Harness& t) {
         prior(t);
         t.passwords->failSet = true;
       },
       R"({"server":"gw.corp","username":"bob","password":"new"})", 500,
       "the settings were saved but the password was not: locked", {{"alice", "old"}}, "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness t;
    c.setup(t);
    auto r = t.call("POST", "/api/config", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json(r)["error"], c.error);
    }
    EXPECT_EQ(t.passwords->store, c.store);
    EXPECT_EQ(t.settings->current.username, c.fileUser);
  }
}

// Whichever thread wins, the single remaining entry must be keyed by the username now in the file
// and still hold "pw".
TEST_F(ApiTest, SavesRunOneAfterAnother) {
  // Two saves at once each see the other's result as their starting point, never a
  // half-done one: the second rename moves the password the first one moved.
  settings->current = {"gw.corp", "alice", ""};
  passwords->store["alice"] = "pw";
  std::thread a([&] { call("POST", "/api/config", R"({"server":"gw.corp","username":"bob"})"); });
  std::thread b([&] { call("POST", "/api/config", R"({"server":"gw.corp","username":"carol"})"); });
  a.join();
  b.join();
  EXPECT_EQ(passwords->store.size(), 1u);
  EXPECT_EQ(passwords->store.begin()->first, settings->current.username);
  EXPECT_EQ(passwords->store.begin()->second, "pw");
}

// Two servers must draw different 64-character lowercase hex tokens, and one server's API must
// reject the other's token with 401.
TEST(UiServer, TokensAreFreshHexEachTime) {
  auto backend = std::make_shared<FakeBackend>();
  auto a = Server::New(backend, std::make_shared<FakeSettings>(), std::make_shared<FakePasswords>());
  auto b = Server::New(backend, std::make_shared<FakeSettings>(), std::make_shared<FakePasswords>());
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->Token(), (*b)->Token());
  EXPECT_EQ((*a)->Token().size(), 64u);
  EXPECT_EQ((*a)->Token().find_first_not_of("0123456789abcdef"), std::string::npos);
  http::Request r{"GET", "/api/status", {{"Authorization", "Bearer " + (*b)->Token()}}, ""};
  EXPECT_EQ((*a)->api().handle(r).status, 401);
}

}  // namespace
}  // namespace orva::ui
