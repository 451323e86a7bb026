// The desktop client's UI API while the service under it goes away and comes back: the
// page's status poll must read "disconnected" at once, never hang, and show the new
// service's state as soon as it answers again, through the same client.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "control/client.hpp"
#include "control/server.hpp"
#include "support/test_support.hpp"
#include "ui/api.hpp"

namespace orva::control {
namespace {

using namespace std::chrono_literals;

struct NoSettings final : ui::SettingsFile {
  std::pair<ui::Settings, Status> load() override { return {{}, {}}; }
  Status save(const ui::Settings&) override { return {}; }
};

struct NoPasswords final : ui::Passwords {
  Status set(const std::string&, const std::string&) override { return {}; }
  Result<std::string> get(const std::string&) override { return fail("none"); }
  Status remove(const std::string&) override { return {}; }
  bool has(const std::string&) override { return false; }
  bool available() override { return true; }
  bool sameAccount(const std::string& a, const std::string& b) override { return a == b; }
};

// A service: a manager running the stand-in and the control server on `address`.
struct Service {
  explicit Service(const std::string& address) {
    auto deps = vpn::systemDeps();
    deps.startMonitor = false;
    deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
    mgr = vpn::Manager::New(std::move(deps));
    auto s = Server::ListenAt(mgr, address);
    EXPECT_TRUE(s) << s.error().message();
    server = std::move(*s);
    serving = std::thread([this] { (void)server->Serve(); });
  }
  // Goes away: the channel is cut first, as when the process dies, then the run ends.
  ~Service() { stop(); }
  void stop() {
    if (!server) return;
    (void)server->Close();
    serving.join();
    server.reset();
    (void)mgr->Disconnect();
    mgr->waitIdle(10s);
  }
  std::shared_ptr<vpn::Manager> mgr;
  std::unique_ptr<Server> server;
  std::thread serving;
};

TEST(DesktopClientFaults, ServiceGoesAwayAndComesBack) {
  test::TempDir dir;
  test::writeFile(dir.path() / "script", "hang\n");
  test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
  test::unsetEnv("ORVA_FAKE_RECORD_DIR");
#ifdef _WIN32
  const std::string address = "\\\\.\\pipe\\orva-faults-" + std::to_string(std::random_device{}());
#else
  const std::string address = (dir.path() / "orva.sock").string();
#endif
  const std::string token(64, 'c');
  ui::Api api(ui::ApiDeps{std::shared_ptr<Backend>(NewClientAt(address)), std::make_shared<NoSettings>(),
                          std::make_shared<NoPasswords>(), token});
  auto status = [&] {
    auto r = api.handle({"GET", "/api/status", {{"Authorization", "Bearer " + token}}, ""});
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.body);
  };
  auto health = [&] {
    auto r = api.handle({"GET", "/api/config", {{"Authorization", "Bearer " + token}}, ""});
    return nlohmann::json::parse(r.body)["service"].get<bool>();
  };

  // Each round: the service up with a run, then gone, then a new one: twice, so a
  // client that has already lived through one outage is tested too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      Service svc(address);
      ASSERT_TRUE(svc.mgr->Connect({"gw.corp", "alice", "pw", "1", ""}));
      EXPECT_EQ(status()["state"], "connecting");
      EXPECT_TRUE(health());
      EXPECT_EQ(status()["server"], "gw.corp");  // the idle connection is reused
      svc.stop();

      // Gone: every poll is answered, at once (a refused connection, not the time limit).
      for (int i = 0; i < 3; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto s = status();
        EXPECT_EQ(s["state"], "disconnected");
        EXPECT_EQ(s["server"], "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a poll hung while the service was away";
      }
      EXPECT_FALSE(health());
      auto r = api.handle({"POST", "/api/disconnect", {{"Authorization", "Bearer " + token}}, ""});
      EXPECT_EQ(r.status, 409);
      EXPECT_TRUE(nlohmann::json::parse(r.body)["error"].get<std::string>().starts_with("VPN service unreachable: "))
          << r.body;
    }
    // Back, with a clean state of its own.
    Service again(address);
    EXPECT_EQ(status()["state"], "disconnected");
    EXPECT_TRUE(health());
    ASSERT_TRUE(again.mgr->Connect({"gw2.corp", "bob", "pw", "1", ""}));
    auto s = status();
    EXPECT_EQ(s["state"], "connecting");
    EXPECT_EQ(s["server"], "gw2.corp");
  }
}

}  // namespace
}  // namespace orva::control
