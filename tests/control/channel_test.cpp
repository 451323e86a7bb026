// The control channel end to end over the platform's real transport (a Unix socket on
// Linux, a named pipe on Windows): the service's server, the desktop's client, and a
// manager running the openconnect stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <random>
#include <thread>

#include "control/channel.hpp"
#include "control/client.hpp"
#include "control/server.hpp"
#include "support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orva::control {
namespace {

using namespace std::chrono_literals;

// Detects Wine by looking for the wine_get_version export in the already-loaded ntdll. Off Windows
// it is always false. Its only use is to skip the test that needs the first-instance pipe flag
// enforced.
bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// Each test gets a fresh temp directory, a unique address, a manager whose openconnect lookup
// follows haveOpenconnect, and a server running Serve on its own thread.
class ChannelTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Pipe names are global, not tied to the temp directory, so a random suffix keeps repeated or
    // parallel runs from colliding on one name.
    address = "\\\\.\\pipe\\orva-test-" + std::to_string(std::random_device{}());
#else
    address = (dir.path() / "orva.sock").string();
#endif
    test::writeFile(dir.path() / "script", "hang\n");
    test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
    test::setEnv("ORVA_FAKE_RECORD_DIR", dir.str());
    auto deps = vpn::systemDeps();
    deps.startMonitor = false;
    // The lookup reads the atomic flag on every call. Flipping haveOpenconnect from the test
    // thread therefore changes the next Health answer without rebuilding the manager.
    deps.locate = [this]() -> Result<std::string> {
      if (!haveOpenconnect) return fail("openconnect not found");
      return test::fakeOpenconnectPath();
    };
    mgr = vpn::Manager::New(std::move(deps));
    auto s = Server::ListenAt(mgr, address);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    // Serve blocks until Close. Its Status is stored in served so CloseCutsOpenConnections can
    // check it after joining.
    serving = std::thread([this] { served = server->Serve(); });
  }
  // Any run is stopped and the manager left to settle before the server is closed. A test that
  // already joined the serve thread leaves it unjoinable, so that join is skipped.
  void TearDown() override {
    (void)mgr->Disconnect();
    mgr->waitIdle(10s);
    if (server) (void)server->Close();
    if (serving.joinable()) serving.join();
  }

  test::TempDir dir;
  std::string address;
  // This is atomic because the locate lambda can run on a server handler thread while the test
  // thread writes the flag.
  std::atomic<bool> haveOpenconnect{true};
  std::shared_ptr<vpn::Manager> mgr;
  std::unique_ptr<Server> server;
  std::thread serving;
  Status served;
};

TEST_F(ChannelTest, EveryOperationThroughTheClient) {
  auto client = NewClientAt(address);
  auto s = client->Snapshot();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->State, "disconnected");

  auto h = client->Health();
  EXPECT_TRUE(h.serviceUp);
  EXPECT_TRUE(h.openconnect);
  // Health reaches the manager's lookup each time, so this toggle shows the answer is not cached.
  haveOpenconnect = false;
  h = client->Health();
  EXPECT_TRUE(h.serviceUp);
  EXPECT_FALSE(h.openconnect);
  haveOpenconnect = true;

  // Refusals come back as the service's own message, without any prefix.
  EXPECT_EQ(client->Connect({"2001:db8::1", "alice", "pw", "1", ""}).error().message(),
            "an IPv6 server must be written in brackets, e.g. [2001:db8::1]");
  EXPECT_EQ(client->Connect({"gw.corp", "alice", "", "1", ""}).error().message(), "AD password is required");
  EXPECT_EQ(client->Disconnect().error().message(), "not connected");

  ASSERT_TRUE(client->Connect({"gw.corp:8443", "alice smith", "pw", "123456", ""}));
  s = client->Snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->State, "connecting");
  EXPECT_EQ(s->Server, "gw.corp:8443");
  EXPECT_EQ(s->Username, "alice smith");
  // A second connect while the first run is still going is refused with the service's message,
  // which includes an em dash.
  EXPECT_EQ(client->Connect({"gw.corp", "alice", "pw", "1", ""}).error().message(),
            "already connected \u2014 disconnect first");

  ASSERT_TRUE(client->Disconnect());
  // Disconnect can return before the run has ended, so the state is polled until it reads
  // disconnected.
  ASSERT_TRUE(test::eventually([&] {
    auto now = client->Snapshot();
    return now && now->State == "disconnected";
  }));
}

TEST_F(ChannelTest, UnknownPathsGetThePlainTextAnswer) {
  auto http = channelClient(address);
  // These are near misses of real paths: a trailing slash, an extra letter, and a query on an
  // unknown path. Each gets the plain 404 body.
  for (const char* path : {"/", "/statuses", "/status/", "/nope?x=1"}) {
    SCOPED_TRACE(path);
    auto r = http->roundTrip({"GET", path, {}, ""});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
  }
  // A known path with the wrong method gets a JSON 405 instead of the plain-text 404.
  auto r = http->roundTrip({"GET", "/connect", {}, ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "{\"error\":\"POST required\"}\n");
  EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
}

// Fifty threads, each with its own client, make three snapshot calls, so all 150 answers must read
// disconnected. Any other state or error is collected under the mutex for the failure message.
TEST_F(ChannelTest, FiftyClientsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  std::mutex errorsMu;
  std::vector<std::string> errors;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      auto client = NewClientAt(address);
      for (int j = 0; j < 3; ++j) {
        if (auto s = client->Snapshot(); s && s->State == "disconnected") {
          ++ok;
        } else {
          std::lock_guard lock(errorsMu);
          errors.push_back(s ? s->State : s.error().message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 150) << testing::PrintToString(errors);
}

TEST_F(ChannelTest, CloseCutsOpenConnections) {
  auto client = NewClientAt(address);
  ASSERT_TRUE(client->Snapshot());  // leaves an idle connection in the client's pool
  // Close must also cut the pooled idle connection. Serve then returns a failure status, and the
  // next call fails with the unreachable prefix instead of hanging.
  ASSERT_TRUE(server->Close());
  serving.join();
  ASSERT_FALSE(served);
  auto s = client->Snapshot();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("VPN service unreachable: ")) << s.error().message();
  EXPECT_FALSE(client->Health().serviceUp);
}

TEST_F(ChannelTest, SecondServerCannotStart) {
  if (underWine()) GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  auto second = Server::ListenAt(mgr, address);
  ASSERT_FALSE(second);
#ifndef _WIN32
  // The message is checked only on Unix sockets. On Windows only the failure itself is checked.
  EXPECT_EQ(second.error().message(), "another instance is already serving " + address);
#endif
  // The refused second listen must leave the first server's listener working.
  EXPECT_TRUE(NewClientAt(address)->Snapshot());  // the first keeps serving
}

TEST(ChannelClient, NothingListeningFailsAtOnce) {
#ifdef _WIN32
  std::string address = "\\\\.\\pipe\\orva-test-nobody-" + std::to_string(std::random_device{}());
#else
  test::TempDir dir;
  std::string address = (dir.path() / "none.sock").string();
#endif
  // With nothing listening, the client must fail in under a second. Its message carries the
  // client's Get request text after the prefix.
  auto client = NewClientAt(address);
  auto started = std::chrono::steady_clock::now();
  auto s = client->Snapshot();
  ASSERT_FALSE(s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(s.error().message().starts_with("VPN service unreachable: Get \"http://pipe/status\": "))
      << s.error().message();
  ASSERT_NE(s.error().cause(), nullptr);  // the transport's error stays attached
  EXPECT_EQ(client->Health().serviceUp, false);
}

#ifndef _WIN32
TEST(ChannelServer, StaleSocketFileIsReplaced) {
  test::TempDir dir;
  auto address = (dir.path() / "orva.sock").string();
  // The lambda is called immediately so the deps can be edited before they are moved into New.
  auto mgr = vpn::Manager::New([] {
    auto d = vpn::systemDeps();
    d.startMonitor = false;
    return d;
  }());
  {
    auto first = Server::ListenAt(mgr, address);
    ASSERT_TRUE(first);
    // Dropped without closing, as a killed service would leave it: the file remains.
  }
  test::writeFile(dir.path() / "x", "");
  // Listening again on the leftover socket file must succeed instead of being refused as another
  // instance.
  auto again = Server::ListenAt(mgr, address);
  ASSERT_TRUE(again) << again.error().message();
}
#endif

// A service that takes the connection but never answers: the client gives up after
// its ten seconds, with the unreachable prefix.
TEST(ChannelClient, ServerThatNeverAnswersTimesOut) {
#ifdef _WIN32
  std::string address = "\\\\.\\pipe\\orva-test-mute-" + std::to_string(std::random_device{}());
#else
  test::TempDir dir;
  std::string address = (dir.path() / "mute.sock").string();
#endif
  // listenChannel gives a raw listener. It is wrapped here in a bare http::Server whose handler
  // blocks until release is set.
  auto ln = listenChannel(address);
  ASSERT_TRUE(ln);
  // Closing the server cuts the connection but does not wait for the handler, which may
  // still be looking at the flag after this test has returned: the flag is shared.
  auto release = std::make_shared<std::atomic<bool>>(false);
  http::Server mute(std::move(*ln), [release](const http::Request&) {
    while (!*release) std::this_thread::sleep_for(20ms);
    return http::Response{};
  });
  std::thread t([&] { (void)mute.serve(); });
  auto started = std::chrono::steady_clock::now();
  // This call blocks the test thread until the client's time limit gives up. Only then is the
  // handler released and the server closed.
  auto s = NewClientAt(address)->Snapshot();
  auto took = std::chrono::steady_clock::now() - started;
  *release = true;
  (void)mute.close();
  t.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("VPN service unreachable: ")) << s.error().message();
  // The bounds bracket the ten-second limit: at least 9.5 s shows it did not fail early, and under
  // 15 s shows it did not hang.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace orva::control
