// The monitor's logic with scripted adapters, counters, names and echo replies: the
// adapter search, the host part of the server, the echo rules, the ticker, and the
// manager's tick over real openconnect stand-in runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <thread>

#include "support/test_support.hpp"
#include "vpn/manager.hpp"
#include "vpn/monitor.hpp"

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// ---------------------------------------------------------------------------------
// A NetSystem that answers from a script and remembers what it was asked.

class ScriptedNet final : public NetSystem {
 public:
  // Runs the hook before taking the lock, then counts the listing and hands back the scripted
  // result unchanged, whether that is a list or an error.
  Result<std::vector<Adapter>> adapterList() override {
    hook("list");
    std::lock_guard lock(mu);
    ++listings;
    return adapters;
  }
  // Records which index was asked for and then takes one queued sample. With none left it returns
  // a value-initialized Counters, which the tests read as a failed sample.
  Counters ifCounters(std::uint32_t index) override {
    hook("counters");
    std::lock_guard lock(mu);
    counterCalls.push_back(index);
    if (samples.empty()) return {};
    auto c = samples.front();
    samples.pop_front();
    return c;
  }
  // Every name asked for is recorded, found or not. Only names placed in `names` resolve; any
  // other name gives no address.
  std::optional<IPv4> resolveIPv4(const std::string& name) override {
    hook("resolve");
    std::lock_guard lock(mu);
    lookups.push_back(name);
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  // Records the target as dotted text before taking a reply, so an echo that gets no answer still
  // shows up in `echoes`.
  std::optional<double> echo(const IPv4& addr) override {
    hook("echo");
    std::lock_guard lock(mu);
    echoes.push_back(formatIPv4(addr));
    if (replies.empty()) return std::nullopt;
    auto r = replies.front();
    replies.pop_front();
    return r;
  }

  // Tests swap the list while a manager is running. The lock lets a tick on another thread see
  // either the old value or the new one, never a mix.
  void setAdapters(Result<std::vector<Adapter>> a) {
    std::lock_guard lock(mu);
    adapters = std::move(a);
  }
  // Samples are consumed in the order they were added, one per `ifCounters` call. Pass `ok =
  // false` to script a failed reading in the middle of a sequence.
  void addSample(std::uint32_t in, std::uint32_t out, bool ok = true) {
    std::lock_guard lock(mu);
    samples.push_back({in, out, ok});
  }
  void addReply(std::optional<double> r) {
    std::lock_guard lock(mu);
    replies.push_back(r);
  }
  // Returns a copy made under the lock, so the test can compare it while a ticker thread may still
  // be appending.
  std::vector<std::string> echoed() {
    std::lock_guard lock(mu);
    return echoes;
  }
  std::vector<std::uint32_t> counted() {
    std::lock_guard lock(mu);
    return counterCalls;
  }

  // Runs, unlocked, at the start of every facility call (named "list", "counters",
  // "resolve", "echo").
  std::function<void(const std::string&)> onCall;

  // Guards the queues and the recordings. The hook is called outside it.
  std::mutex mu;
  // Starts as an empty list, so no tunnel adapter is found until a test sets one.
  Result<std::vector<Adapter>> adapters = std::vector<Adapter>{};
  std::deque<Counters> samples;                // one per call; none left: a failed sample
  std::deque<std::optional<double>> replies;   // one per echo; none left: no reply
  std::map<std::string, IPv4> names;
  int listings = 0;
  std::vector<std::uint32_t> counterCalls;
  std::vector<std::string> lookups;
  std::vector<std::string> echoes;

 private:
  // Called before `mu` is taken, so an `onCall` that blocks (see Gate) holds no lock and other
  // threads can still query the recordings.
  void hook(const std::string& what) {
    if (onCall) onCall(what);
  }
};

Adapter tun(std::uint32_t index = 7, std::string ip = "10.8.0.2") { return {index, "orvavpn", "", std::move(ip)}; }

// ---------------------------------------------------------------------------------
// hostOnly and the IPv4 text forms.

TEST(HostOnly, SplitsLikeHostAndPort) {
  struct Case {
    std::string in, want;
  };
  // White space, including Unicode white space, is trimmed from both ends. A port is cut off only
  // when exactly one colon is left to split on, or when a closing bracket is directly followed by
  // ":port". Anything else is returned unchanged. An empty host such as "[]:80" or ":80" gives "".
  const std::vector<Case> cases = {
      {"gw.corp:8443", "gw.corp"},
      {"gw.corp", "gw.corp"},
      {"  gw.corp:443\t\n", "gw.corp"},
      {"\xC2\xA0gw.corp\xE2\x80\x83", "gw.corp"},  // Unicode white space at the ends
      {"gw.corp:", "gw.corp"},                      // an empty port still splits
      {"10.0.0.1:443", "10.0.0.1"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[10.0.0.1]:443", "10.0.0.1"},
      {"[::1]", "[::1]"},              // no port: unchanged
      {"2001:db8::1", "2001:db8::1"},  // too many colons: unchanged
      {"[2001:db8::1]443", "[2001:db8::1]443"},
      {"[a:b]:1:2", "[a:b]:1:2"},
      {"[a]]:1", "[a]]:1"},
      {"[a:1", "[a:1"},  // no closing bracket
      {"a[b:1", "a[b:1"},
      {"a]b:1", "a]b:1"},
      {"[]:80", ""},
      {":80", ""},
      {"", ""},
      {" \t ", ""},
  };
  // The input is printed in brackets so that trimmed white space is visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(hostOnly(c.in), c.want) << "input: [" << c.in << "]";
}

// Only four decimal parts, each 0 to 255, are accepted: no leading zeros, no surrounding white
// space, no empty part. `formatIPv4` writes the parts back without padding.
TEST(IPv4Text, StrictDottedQuad) {
  struct Case {
    std::string in;
    std::optional<IPv4> want;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", IPv4{10, 1, 2, 3}},
      {"0.0.0.0", IPv4{0, 0, 0, 0}},
      {"255.255.255.255", IPv4{255, 255, 255, 255}},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"1..2.3", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"gw.corp", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIPv4(c.in), c.want) << c.in;
  EXPECT_EQ(formatIPv4({10, 0, 200, 7}), "10.0.200.7");
  EXPECT_EQ(formatIPv4({0, 0, 0, 0}), "0.0.0.0");
}

// ---------------------------------------------------------------------------------
// Choosing the tunnel adapter.

TEST(TunnelSearch, WordOrderThenSystemOrder) {
  struct Case {
    std::string what;
    // May hold an error instead of a list. A default `TunnelInfo` in `want` stands for "not
    // found", with index 0 and an empty ip.
    Result<std::vector<Adapter>> adapters;
    std::string name;
    TunnelInfo want;
  };
  using V = std::vector<Adapter>;
  // The cases fix the search. The requested name is tried first, then "openconnect", then
  // "wintun". Within one word, the first match in list order wins, whatever its index. The text
  // searched is the name and description joined by a space, in lower case. Adapters without an
  // IPv4 address are skipped.
  const std::vector<Case> cases = {
      {"the interface name beats an earlier Wintun adapter",
       V{{1, "Ethernet 2", "Wintun Userspace Tunnel", "10.0.0.5"}, {2, "orvavpn", "orvavpn", "10.8.0.2"}},
       "orvavpn",
       {2, "10.8.0.2", true}},
      {"openconnect beats an earlier wintun",
       V{{1, "a", "WINTUN", "1.1.1.1"}, {2, "b", "OpenConnect Virtual Adapter", "2.2.2.2"}},
       "orvavpn",
       {2, "2.2.2.2", true}},
      {"wintun in any case, in the description",
       V{{1, "eth0", "", "192.168.1.5"}, {4, "Local Area Connection", "WinTun Userspace Tunnel", "10.1.1.1"}},
       "orvavpn",
       {4, "10.1.1.1", true}},
      {"a match without IPv4 is passed over",
       V{{1, "orvavpn", "", ""}, {2, "x", "wintun", "3.3.3.3"}},
       "orvavpn",
       {2, "3.3.3.3", true}},
      {"the first match in the system's order for the same word",
       V{{9, "orvavpn-old", "", "1.1.1.1"}, {3, "orvavpn", "", "2.2.2.2"}},
       "orvavpn",
       {9, "1.1.1.1", true}},
      {"the name is looked for in lower case", V{{5, "ORVAVPN", "", "4.4.4.4"}}, "OrvaVPN", {5, "4.4.4.4", true}},
      {"name and description are joined by a space", V{{1, "orva", "vpn", "1.2.3.4"}, {2, "open", "connect", "5.6.7.8"}},
       "orvavpn",
       {}},
      {"the word may span the joining space", V{{1, "corp orva", "vpn", "1.2.3.4"}}, "orva vpn", {1, "1.2.3.4", true}},
      {"nothing matching", V{{1, "eth0", "", "192.168.1.5"}, {2, "lo", "", "127.0.0.1"}}, "orvavpn", {}},
      {"an empty list", V{}, "orvavpn", {}},
      {"a list that could not be read", std::unexpected(Error("listing adapters: broken")), "orvavpn", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // found, index and ip are checked one by one so a failure names the field that differs.
    auto got = tunnelInfo(c.adapters, c.name);
    EXPECT_EQ(got.found, c.want.found);
    EXPECT_EQ(got.index, c.want.index);
    EXPECT_EQ(got.ip, c.want.ip);
  }
}

// ---------------------------------------------------------------------------------
// The echo's rules.

TEST(PingHost, ResolvesIPv4OnlyAndMapsTheReply) {
  struct Case {
    std::string server;
    // The single scripted echo reply. `lookups` and `echoes` are the calls the probe is expected
    // to make to get there.
    std::optional<double> reply;
    double want;
    std::vector<std::string> lookups;
    std::vector<std::string> echoes;
  };
  // An IPv4 literal skips the resolver, and a name is resolved before the echo. A 0 ms reply
  // becomes 0.4, so 0 keeps meaning "nothing measured". An unresolved name, an IPv6 form or a
  // blank server leads to no echo at all.
  const std::vector<Case> cases = {
      {"10.0.0.1", 12.5, 12.5, {}, {"10.0.0.1"}},
      {"10.0.0.1:443", 3, 3, {}, {"10.0.0.1"}},
      {"[10.0.0.1]:443", 3, 3, {}, {"10.0.0.1"}},
      {"gw.corp:8443", 7, 7, {"gw.corp"}, {"10.9.9.9"}},
      {"gw.corp", 7, 7, {"gw.corp"}, {"10.9.9.9"}},
      {" gw.corp ", 7, 7, {"gw.corp"}, {"10.9.9.9"}},
      {"gw.corp", 0, 0.4, {"gw.corp"}, {"10.9.9.9"}},      // a 0 ms reply
      {"gw.corp", 0.03, 0.03, {"gw.corp"}, {"10.9.9.9"}},  // a fraction is kept as it is
      {"gw.corp", std::nullopt, 0, {"gw.corp"}, {"10.9.9.9"}},
      {"unknown.corp", 5, 0, {"unknown.corp"}, {}},
      {"[2001:db8::1]:443", 5, 0, {}, {}},
      {"[2001:db8::1]", 5, 0, {}, {}},
      {"2001:db8::1", 5, 0, {}, {}},
      {"", 5, 0, {}, {}},
      {"   ", 5, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // A fresh ScriptedNet per case, so recordings and queued replies from one case never leak into
    // the next.
    auto net = std::make_shared<ScriptedNet>();
    net->names["gw.corp"] = {10, 9, 9, 9};
    net->addReply(c.reply);
    SystemProbe probe(net);
    EXPECT_DOUBLE_EQ(probe.pingHost(c.server), c.want);
    EXPECT_EQ(net->lookups, c.lookups);
    EXPECT_EQ(net->echoes, c.echoes);
  }
}

// ---------------------------------------------------------------------------------
// The ticker, on a scripted clock.

class ScriptedClock final : public TickClock {
 public:
  // Time moves only when the test advances it. `sleepUntil` jumps forward at once, and a deadline
  // already in the past leaves `t` where it is, so the ticker carries on without waiting.
  time_point now() override { return t; }
  void sleepUntil(time_point until) override {
    if (until > t) t = until;
  }
  void advance(std::chrono::milliseconds d) { t += d; }
  // All expected tick starts are measured from this starting point.
  time_point t{std::chrono::hours(5)};
};

TEST(Ticker, SlowTickDropsTheExtraTicks) {
  struct Case {
    std::string what;
    std::vector<int> durationsMs;  // how long each tick takes
    std::vector<int> startsMs;     // when each tick starts, from the ticker's start
  };
  // Trace of "one slow tick", period 1 s: the tick at 2000 takes 2500 ms and ends at 4500. The due
  // times 3000 and 4000 have both passed, so one tick runs at once at 4500 and the other is
  // dropped. The next start, 5000, is back on the original 1-second grid.
  const std::vector<Case> cases = {
      {"quick ticks keep the period", {100, 100, 100}, {1000, 2000, 3000}},
      // 2000..4500: ticks 3 and 4 fall due; one waits and runs at once, the other is lost.
      {"one slow tick", {100, 2500, 100, 100, 100}, {1000, 2000, 4500, 5000, 6000}},
      // 1000..6500: five ticks fall due, one is handled.
      {"a very slow tick", {5500, 100, 100}, {1000, 6500, 7000}},
      // The tick that waited is itself slow: the same rule again.
      {"two slow ticks in a row", {1500, 1700, 100}, {1000, 2500, 4200}},
      {"a tick ending on the due time", {1000, 100, 100}, {1000, 2000, 3000}},
      {"a tick lasting exactly two periods", {2000, 100, 100}, {1000, 3000, 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedClock clock;
    const auto start = clock.t;
    std::vector<int> starts;
    std::size_t i = 0;
    // Each call logs its start offset and then advances the clock by its scripted duration,
    // standing in for work. Returning false after the last duration ends the ticker.
    runTicker(clock, 1s, [&] {
      starts.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.t - start).count()));
      clock.advance(std::chrono::milliseconds(c.durationsMs[i]));
      return ++i < c.durationsMs.size();
    });
    EXPECT_THAT(starts, ElementsAreArray(c.startsMs));
  }
}

// ---------------------------------------------------------------------------------
// The manager's tick over scripted facilities and real stand-in runs.

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path() / "rec");
    test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
    test::setEnv("ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string());
    script({"hang"});
  }
  void TearDown() override {
    // The hook is cleared before anything else, so a gate left armed cannot block the disconnects.
    net->onCall = nullptr;
    for (auto& m : managers) {
      (void)m->Disconnect();
      m->waitIdle(10s);
    }
  }

  std::shared_ptr<Manager> make() {
    ManagerDeps deps = systemDeps();
    // With the monitor not started, only explicit `tick()` calls reach the facilities, which is
    // what makes counts such as `listings` exact.
    deps.startMonitor = false;
    deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
    // The probe captures the `net` pointer current at this call. Tests that replace `net` must do
    // so before calling `make()`.
    deps.probe = std::make_shared<SystemProbe>(net);
    auto m = Manager::New(std::move(deps));
    managers.push_back(m);
    return m;
  }

  void script(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    test::writeFile(dir.path() / "script", text);
  }

  // Ticks until the state is "connected" (the output may take a moment to be read).
  static bool tickUntilConnected(Manager& m) {
    return eventually([&] {
      m.tick();
      return m.Snapshot().State == "connected";
    });
  }
  static bool inState(Manager& m, const std::string& st) {
    // Polls the snapshot without ticking, for state changes that come from the run itself.
    return eventually([&] { return m.Snapshot().State == st; });
  }

  static Options gateway(std::string server = "gw.corp") { return {std::move(server), "alice", "secret", "123456", ""}; }

  test::TempDir dir;
  std::shared_ptr<ScriptedNet> net = std::make_shared<ScriptedNet>();
  std::vector<std::shared_ptr<Manager>> managers;
};

// With no tunnel adapter and no printed address, each of the three ticks lists the adapters (3
// listings). None of them samples counters, resolves a name or sends an echo.
TEST_F(MonitorTest, ConnectingWithNothingFoundStaysConnecting) {
  net->setAdapters(std::vector<Adapter>{{1, "eth0", "Intel Ethernet", "192.168.1.5"}});
  net->names["gw.corp"] = {10, 9, 9, 9};
  net->addSample(1, 2);
  net->addReply(5);
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway()));
  for (int i = 0; i < 3; ++i) m->tick();
  auto s = m->Snapshot();
  EXPECT_EQ(s.State, "connecting");
  EXPECT_EQ(s.IP, "");
  EXPECT_EQ(s.Since, 0);
  EXPECT_EQ(s.DownBps, 0);
  EXPECT_EQ(s.RxBytes, 0u);
  EXPECT_EQ(s.LatencyMs, 0);
  EXPECT_EQ(net->listings, 3);
  EXPECT_THAT(net->counted(), IsEmpty());
  EXPECT_THAT(net->echoed(), IsEmpty());  // no echo while "connecting"
  EXPECT_THAT(net->lookups, IsEmpty());
}

TEST_F(MonitorTest, NothingIsAskedWithoutARun) {
  // A tick before any Connect. The second tick checks that a run which exited with code 3 and
  // reached "error" causes no further adapter listing.
  auto m = make();
  m->tick();
  script({"exit 3"});
  ASSERT_TRUE(m->Connect(gateway()));
  ASSERT_TRUE(inState(*m, "error"));
  int before = net->listings;
  m->tick();
  EXPECT_EQ(net->listings, before);
  EXPECT_EQ(m->Snapshot().State, "error");
}

// A printed address alone is enough to reach "connected", with `Since` set. Without an adapter
// there is no index, so the 100/100 sample stays queued.
TEST_F(MonitorTest, AddressFromOutputWithoutAdapter) {
  script({"out Connected as 10.1.2.3", "hang"});
  net->addSample(100, 100);
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway()));
  ASSERT_TRUE(tickUntilConnected(*m));
  m->tick();
  auto s = m->Snapshot();
  EXPECT_EQ(s.IP, "10.1.2.3");
  EXPECT_GT(s.Since, 0);
  EXPECT_EQ(s.DownBps, 0);
  EXPECT_EQ(s.RxBytes, 0u);
  EXPECT_THAT(net->counted(), IsEmpty());  // no adapter, no index, no sample

  // The adapter shows up: its address replaces the printed one and sampling starts.
  net->setAdapters(std::vector<Adapter>{tun(7, "10.8.0.2")});
  // The queued 100/100 sample becomes the baseline and 300/150 follows it. The rates are the
  // per-tick difference times 8: 200 × 8 = 1600 down and 50 × 8 = 400 up.
  net->addSample(300, 150);
  m->tick();
  m->tick();
  s = m->Snapshot();
  EXPECT_EQ(s.IP, "10.8.0.2");
  EXPECT_EQ(s.DownBps, 200 * 8);
  EXPECT_EQ(s.UpBps, 50 * 8);
  EXPECT_THAT(net->counted(), ElementsAre(7u, 7u));
}

TEST_F(MonitorTest, UnreadableAdapterListActsAsNoAdapter) {
  script({"out Connected as 10.1.2.3", "hang"});
  // An error from the adapter list is treated like an empty list: the printed address still
  // connects.
  net->setAdapters(std::unexpected(Error("listing adapters: broken")));
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway()));
  ASSERT_TRUE(tickUntilConnected(*m));
  EXPECT_EQ(m->Snapshot().IP, "10.1.2.3");
}

TEST_F(MonitorTest, AdapterMovesToConnectedAndTheConnectingTickSendsNoEcho) {
  net->setAdapters(std::vector<Adapter>{{1, "eth0", "", "192.168.1.5"}, tun(7, "10.8.0.2")});
  net->names["gw.corp"] = {10, 9, 9, 9};
  net->addReply(12.5);
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway("gw.corp:8443")));
  // This one tick both finds the adapter and moves to "connected" with a Unix-time `Since`, yet
  // sends no echo. The echo starts on the following tick, against "gw.corp" without its ":8443".
  m->tick();
  auto s = m->Snapshot();
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(s.IP, "10.8.0.2");
  EXPECT_GT(s.Since, 1600000000);
  EXPECT_EQ(s.LatencyMs, 0);
  EXPECT_THAT(net->echoed(), IsEmpty());
  m->tick();
  EXPECT_EQ(m->Snapshot().LatencyMs, 12.5);
  EXPECT_THAT(net->echoed(), ElementsAre("10.9.9.9"));
  EXPECT_THAT(net->lookups, ElementsAre("gw.corp"));  // the port is not part of the name
}

TEST_F(MonitorTest, ThroughputFromSamples) {
  constexpr std::uint32_t kTop = 0xFFFFFFFFu;
  struct Step {
    std::uint32_t in, out;
    bool ok;
    double down, up;
    std::uint64_t rx, tx;
  };
  struct Case {
    std::string what;
    std::vector<Step> steps;  // one tick each, the first one moving to "connected"
  };
  // The wrap case: kTop - 295 is 2^32 - 296, so the step to 200 is 200 + 296 = 496 bytes (× 8 =
  // 3968 bps). The sent side goes from 2^32 - 10 to 5, which is 15 bytes.
  const std::vector<Case> cases = {
      {"the first sample only sets the baseline",
       {{1000, 500, true, 0, 0, 0, 0}, {126000, 1500, true, 1000000, 8000, 125000, 1000}}},
      {"a counter wrapping between two samples",
       {{kTop - 295, kTop - 9, true, 0, 0, 0, 0}, {200, 5, true, 496 * 8, 15 * 8, 496, 15}}},
      {"totals add up, rates are the last difference",
       {{0, 0, true, 0, 0, 0, 0}, {100, 10, true, 800, 80, 100, 10}, {350, 10, true, 2000, 0, 350, 10}}},
      {"a failed sample keeps rates, totals and baseline",
       {{1000, 0, true, 0, 0, 0, 0},
        {2000, 0, true, 8000, 0, 1000, 0},
        {9999, 9999, false, 8000, 0, 1000, 0},
        {3500, 40, true, 12000, 320, 2500, 40}}},
      {"a failed first sample sets no baseline",
       {{7, 7, false, 0, 0, 0, 0}, {1000, 1000, true, 0, 0, 0, 0}, {1100, 1000, true, 800, 0, 100, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The net is replaced before `make()` so the new manager's probe uses this case's queue. Every
    // tick samples index 5 exactly once.
    net = std::make_shared<ScriptedNet>();
    net->setAdapters(std::vector<Adapter>{tun(5, "10.8.0.2")});
    for (const auto& st : c.steps) net->addSample(st.in, st.out, st.ok);
    auto m = make();
    ASSERT_TRUE(m->Connect(gateway()));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      m->tick();
      auto s = m->Snapshot();
      EXPECT_EQ(s.State, "connected");
      EXPECT_EQ(s.DownBps, c.steps[i].down);
      EXPECT_EQ(s.UpBps, c.steps[i].up);
      EXPECT_EQ(s.RxBytes, c.steps[i].rx);
      EXPECT_EQ(s.TxBytes, c.steps[i].tx);
    }
    EXPECT_EQ(net->counted(), std::vector<std::uint32_t>(c.steps.size(), 5u));
    ASSERT_TRUE(m->Disconnect());
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

TEST_F(MonitorTest, LatencyReadings) {
  net->setAdapters(std::vector<Adapter>{tun()});
  net->names["gw.corp"] = {10, 9, 9, 9};
  // The replies are mapped as follows: nothing keeps the previous 12.5, and 0 becomes 0.4.
  for (auto r : std::vector<std::optional<double>>{12.5, std::nullopt, 0, 3}) net->addReply(r);
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway()));
  m->tick();  // moves to "connected", no echo
  const std::vector<double> want = {12.5, 12.5 /* a failed echo keeps it */, 0.4, 3};
  for (double w : want) {
    m->tick();
    EXPECT_EQ(m->Snapshot().LatencyMs, w);
  }
  EXPECT_EQ(net->echoed(), std::vector<std::string>(4, "10.9.9.9"));
}

// Replies are queued, yet bracketed or bare IPv6 servers are never resolved or echoed, so the
// latency stays 0 over four ticks.
TEST_F(MonitorTest, IPv6GatewayNeverGetsALatency) {
  for (std::string server : {"[2001:db8::1]:443", "[2001:db8::1]", "[::1]"}) {
    SCOPED_TRACE(server);
    net = std::make_shared<ScriptedNet>();
    net->setAdapters(std::vector<Adapter>{tun()});
    for (int i = 0; i < 4; ++i) net->addReply(5);
    auto m = make();
    ASSERT_TRUE(m->Connect(gateway(server)));
    for (int i = 0; i < 4; ++i) m->tick();
    auto s = m->Snapshot();
    EXPECT_EQ(s.State, "connected");
    EXPECT_EQ(s.LatencyMs, 0);
    EXPECT_THAT(net->echoed(), IsEmpty());
    EXPECT_THAT(net->lookups, IsEmpty());
    ASSERT_TRUE(m->Disconnect());
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

TEST_F(MonitorTest, AdapterGoneKeepsAddressAndRates) {
  struct Case {
    std::string what;
    std::vector<std::string> script;
    std::string ipWhileGone;
  };
  const std::vector<Case> cases = {
      {"keeps the last address", {"hang"}, "10.8.0.2"},
      {"falls back to the printed address", {"out Connected as 10.1.2.3", "hang"}, "10.1.2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (const auto& l : c.script) text += l + "\n";
    test::writeFile(dir.path() / "script", text);
    net = std::make_shared<ScriptedNet>();
    net->addSample(1000, 100);
    net->addSample(2000, 300);
    auto m = make();
    ASSERT_TRUE(m->Connect(gateway()));
    // For the printed-address case, the test waits until that address is showing. Otherwise the
    // line could be read only after the adapter appears and the expectation would race.
    if (c.ipWhileGone != "10.8.0.2") {
      // The printed address first, so it is known to have been read.
      ASSERT_TRUE(tickUntilConnected(*m));
      ASSERT_EQ(m->Snapshot().IP, c.ipWhileGone);
    }
    // Two ticks: 1000/100 is the baseline and 2000/300 gives 1000 × 8 = 8000 down and 200 × 8 =
    // 1600 up.
    net->setAdapters(std::vector<Adapter>{tun(7, "10.8.0.2")});
    m->tick();
    m->tick();
    ASSERT_EQ(m->Snapshot().IP, "10.8.0.2");
    ASSERT_EQ(m->Snapshot().DownBps, 8000);
    // While no adapter is listed, nothing is sampled and the rates, totals and baseline all stay.
    net->setAdapters(std::vector<Adapter>{});
    m->tick();
    m->tick();
    auto s = m->Snapshot();
    EXPECT_EQ(s.State, "connected");
    EXPECT_EQ(s.IP, c.ipWhileGone);
    EXPECT_EQ(s.DownBps, 8000);
    EXPECT_EQ(s.UpBps, 1600);
    EXPECT_EQ(s.RxBytes, 1000u);

    // Back again: the difference is taken from the baseline kept meanwhile.
    net->setAdapters(std::vector<Adapter>{tun(7, "10.8.0.2")});
    // Measured against the kept 2000/300: 500 bytes is 4000 down, 0 up, and the total grows to
    // 1500.
    net->addSample(2500, 300);
    m->tick();
    s = m->Snapshot();
    EXPECT_EQ(s.IP, "10.8.0.2");
    EXPECT_EQ(s.DownBps, 4000);
    EXPECT_EQ(s.UpBps, 0);
    EXPECT_EQ(s.RxBytes, 1500u);
    ASSERT_TRUE(m->Disconnect());
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

// Holds the tick inside one facility call until released.
class Gate {
 public:
  // Blocks only the first call named `at`. `used_` lets every later call, from any thread or tick,
  // pass straight through. The blocked call signals `entered_` and waits for `release`.
  void arm(ScriptedNet& net, std::string at) {
    net.onCall = [this, at](const std::string& what) {
      if (what != at || used_.exchange(true)) return;
      entered_.set_value();
      released_.wait();
    };
  }
  // Can be called once only, since a promise's future can be taken only once.
  bool waitEntered() { return entered_.get_future().wait_for(15s) == std::future_status::ready; }
  void release() { release_.set_value(); }

 private:
  std::atomic<bool> used_{false};
  std::promise<void> entered_;
  std::promise<void> release_;
  // Declared after `release_`, so that promise already exists when its future is taken here.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(MonitorTest, SlowWorkRunsWithoutTheLock) {
  // For each facility in turn, a tick is held inside that call while another thread asks for a
  // snapshot and disconnects. Both must finish within 5 s.
  for (std::string at : {"list", "counters", "resolve", "echo"}) {
    SCOPED_TRACE(at);
    net = std::make_shared<ScriptedNet>();
    net->setAdapters(std::vector<Adapter>{tun()});
    net->names["gw.corp"] = {10, 9, 9, 9};
    auto m = make();
    ASSERT_TRUE(m->Connect(gateway()));
    m->tick();  // "connected", so the next tick also resolves and sends the echo
    Gate gate;
    gate.arm(*net, at);
    std::thread ticker([&] { m->tick(); });
    ASSERT_TRUE(gate.waitEntered());
    // The snapshot and the disconnect take the lock; neither may wait for the tick.
    auto answered = std::async(std::launch::async, [&] {
      auto s = m->Snapshot();
      return s.State == "connected" && static_cast<bool>(m->Disconnect());
    });
    bool ok = answered.wait_for(5s) == std::future_status::ready;
    // The gate is released before the assertions, so the ticker thread can be joined whether or
    // not the check passed.
    gate.release();
    ticker.join();
    EXPECT_TRUE(ok) << "the lock was held across the " << at << " call";
    EXPECT_TRUE(answered.get());  // released by now either way
    net->onCall = nullptr;
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

TEST_F(MonitorTest, TickWhoseRunEndedMeanwhileStoresNothing) {
  struct Case {
    std::string what;
    bool connectedFirst;  // the run is "connected" with a baseline before the slow tick
    std::string at;       // where the slow tick waits
  };
  const std::vector<Case> cases = {
      {"while connecting, at the adapter list", false, "list"},
      {"while connected, at the echo", true, "echo"},
      {"while connected, at the counters", true, "counters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net = std::make_shared<ScriptedNet>();
    net->setAdapters(std::vector<Adapter>{tun(7, "10.8.0.2")});
    net->names["gw.corp"] = {10, 9, 9, 9};
    // With `connectedFirst`, the first tick uses 1000/1000 as the baseline. The blocked tick would
    // then read 9000/9000, so any stored rate or total would show up as nonzero.
    net->addSample(1000, 1000);
    net->addSample(9000, 9000);
    net->addReply(9);
    auto m = make();
    ASSERT_TRUE(m->Connect(gateway()));
    if (c.connectedFirst) {
      m->tick();
      ASSERT_EQ(m->Snapshot().State, "connected");
    }
    Gate gate;
    gate.arm(*net, c.at);
    std::thread ticker([&] { m->tick(); });
    ASSERT_TRUE(gate.waitEntered());
    // The run is ended while the tick is held. After release, the tick finds the state no longer
    // running and keeps none of its findings: every field checked below is back to zero or empty.
    ASSERT_TRUE(m->Disconnect());
    bool stopped = inState(*m, "disconnected");
    gate.release();
    ticker.join();
    ASSERT_TRUE(stopped);
    auto s = m->Snapshot();
    EXPECT_EQ(s.State, "disconnected");
    EXPECT_EQ(s.IP, "");
    EXPECT_EQ(s.Since, 0);
    EXPECT_EQ(s.DownBps, 0);
    EXPECT_EQ(s.RxBytes, 0u);
    EXPECT_EQ(s.LatencyMs, 0);
  }
}

// The re-check looks at the state only: a tick that outlived its run but finds a newer
// run going stores its findings for the newer run.
TEST_F(MonitorTest, TickOutlivingItsRunServesTheNextRun) {
  net->setAdapters(std::vector<Adapter>{tun(7, "10.8.0.2")});
  auto m = make();
  ASSERT_TRUE(m->Connect(gateway()));
  Gate gate;
  gate.arm(*net, "list");
  std::thread ticker([&] { m->tick(); });
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_TRUE(m->Disconnect());
  bool stopped = inState(*m, "disconnected");
  // A new run to other.corp is started while the old tick is still blocked in the listing. Once
  // released, that tick applies its adapter to the new run, which becomes "connected" with
  // 10.8.0.2.
  bool restarted = stopped && static_cast<bool>(m->Connect(gateway("other.corp")));
  gate.release();
  ticker.join();
  ASSERT_TRUE(restarted);
  auto s = m->Snapshot();
  EXPECT_EQ(s.State, "connected");
  EXPECT_EQ(s.Server, "other.corp");
  EXPECT_EQ(s.IP, "10.8.0.2");
}

}  // namespace
}  // namespace orva::vpn
