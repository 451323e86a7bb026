// The desktop client's API as a request→answer function, with in-memory settings and
// passwords: whatever the requests, only settings that pass validation are ever saved.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>

#include "api_support.hpp"
#include "ui/api.hpp"

namespace {

using namespace orva;

// The token the Api is built with below; only requests with the header "Bearer " plus this token
// count as authorized in the checks further down.
const std::string kToken(64, 'k');

// Connect reports exactly what Options::Validate reports, so a bad connect request comes back as a
// validation error. The other calls always succeed.
struct Backend final : control::Backend {
  Status Connect(const vpn::Options& o) override { return o.Validate(); }
  Status Disconnect() override { return {}; }
  control::HealthInfo Health() override { return {true, true}; }
  Result<vpn::Snapshot> Snapshot() override { return vpn::Snapshot{}; }
};

struct Settings final : ui::SettingsFile {
  std::pair<ui::Settings, Status> load() override { return {current, {}}; }
  // Every save passes through here: settings that fail validation (with an empty password and OTP)
  // end the run as a finding. Accepted ones become what later loads return.
  Status save(const ui::Settings& s) override {
    auto v = vpn::Options{s.server, s.username, "", "", s.serverCert}.Validate();
    fuzz::check(v.has_value(), "settings saved that do not validate", s.server + "\n" + s.username);
    current = s;
    return {};
  }
  ui::Settings current{"vpn.example.com", "alice", ""};
};

// An in-memory store that is always available and treats accounts as the same only when the names
// are equal. It starts with one stored password for the default user.
struct Passwords final : ui::Passwords {
  Status set(const std::string& u, const std::string& p) override {
    store[u] = p;
    return {};
  }
  Result<std::string> get(const std::string& u) override {
    auto it = store.find(u);
    if (it == store.end()) return fail("no stored password");
    return it->second;
  }
  Status remove(const std::string& u) override {
    store.erase(u);
    return {};
  }
  bool has(const std::string& u) override { return store.contains(u); }
  bool available() override { return true; }
  bool sameAccount(const std::string& a, const std::string& b) override { return a == b; }
  std::map<std::string, std::string> store{{"alice", "pw"}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ui::Api api(ui::ApiDeps{std::make_shared<Backend>(), std::make_shared<Settings>(), std::make_shared<Passwords>(),
                          kToken});
  // Up to two requests on the same Api, so a setting saved by the first can shape the answer to
  // the second.
  for (int i = 0; i < 2 && in.remaining_bytes() > 0; ++i) {
    const bool withToken = in.ConsumeBool();
    auto body = in.ConsumeRandomLengthString(size);
    // Each request is built from its own slice of input, so however much requestFrom reads, it
    // cannot eat into the next round's bytes.
    FuzzedDataProvider part(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto req = fuzz::requestFrom(part, {"/api/status", "/api/connect", "/api/disconnect", "/api/config", "/"});
    // The token header goes first, ahead of any Authorization header the fuzzed request carries.
    if (withToken) req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + kToken});
    auto resp = api.handle(req);
    fuzz::checkAnswer(resp);
    if (req.path().starts_with("/api/") && !withToken) {
      // Without the token nothing but a refusal (or the page's 404 for other paths).
      bool isApi = req.path() == "/api/status" || req.path() == "/api/connect" ||
                   req.path() == "/api/disconnect" || req.path() == "/api/config";
      if (isApi) {
        // A fuzzed header may carry the token by chance and rightly authorize, so such requests
        // are left unchecked.
        bool tokenInOwnHeaders = false;
        for (const auto& h : req.headers) tokenInOwnHeaders |= h.value.find(kToken) != std::string::npos;
        if (!tokenInOwnHeaders) fuzz::check(resp.status == 401, "an API answer without the token");
      }
    }
  }
  return 0;
}
