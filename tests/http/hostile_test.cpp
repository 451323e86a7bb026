// Hostile clients against the two servers the product runs, each over its real transport:
// the service's control channel (a Unix socket on Linux, a named pipe on Windows) in front
// of a real tunnel manager, and the desktop client's loopback UI server in front of that
// same channel. Every unusable request must get a 4xx answer or a closed connection, the
// server must keep serving, and the tunnel must stay exactly as it was.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "control/channel.hpp"
#include "control/client.hpp"
#include "control/server.hpp"
#include "http/transports.hpp"
#include "support/test_support.hpp"
#include "ui/api.hpp"

#ifdef _WIN32
#include <windows.h>
#include <boost/asio/windows/stream_handle.hpp>
#include "common/utf8.hpp"
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#endif

namespace orva::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace asio = boost::asio;

const std::string kToken(64, 'f');

// A raw connection, for what a well-behaved client never sends. Writing and reading run
// together, so an answer the server gives before it has read everything is still seen.
class Raw {
 public:
  virtual ~Raw() = default;
  struct Outcome {
    std::string reply;  // every byte the server sent
    bool closed = false;  // the server ended the connection (rather than the time running out)
  };
  // Sends bytes and reads until the server closes the connection or `limit` passes.
  virtual Outcome exchange(const std::string& bytes, std::chrono::milliseconds limit) = 0;
  // Sends bytes and leaves the connection open.
  virtual void sendOnly(const std::string& bytes) = 0;
};

template <class Stream>
class RawOver final : public Raw {
 public:
  explicit RawOver(std::unique_ptr<asio::io_context> ctx, std::unique_ptr<Stream> s)
      : ctx_(std::move(ctx)), s_(std::move(s)) {}
  Outcome exchange(const std::string& bytes, std::chrono::milliseconds limit) override {
    Outcome out;
    bool readDone = false;
    asio::async_write(*s_, asio::buffer(bytes), [](boost::system::error_code, std::size_t) {});
    asio::async_read(*s_, asio::dynamic_buffer(out.reply), [&](boost::system::error_code, std::size_t) {
      readDone = true;
    });
    ctx_->restart();
    ctx_->run_for(limit);
    out.closed = readDone;
    if (!readDone) {
      boost::system::error_code ignored;
      s_->cancel(ignored);
      ctx_->restart();
      ctx_->run();
    }
    return out;
  }
  void sendOnly(const std::string& bytes) override {
    boost::system::error_code ec;
    asio::write(*s_, asio::buffer(bytes), ec);
  }

 private:
  std::unique_ptr<asio::io_context> ctx_;
  std::unique_ptr<Stream> s_;
};

std::unique_ptr<Raw> dialTcp(const std::string& hostPort) {
  using tcp = asio::ip::tcp;
  auto ctx = std::make_unique<asio::io_context>();
  auto s = std::make_unique<tcp::socket>(*ctx);
  auto port = static_cast<unsigned short>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
  s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return std::make_unique<RawOver<tcp::socket>>(std::move(ctx), std::move(s));
}

std::unique_ptr<Raw> dialChannel(const std::string& address) {
  auto ctx = std::make_unique<asio::io_context>();
#ifdef _WIN32
  using Pipe = asio::windows::stream_handle;
  auto w = utf8::toUtf16(address);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 500 && h == INVALID_HANDLE_VALUE; ++i) {
    h = ::CreateFileW(reinterpret_cast<const wchar_t*>(w.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  auto s = std::make_unique<Pipe>(*ctx, h);
  return std::make_unique<RawOver<Pipe>>(std::move(ctx), std::move(s));
#else
  using local = asio::local::stream_protocol;
  auto s = std::make_unique<local::socket>(*ctx);
  s->connect(local::endpoint(address));
  return std::make_unique<RawOver<local::socket>>(std::move(ctx), std::move(s));
#endif
}

struct MemorySettings final : ui::SettingsFile {
  std::pair<ui::Settings, Status> load() override {
    std::lock_guard lock(mu);
    return {current, {}};
  }
  Status save(const ui::Settings& s) override {
    std::lock_guard lock(mu);
    current = s;
    ++saves;
    return {};
  }
  std::mutex mu;
  ui::Settings current{"gw.corp", "alice", ""};
  int saves = 0;
};

struct MemoryPasswords final : ui::Passwords {
  Status set(const std::string&, const std::string&) override {
    ++writes;
    return {};
  }
  Result<std::string> get(const std::string&) override { return std::string("s3cret"); }
  Status remove(const std::string&) override {
    ++writes;
    return {};
  }
  bool has(const std::string&) override { return true; }
  bool available() override { return true; }
  bool sameAccount(const std::string& a, const std::string& b) override { return a == b; }
  std::atomic<int> writes{0};
};

// The service (manager, control server on the platform's channel) and the desktop
// client's UI server talking to it, all in this process. The configured settings and
// stored password mean that a well-formed connect through either server would start
// openconnect: only the hostile bytes stand between them and the tunnel.
class Stack {
 public:
  Stack() {
#ifdef _WIN32
    channel = "\\\\.\\pipe\\orva-hostile-" + std::to_string(std::random_device{}());
#else
    channel = (dir.path() / "orva.sock").string();
#endif
    test::writeFile(dir.path() / "script", "hang\n");
    test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
    test::setEnv("ORVA_FAKE_RECORD_DIR", dir.str());
    auto deps = vpn::systemDeps();
    deps.startMonitor = false;
    deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
    mgr = vpn::Manager::New(std::move(deps));
    auto s = control::Server::ListenAt(mgr, channel);
    EXPECT_TRUE(s) << s.error().message();
    service = std::move(*s);
    serviceThread = std::thread([this] { (void)service->Serve(); });

    api = std::make_unique<ui::Api>(
        ui::ApiDeps{std::shared_ptr<control::Backend>(control::NewClientAt(channel)), settings, passwords, kToken});
    auto ln = listenLoopback();
    EXPECT_TRUE(ln);
    uiAddress = (*ln)->address();
    Limits limits;
    limits.headers.push_back({"Referrer-Policy", "no-referrer"});
    ui = std::make_unique<Server>(std::move(*ln), [this](const Request& r) { return api->handle(r); }, limits);
    uiThread = std::thread([this] { (void)ui->serve(); });
  }
  ~Stack() {
    (void)mgr->Disconnect();
    mgr->waitIdle(10s);
    (void)ui->close();
    uiThread.join();
    (void)service->Close();
    serviceThread.join();
  }

  int runs() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("run-")) ++n;
    }
    return n;
  }

  test::TempDir dir;
  std::string channel;
  std::shared_ptr<vpn::Manager> mgr;
  std::unique_ptr<control::Server> service;
  std::thread serviceThread;
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  std::shared_ptr<MemoryPasswords> passwords = std::make_shared<MemoryPasswords>();
  std::unique_ptr<ui::Api> api;
  std::string uiAddress;
  std::unique_ptr<Server> ui;
  std::thread uiThread;
};

// One of the two servers, as the hostile client sees it.
struct Target {
  std::string name;
  std::function<std::unique_ptr<Raw>(Stack&)> dial;
  std::string prefix;  // "" or "/api"
  std::string auth;  // the header line a client of that server needs, or ""
  // The paths, and what each answers to a POST whose body is a megabyte of junk.
  std::vector<std::pair<std::string, int>> routes;
  std::string connectPath;  // where JSON bodies go
  std::string goodBodyPath;  // where a well-formed JSON body would change something
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

std::vector<Target> targets() {
  return {
      {"control",
       [](Stack& s) { return dialChannel(s.channel); },
       "",
       "",
       {{"/status", 200}, {"/connect", 400}, {"/disconnect", 409}, {"/health", 200}, {"/nope", 404}},
       "/connect",
       "/connect"},
      {"ui",
       [](Stack& s) { return dialTcp(s.uiAddress); },
       "/api",
       "Authorization: Bearer " + kToken + "\r\n",
       {{"/api/status", 200},
        {"/api/connect", 400},
        {"/api/disconnect", 409},
        {"/api/config", 400},
        {"/", 200},
        {"/nope", 404}},
       "/api/connect",
       "/api/config"},
  };
}

std::string post(const Target& t, const std::string& path, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + t.auth + extra +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Row {
  std::string what;
  std::string bytes;
  int status;  // the answer expected; the connection is closed after it
  // The server may also cut the connection without an answer: it refused the request
  // before reading all of it, and the unread bytes make the connection reset.
  bool orCut = false;
};

std::vector<Row> rows(const Target& t) {
  const std::string status = t.prefix + "/status";
  std::vector<Row> out = {
      {"a header over 16 KiB", "GET " + status + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "X-Big: " +
                                   std::string(17 * 1024, 'b') + "\r\n\r\n",
       431},
      {"headers adding up to over 16 KiB",
       [&] {
         std::string r = "GET " + status + " HTTP/1.1\r\nHost: x\r\n" + t.auth;
         for (int i = 0; i < 400; ++i) r += "X-H" + std::to_string(i) + ": " + std::string(40, 'h') + "\r\n";
         return r + "\r\n";
       }(),
       431},
      {"a request target over 16 KiB", "GET " + status + "?" + std::string(17 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       431},
      {"Content-Length and Transfer-Encoding together",
       "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth +
           "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"two different Content-Lengths",
       "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       400},
      {"a negative Content-Length",
       "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Content-Length: -1\r\n\r\n", 400},
      {"a chunk size that is not hex",
       "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400},
      {"chunks adding up to over 1 MiB",
       [&] {
         std::string r = "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Transfer-Encoding: chunked\r\n\r\n";
         for (int i = 0; i < 17; ++i) r += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
         return r + "0\r\n\r\n";
       }(),
       413, true},
      {"a Content-Length over 1 MiB, no body sent",
       "POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Content-Length: 1048577\r\n\r\n", 413},
      {"a start line that is not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"a NUL in a header value", "GET " + status + " HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, 400},
      {"a header without a colon", "GET " + status + " HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", 400},
      {"a bare LF line end inside the headers", "GET " + status + " HTTP/1.1\nHost: x\n\n", 400},
      {"an unknown HTTP version", "GET " + status + " HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      // JSON bodies: the HTTP layer takes them, the route refuses them.
      {"JSON in UTF-16", post(t, t.connectPath, [] {
         std::string s;
         for (char c : std::string("{\"otp\":\"1\",\"server\":\"gw.corp\"}")) {
           s.push_back(c);
           s.push_back('\0');
         }
         return "\xff\xfe" + s;
       }()),
       400},
      {"Latin-1 bytes outside strings", post(t, t.connectPath, "{\xe9\"otp\":\"1\"}"), 400},
      {"a Latin-1 server name", post(t, t.goodBodyPath, "{\"server\":\"gw\xe9.corp\",\"username\":\"alice\",\"password\":\"pw\"}"),
       400},
      {"arrays nested 10,001 deep", post(t, t.connectPath, std::string(10001, '[') + std::string(10001, ']')), 400},
      {"objects nested 10,001 deep",
       post(t, t.connectPath,
            [] {
              std::string s;
              for (int i = 0; i < 10001; ++i) s += "{\"a\":";
              return s + "1" + std::string(10001, '}');
            }()),
       400},
      {"arrays nested 500,000 deep", post(t, t.connectPath, std::string(500000, '[') + std::string(500000, ']')), 400},
      {"a nested member 5,000 deep",
       post(t, t.goodBodyPath,
            "{\"server\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"username\":\"alice\",\"password\":\"pw\"}"),
       400},
  };
  for (const auto& [path, answer] : t.routes) {
    out.push_back({"a 1 MB body to " + path, post(t, path, std::string(1000 * 1000, 'j')), answer});
    out.push_back({"a 1 MiB + 1 body to " + path, post(t, path, std::string(1024 * 1024 + 1, 'j')), 413, true});
  }
  return out;
}

class Hostile : public testing::TestWithParam<Target> {};

TEST_P(Hostile, EveryRowIsRefusedAndNothingChanges) {
  Stack stack;
  const Target& t = GetParam();
  const std::string statusRequest = "GET " + t.prefix + "/status HTTP/1.1\r\nHost: x\r\n" + t.auth +
                                    "Connection: close\r\n\r\n";
  for (const auto& row : rows(t)) {
    SCOPED_TRACE(t.name + ": " + row.what);
    auto conn = t.dial(stack);
    auto got = conn->exchange(row.bytes, 15s);
    const std::string head = got.reply.substr(0, got.reply.find('\r'));
    if (!(row.orCut && got.reply.empty())) {
      EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << got.reply.substr(0, 200);
    }
    EXPECT_TRUE(got.closed) << "the connection was left open";
    conn.reset();
    // Still serving, on a new connection, and the tunnel was never asked to do anything.
    auto ok = t.dial(stack)->exchange(statusRequest, 15s);
    EXPECT_TRUE(ok.reply.starts_with("HTTP/1.1 200 OK\r\n")) << ok.reply.substr(0, 200);
    EXPECT_NE(ok.reply.find("\"state\":\"disconnected\""), std::string::npos) << ok.reply;
    EXPECT_EQ(stack.mgr->Snapshot().State, "disconnected");
    EXPECT_EQ(stack.runs(), 0);
    EXPECT_EQ(stack.settings->saves, 0);
    EXPECT_EQ(stack.passwords->writes, 0);
  }

  // The same servers do act on a well-formed request: the rows above were refused for
  // what they were, not because nothing could ever get through.
  auto good = t.dial(stack)->exchange(post(t, t.connectPath, "{\"otp\":\"1\",\"server\":\"gw.corp\",\"username\":\"alice\",\"password\":\"pw\"}"),
                                      15s);
  EXPECT_TRUE(good.reply.starts_with("HTTP/1.1 202")) << good.reply.substr(0, 300);
  EXPECT_TRUE(test::eventually([&] { return stack.runs() == 1; }));
}

// Stalled clients, some mid-headers, some mid-body: each holds only its own connection,
// and the servers go on answering everyone else.
TEST_P(Hostile, StalledClientsDoNotHoldUpOthers) {
  Stack stack;
  const Target& t = GetParam();
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 20; ++i) {
    auto c = t.dial(stack);
    if (i % 2 == 0) {
      c->sendOnly("POST " + t.connectPath + " HTTP/1.1\r\nHost: x\r\n" + t.auth + "Content-Le");
    } else {
      auto full = post(t, t.connectPath, "{\"otp\":\"1\",\"server\":\"gw.corp\",\"username\":\"alice\",\"password\":\"pw\"}");
      c->sendOnly(full.substr(0, full.size() - 5));
    }
    stalled.push_back(std::move(c));
  }
  for (int i = 0; i < 10; ++i) {
    auto ok = t.dial(stack)->exchange("GET " + t.prefix + "/status HTTP/1.1\r\nHost: x\r\n" + t.auth +
                                          "Connection: close\r\n\r\n",
                                      15s);
    ASSERT_TRUE(ok.reply.starts_with("HTTP/1.1 200 OK\r\n")) << ok.reply.substr(0, 200);
    EXPECT_TRUE(ok.closed);
  }
  auto direct = control::NewClientAt(stack.channel)->Snapshot();
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->State, "disconnected");
  stalled.clear();  // they give up: their halves never reach the tunnel
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stack.runs(), 0);
  EXPECT_EQ(stack.mgr->Snapshot().State, "disconnected");
}

// With the connection limit reached, a new connection cuts the one that has waited
// longest for its client, so stalled clients cannot lock everyone else out.
TEST(HostileLimits, ConnectionsBeyondTheLimitCutTheLongestWaiting) {
  test::TempDir dir;
  for (bool channel : {true, false}) {
    SCOPED_TRACE(channel ? "control channel" : "loopback");
#ifdef _WIN32
    const std::string address = "\\\\.\\pipe\\orva-limit-" + std::to_string(std::random_device{}());
#else
    const std::string address = (dir.path() / "limit.sock").string();
#endif
    auto ln = channel ? control::listenChannel(address) : listenLoopback();
    ASSERT_TRUE(ln) << ln.error().message();
    const std::string at = (*ln)->address();
    Limits limits;
    limits.maxConnections = 4;
    Server server(std::move(*ln), [](const Request&) {
      Response r;
      r.body = "fine";
      return r;
    }, limits);
    std::thread serving([&] { (void)server.serve(); });
    auto dial = [&] { return channel ? dialChannel(at) : dialTcp(at); };
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < 4; ++i) {
      stalled.push_back(dial());
      stalled.back()->sendOnly("GET / HTTP/1.1\r\nHo");
      std::this_thread::sleep_for(50ms);
    }
    auto fresh = dial()->exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s);
    EXPECT_TRUE(fresh.reply.starts_with("HTTP/1.1 200 OK\r\n")) << fresh.reply;
    EXPECT_TRUE(fresh.reply.ends_with("fine"));
    EXPECT_TRUE(stalled[0]->exchange("", 5s).closed) << "the longest-waiting connection was kept";
    EXPECT_FALSE(stalled[3]->exchange("", 300ms).closed) << "the newest stalled connection was cut";
    (void)server.close();
    serving.join();
  }
}

#ifndef _WIN32
int openFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A client that opens connections until the process runs out of descriptors makes
// accepting fail for a while; the service must go on accepting once descriptors are free
// again, not end its serving.
TEST(HostileLimits, RunningOutOfDescriptorsOnlyPausesAccepting) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.sock").string();
  auto ln = listenUnix(path);
  ASSERT_TRUE(ln) << ln.error().message();
  Server server(std::move(*ln), [](const Request&) {
    Response r;
    r.body = "fine";
    return r;
  });
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    (void)server.serve();
    ended = true;
  });
  auto client = unixClient(path, {std::chrono::milliseconds(3000), 2, "http://pipe"});
  ASSERT_TRUE(client->roundTrip({"GET", "/", {}, ""}));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(openFds() + 24);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);  // the server meets the limit while taking the queued ones
  for (int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GT(held.size(), 10u);

  // A new connection, not the idle one the first client keeps.
  auto r = unixClient(path, {std::chrono::milliseconds(3000), 2, "http://pipe"})->roundTrip({"GET", "/", {}, ""});
  EXPECT_TRUE(r && r->body == "fine") << (r ? r->body : r.error().message());
  EXPECT_FALSE(ended) << "serving ended when the descriptors ran out";
  (void)server.close();
  serving.join();
}
#endif

INSTANTIATE_TEST_SUITE_P(Servers, Hostile, testing::ValuesIn(targets()),
                         [](const testing::TestParamInfo<Target>& i) { return i.param.name; });

}  // namespace
}  // namespace orva::http
