// The service's life with stand-ins for the control channel and the process layer:
// the exact reports the service manager sees, and what a stop does to the tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <thread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "service/execute.hpp"
#include "support/test_support.hpp"

namespace orva::service {

// Defined in orva::service so gtest finds it by argument-dependent lookup and prints reports in
// failure messages. The state is printed as its number.
void PrintTo(const StatusReport& r, std::ostream* os) {
  *os << "{state " << static_cast<std::uint32_t>(r.state) << ", accepts " << r.accepts << ", exit " << r.exitCode
      << "}";
}
// Marks service-specific codes so {false, 1} and {true, 1} read differently in failures.
void PrintTo(const ExitCode& c, std::ostream* os) {
  *os << "{" << (c.serviceSpecific ? "service-specific " : "") << c.code << "}";
}

namespace {

using namespace std::chrono_literals;
using test::eventually;

// A log shared by the stand-ins, so the order of calls across them can be checked.
class Log {
 public:
  // Each member locks mu_, so the server thread, the Execute thread and the test can log at the
  // same time.
  void add(std::string s) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(s));
  }
  // Returns a copy, so callers search it without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool has(const std::string& s) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), s) != lines_.end();
  }

 private:
  // Mutable so the const members lines and has can still lock.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Serve blocks until Close, like the real server.
class FakeServer final : public control::Server {
 public:
  // Keeps the manager only to snapshot the tunnel state when Close runs.
  FakeServer(Log& log, std::shared_ptr<vpn::Manager> mgr) : log_(log), mgr_(std::move(mgr)) {}
  // TearDown waits for this line, because the serving thread may destroy the server after Execute
  // has returned.
  ~FakeServer() override { log_.add("destroyed"); }

  Status Serve() override {
    log_.add("serve");
    std::unique_lock lock(mu_);
    // Blocks until Close or failListener. Either way Serve returns an error, and the message tells
    // which one ended it.
    cv_.wait(lock, [&] { return closed_ || endServe_; });
    log_.add("serve returned");
    if (endServe_) return fail("listener failed");
    return fail("server closed");
  }
  Status Close() override {
    // What the tunnel looked like when the channel went away.
    log_.add("close");
    // The snapshot is taken before closed_ is set, while Serve still blocks, so it records the
    // tunnel as it stood when the channel went away.
    log_.add("tunnel at close: " + mgr_->Snapshot().State);
    {
      // Notified under the lock: once Serve has returned, its caller may destroy this.
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    // Close always fails. The stop tests still expect exit code 0 and a successful Foreground, so
    // callers must ignore this error.
    return fail("close fails too; ignored");
  }
  // Ends Serve with "listener failed" and no Close, standing in for a listener that stops by
  // itself.
  void failListener() {
    {
      std::lock_guard lock(mu_);
      endServe_ = true;
      cv_.notify_all();
    }
  }

 private:
  Log& log_;
  std::shared_ptr<vpn::Manager> mgr_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool endServe_ = false;
};

// A child that ends when it is told to (or when the test lets it).
class FakeChild final : public vpn::Child {
 public:
  // With endOnTerminate true, terminate ends the child at once. With false, the child runs until
  // the test calls end.
  explicit FakeChild(Log& log, bool endOnTerminate) : log_(log), endOnTerminate_(endOnTerminate) {}
  Result<vpn::ExitStatus> wait() override {
    std::unique_lock lock(mu_);
    // Blocks until end has run, then reports a default ExitStatus.
    cv_.wait(lock, [&] { return ended_; });
    return vpn::ExitStatus{};
  }
  Status terminate() override {
    log_.add("terminate");
    if (endOnTerminate_) end();
    return {};
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so the wait predicate sees it. The notify follows after the lock is
      // released.
      ended_ = true;
    }
    cv_.notify_all();
  }

 private:
  Log& log_;
  bool endOnTerminate_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

class NoOutput final : public vpn::OutputReader {
 public:
  // Every read reports zero bytes, so the manager never gets any output from the child.
  Result<std::size_t> read(std::span<char>) override { return std::size_t{0}; }
};

class FakeLauncher final : public vpn::Launcher {
 public:
  // Every start hands out this same child, which the fixture shares, so a test can end it or watch
  // its terminate calls.
  explicit FakeLauncher(std::shared_ptr<FakeChild> child) : child_(std::move(child)) {}
  Result<std::unique_ptr<vpn::OutputPipe>> makeOutputPipe() override {
    // A default-constructed pipe. start ignores both the pipe and the process spec.
    return std::unique_ptr<vpn::OutputPipe>(std::make_unique<vpn::OutputPipe>());
  }
  Result<vpn::Started> start(const vpn::ProcessSpec&, std::unique_ptr<vpn::OutputPipe>) override {
    return vpn::Started{child_, std::make_unique<NoOutput>()};
  }

 private:
  std::shared_ptr<FakeChild> child_;
};

// The request stream the dispatcher layer would feed.
class Requests {
 public:
  // Controls are delivered in push order, one per call to next.
  void push(std::uint32_t control) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(control);
    }
    cv_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      // After end, next still drains the queued controls and only then returns nullopt.
      ended_ = true;
    }
    cv_.notify_all();
  }
  // Each request carries the status last reported, as the dispatcher layer does.
  std::optional<Request> next(const std::function<StatusReport()>& current) {
    // current() is called when the request is taken, so it carries the report made just before,
    // not the one current at push time.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || ended_; });
    if (q_.empty()) return std::nullopt;
    auto c = q_.front();
    q_.pop_front();
    return Request{c, current()};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint32_t> q_;
  bool ended_ = false;
};

// The expected reports. Only Running accepts stop and shutdown, and every one has exit code 0.
constexpr StatusReport kStartPending{State::StartPending, 0, 0};
constexpr StatusReport kRunning{State::Running, kAcceptStop | kAcceptShutdown, 0};
constexpr StatusReport kStopPending{State::StopPending, 0, 0};
constexpr StatusReport kStopped{State::Stopped, 0, 0};

class ExecuteTest : public testing::Test {
 protected:
  // A real manager over a stand-in process layer, so Disconnect does what it really does.
  std::shared_ptr<vpn::Manager> makeManager() {
    vpn::ManagerDeps deps;
    // A fixed path is enough, because the fake launcher ignores the spec built from it.
    deps.locate = [] { return Result<std::string>(std::string("/opt/openconnect")); };
    deps.launcher = std::make_shared<FakeLauncher>(child);
    // startMonitor is off, so the only threads are Execute's, the server's and the test's own.
    deps.startMonitor = false;
    manager = vpn::Manager::New(std::move(deps));
    // Logged after the manager exists, so tests can check that it is created before listen is
    // called.
    log.add("manager");
    return manager;
  }

  Parts parts() {
    Parts p;
    p.newManager = [this] { return makeManager(); };
    // Logs whether listen received the very manager makeManager built. When listenError is set, it
    // fails before any server exists, so server stays null.
    p.listen = [this](std::shared_ptr<vpn::Manager> mgr) -> Result<std::unique_ptr<control::Server>> {
      log.add(mgr == manager ? "listen on the manager" : "listen on another manager");
      if (!listenError.empty()) return fail(listenError);
      auto s = std::make_unique<FakeServer>(log, mgr);
      // A raw pointer for failListener and the final Close. The returned unique_ptr owns the
      // server.
      server = s.get();
      return std::unique_ptr<control::Server>(std::move(s));
    };
    return p;
  }

  // Runs Execute on a thread of its own, the way the dispatcher layer does.
  void start() {
    thread = std::thread([this] {
      // Execute pulls each request through next and reports through the second lambda. Reports are
      // appended, and the result is stored, under mu because the test reads both from its own
      // thread.
      auto code = Execute(
          parts(), [this] { return requests.next([this] { return lastReport(); }); },
          [this](const StatusReport& r) {
            std::lock_guard lock(mu);
            reports.push_back(r);
          });
      std::lock_guard lock(mu);
      result = code;
    });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  void TearDown() override {
    // Ending the request stream first lets Execute's request loop finish, so the join cannot hang
    // in tests that never pushed a stop.
    requests.end();
    join();
    // The serving thread may still hold the server (and log its destruction) after
    // Execute has returned; the log must outlive that.
    if (log.has("close")) EXPECT_TRUE(eventually([&] { return log.has("destroyed"); }));
  }

  StatusReport lastReport() {
    std::lock_guard lock(mu);
    // A default StatusReport stands in until the first report arrives.
    return reports.empty() ? StatusReport{} : reports.back();
  }
  std::vector<StatusReport> reported() {
    std::lock_guard lock(mu);
    return reports;
  }
  bool reportedCount(std::size_t n) {
    // True once at least n reports have arrived within the time eventually polls.
    return eventually([&] { return reported().size() >= n; });
  }

  void connect() {
    // Asserts "connecting" so that a later stop has a live tunnel, and a child to terminate, to
    // take down.
    ASSERT_TRUE(manager->Connect({"gw.corp.example", "alice", "secret", "123456", ""}));
    ASSERT_EQ(manager->Snapshot().State, "connecting");
  }

  Log log;
  // Ends on terminate by default. A test may replace it before parts() is used, since makeManager
  // reads this member when it runs.
  std::shared_ptr<FakeChild> child = std::make_shared<FakeChild>(log, true);
  std::shared_ptr<vpn::Manager> manager;
  // Set by listen. It stays null when listen fails.
  FakeServer* server = nullptr;
  std::string listenError;
  Requests requests;
  std::mutex mu;
  std::vector<StatusReport> reports;
  std::optional<ExitCode> result;
  std::thread thread;
};

class StopTest : public ExecuteTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(StopTest, EndsInOrderWithExitCodeZero) {
  start();
  // Execute reports StartPending and then Running before it serves.
  ASSERT_TRUE(reportedCount(2));
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning}));
  // Waits for Serve to be running, so the stop arrives while it blocks.
  ASSERT_TRUE(eventually([&] { return log.has("serve"); }));
  requests.push(GetParam());
  join();
  // The stop path ends at StopPending with no Stopped report, and the exit code comes back as
  // Execute's result.
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning, kStopPending}));
  EXPECT_EQ(result, (ExitCode{false, 0}));
  EXPECT_TRUE(log.has("close"));
  EXPECT_TRUE(log.has("serve returned")) << "the stop waits for serving to end";
}

// The same expectations hold for the stop code and the shutdown code.
INSTANTIATE_TEST_SUITE_P(StopAndShutdown, StopTest, testing::Values(kControlStop, kControlShutdown));

TEST_F(ExecuteTest, StopWithTunnelUpDisconnectsBeforeClosingTheChannel) {
  start();
  ASSERT_TRUE(reportedCount(2));
  connect();
  requests.push(kControlStop);
  join();
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning, kStopPending}));
  EXPECT_EQ(result, (ExitCode{false, 0}));
  auto lines = log.lines();
  // Gives the index of the first match, or lines.size() when the line is absent, so the two
  // ASSERT_LT lines check presence.
  auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
  ASSERT_LT(at("terminate"), static_cast<long>(lines.size()));
  ASSERT_LT(at("close"), static_cast<long>(lines.size()));
  EXPECT_LT(at("manager"), at("listen on the manager"));
  // The tunnel is taken down before the control channel closes.
  EXPECT_LT(at("terminate"), at("close"));
}

TEST_F(ExecuteTest, StopWithNoTunnelStillStops) {
  start();
  ASSERT_TRUE(reportedCount(2));
  requests.push(kControlStop);
  join();
  EXPECT_EQ(result, (ExitCode{false, 0}));
  // With no tunnel there is nothing to terminate, yet the channel is still closed.
  EXPECT_FALSE(log.has("terminate"));
  EXPECT_TRUE(log.has("close"));
}

TEST_F(ExecuteTest, InterrogateReportsTheCurrentStatusAgain) {
  start();
  ASSERT_TRUE(reportedCount(2));
  requests.push(kControlInterrogate);
  // Each interrogate repeats the last report, Running, unchanged.
  ASSERT_TRUE(reportedCount(3));
  requests.push(kControlInterrogate);
  ASSERT_TRUE(reportedCount(4));
  requests.push(kControlStop);
  join();
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning, kRunning, kRunning, kStopPending}));
}

TEST_F(ExecuteTest, OtherControlsAreIgnored) {
  // pause, continue, param-change, netbind-add, device events, and a made-up code
  start();
  ASSERT_TRUE(reportedCount(2));
  // None of these codes produce a report or a close. The interrogate pushed after them acts as a
  // marker: requests are handled in order, so its report proves the earlier ones were consumed
  // silently.
  for (std::uint32_t control : {2u, 3u, 6u, 7u, 11u, 128u, 255u}) requests.push(control);
  requests.push(kControlInterrogate);
  ASSERT_TRUE(reportedCount(3));
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning, kRunning}));
  EXPECT_FALSE(log.has("close"));
  requests.push(kControlStop);
  join();
  EXPECT_EQ(result, (ExitCode{false, 0}));
}

TEST_F(ExecuteTest, ListenFailureReportsStoppedAndExitCodeOne) {
  listenError = "another instance is already serving";
  start();
  join();
  // A failed listen reports Stopped straight after StartPending, with exit code 1 that is not
  // service-specific. The log shows that serving never began.
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kStopped}));
  EXPECT_EQ(result, (ExitCode{false, 1}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"manager", "listen on the manager"}));
}

TEST_F(ExecuteTest, EndOfRequestsEndsWithExitCodeZero) {
  start();
  ASSERT_TRUE(reportedCount(2));
  // Ending the request stream without a stop returns exit code 0 and adds no report. The server is
  // left serving.
  requests.end();
  join();
  EXPECT_EQ(reported(), (std::vector<StatusReport>{kStartPending, kRunning}));
  EXPECT_EQ(result, (ExitCode{false, 0}));
  // Execute left the server serving; end it so its thread is done before the test is.
  (void)server->Close();
}

// Console mode and the foreground service use the same parts.
class ModesTest : public ExecuteTest {};

TEST_F(ModesTest, ConsoleReturnsListenError) {
  listenError = "pipe busy";
  // Console hands back the listen error's message unchanged.
  auto r = Console(parts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "pipe busy");
}

TEST_F(ModesTest, ConsoleServesOnTheCallingThreadThenClosesAndReturnsWhy) {
  // Console serves on the calling thread and blocks, so a second thread waits for Serve and then
  // fails the listener. An ASSERT failure there only returns from the lambda.
  std::thread ender([&] {
    ASSERT_TRUE(eventually([&] { return log.has("serve"); }));
    server->failListener();
  });
  auto r = Console(parts());
  ender.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "listener failed");
  // The order shows that Console closes the server after Serve returns, sees a disconnected
  // tunnel, and has the server destroyed before it returns.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"manager", "listen on the manager", "serve", "serve returned",
                                                   "close", "tunnel at close: disconnected", "destroyed"}));
}

class Waiter final : public StopWaiter {
 public:
  // Marks itself as waiting, then blocks until askStop or wake. It returns true only when a stop
  // was asked, so wake alone yields false.
  bool wait() override {
    std::unique_lock lock(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return stop || woken; });
    return stop;
  }
  void wake() override {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_all();
  }
  void askStop() {
    std::lock_guard lock(mu);
    stop = true;
    cv.notify_all();
  }
  bool isWaiting() {
    std::lock_guard lock(mu);
    return waiting;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false, stop = false, woken = false;
};

TEST_F(ModesTest, ForegroundReturnsListenError) {
  listenError = "another instance is already serving /run/orva-vpn.sock";
  Waiter w;
  // With a failed listen, Foreground returns before it ever waits.
  auto r = Foreground(parts(), w, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "another instance is already serving /run/orva-vpn.sock");
  EXPECT_FALSE(w.isWaiting());
}

TEST_F(ModesTest, ForegroundStopWaitsForTheRunToEndBeforeClosing) {
  // The child ends only when the test lets it, some time after the terminate request:
  // the channel must stay open until then.
  child = std::make_shared<FakeChild>(log, false);
  Waiter w;
  std::optional<Status> r;
  std::thread svc([&] { r = Foreground(parts(), w, 60s); });
  ASSERT_TRUE(eventually([&] { return w.isWaiting() && log.has("serve"); }));
  connect();
  w.askStop();
  ASSERT_TRUE(eventually([&] { return log.has("terminate"); }));
  // The terminate was requested, but the channel must stay open while the child still runs.
  EXPECT_FALSE(log.has("close"));
  // Ending the child lets the disconnect finish long before the 60s limit, and Close then sees the
  // tunnel disconnected.
  child->end();
  svc.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r) << r->error().message();
  EXPECT_TRUE(log.has("tunnel at close: disconnected")) << "the channel closed while openconnect still ran";
  EXPECT_TRUE(log.has("serve returned"));
}

TEST_F(ModesTest, ForegroundStopWithNoTunnelSucceeds) {
  Waiter w;
  std::optional<Status> r;
  std::thread svc([&] { r = Foreground(parts(), w, 60s); });
  ASSERT_TRUE(eventually([&] { return w.isWaiting(); }));
  // With no tunnel, a stop goes straight to Close and succeeds.
  w.askStop();
  svc.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(log.has("terminate"));
  EXPECT_TRUE(log.has("close"));
}

TEST_F(ModesTest, ForegroundEndsWithServingsErrorWhenServingStopsByItself) {
  Waiter w;
  std::optional<Status> r;
  std::thread svc([&] { r = Foreground(parts(), w, 60s); });
  ASSERT_TRUE(eventually([&] { return w.isWaiting() && log.has("serve"); }));
  connect();
  // Serving ends without any stop being asked. Foreground must return Serve's error and still take
  // the tunnel down.
  server->failListener();
  svc.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "listener failed");
  EXPECT_TRUE(log.has("terminate")) << "the tunnel is taken down before the service ends";
}

}  // namespace
}  // namespace orva::service
