// The manager driving real processes: the openconnect stand-in records how it was
// started and follows a script, so every run here is a real child on the platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"
#include "vpn/detect.hpp"
#include "vpn/manager.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::ElementsAre;

// Fixture that runs each Manager against a real child process that follows a script file and
// records its start into the rec folder. Both paths are handed over through ORVA_FAKE_SCRIPT and
// ORVA_FAKE_RECORD_DIR.
class ManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path() / "rec");
    test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
    test::setEnv("ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string());
    // With this default script the child keeps running until stopped, so tests that write no
    // script get a run that stays connecting.
    script({"hang"});
  }
  void TearDown() override {
    // Leave no child behind for the next test.
    for (auto& m : managers) {
      (void)m->Disconnect();
      // Ten seconds covers the five-second wait before a child that ignores SIGTERM is killed.
      m->waitIdle(10s);
    }
  }

  // Every manager is kept so TearDown can stop it. locate defaults to the scripted child's path,
  // and a test may pass its own to make the lookup fail or point elsewhere.
  std::shared_ptr<Manager> make(std::function<Result<std::string>()> locate = nullptr) {
    auto deps = systemDeps();
    // No background monitor, so the tests call tick themselves wherever they need the monitor's
    // work done.
    deps.startMonitor = false;
    deps.locate = locate ? locate : [] { return Result<std::string>(test::fakeOpenconnectPath()); };
    // The manager's steady clock reads the atomic steady, so a test can move uptime forward
    // without sleeping.
    deps.steadyNow = [this] { return std::chrono::steady_clock::time_point(steady.load()); };
    auto m = Manager::New(std::move(deps));
    managers.push_back(m);
    return m;
  }

  // Each call replaces the whole script file, one command per line, each ending in a newline.
  void script(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    test::writeFile(dir.path() / "script", text);
  }

  // Each .json file in rec stands for one started child, so the number of records is the number of
  // processes started.
  std::vector<nlohmann::json> records() {
    std::vector<nlohmann::json> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "rec")) {
      if (e.path().extension() == ".json") out.push_back(nlohmann::json::parse(test::readFile(e.path())));
    }
    return out;
  }
  // Waits for exactly one record. On timeout the failed EXPECT is reported and an empty object is
  // returned, so the caller's checks fail instead of indexing past the end.
  nlohmann::json onlyRecord() {
    EXPECT_TRUE(eventually([&] { return records().size() == 1; }));
    auto r = records();
    return r.empty() ? nlohmann::json{} : r[0];
  }
  // Takes the pid from the first record's file name: substr(4) skips the run- prefix, so run-4242
  // gives 4242. Returns 0 if no record exists.
  long onlyPid() {
    EXPECT_TRUE(eventually([&] { return records().size() == 1; }));
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "rec")) {
      auto name = e.path().stem().string();  // run-<pid>
      return std::stol(name.substr(4));
    }
    return 0;
  }

  static bool inState(Manager& m, const std::string& st) {
    return eventually([&] { return m.Snapshot().State == st; });
  }

  // Server, username, password, one-time code and certificate pin, in the order the later cases
  // use them.
  static Options valid() { return {"gw.corp", "alice", "secret", "123456", ""}; }

  test::TempDir dir;
  // Test-controlled steady time, as a duration since the clock's epoch. Only AddressFromOutput
  // moves it.
  std::atomic<std::chrono::steady_clock::duration> steady{std::chrono::hours(1)};
  std::vector<std::shared_ptr<Manager>> managers;
};

// Drops argv[0], the program path, leaving only openconnect's arguments.
std::vector<std::string> argsOf(const nlohmann::json& rec) {
  auto argv = rec["argv"].get<std::vector<std::string>>();
  return {argv.begin() + 1, argv.end()};
}

TEST_F(ManagerTest, StartsOpenconnectWithItsArgumentsInputAndFolder) {
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  auto s = m->Snapshot();
  EXPECT_EQ(s.State, "connecting");
  EXPECT_EQ(s.Server, "gw.corp");
  EXPECT_EQ(s.Username, "alice");
  EXPECT_EQ(s.IP, "");
  // Nothing about the tunnel is known until the child prints an address.
  EXPECT_EQ(s.Since, 0);

  auto rec = onlyRecord();
  EXPECT_THAT(argsOf(rec), ElementsAre("--protocol=anyconnect", "--user=alice", "--passwd-on-stdin", "--non-inter",
                                       "--interface=orvavpn", "--", "gw.corp"));
  // Password and one-time code go to stdin as one line with no separator between them: secret and
  // 123456 give secret123456.
  EXPECT_EQ(rec["stdin"], "secret123456\n");
  EXPECT_TRUE(std::filesystem::equivalent(rec["cwd"].get<std::string>(), test::binDir()));
}

TEST_F(ManagerTest, PinAndPortAndEmptyCode) {
  auto m = make();
  // The port stays part of the server argument, and a pin adds --servercert before the --
  // separator.
  Options o{"gw.corp:8443", "alice", "secret", "", "sha1:abcd"};
  ASSERT_TRUE(m->Connect(o));
  auto rec = onlyRecord();
  EXPECT_THAT(argsOf(rec), ElementsAre("--protocol=anyconnect", "--user=alice", "--passwd-on-stdin", "--non-inter",
                                       "--interface=orvavpn", "--servercert=sha1:abcd", "--", "gw.corp:8443"));
  // An empty code leaves only the password on the line.
  EXPECT_EQ(rec["stdin"], "secret\n");
}

// The service is privileged and the user name comes from any local user: whatever it
// holds must reach openconnect as the single argument "--user=" + name.
TEST_F(ManagerTest, HostileUserNamesStayOneArgument) {
  // Names with spaces, quotes, backslashes before quotes, trailing backslashes and non-ASCII
  // bytes. Each must arrive unchanged as one argv element.
  const std::vector<std::string> names = {
      "alice smith",
      R"(CORP\alice)",
      R"(a"b)",
      R"(x" --script=C:\evil.bat ")",
      R"(x\" --script=evil)",
      R"(x\\" --script=evil)",
      R"(trailing\)",
      R"(trailing\\\)",
      R"(" "" """)",
      "\xC3\xA0lice \xE2\x82\xAC",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The previous name's records are removed, so onlyRecord sees only this run's child.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "rec")) std::filesystem::remove(e.path());
    auto m = make();
    ASSERT_TRUE(m->Connect({"gw.corp", name, "secret", "1", ""}));
    auto args = argsOf(onlyRecord());
    // Seven arguments means nothing in the name was split into extra ones, and the server is still
    // last, at index 6.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[1], "--user=" + name);
    EXPECT_EQ(args[6], "gw.corp");
    ASSERT_TRUE(m->Disconnect());
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

TEST_F(ManagerTest, RacingConnectsStartOneProcess) {
  auto m = make();
  constexpr int kThreads = 20;
  // The barrier releases all twenty threads together, so their Connect calls overlap as closely as
  // possible.
  std::barrier sync(kThreads);
  std::atomic<int> ok{0}, busy{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      auto r = m->Connect(valid());
      if (r) ++ok;
      else if (r.error().message() == "already connected \u2014 disconnect first") ++busy;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one call wins. Every other one must fail with the busy message rather than some other
  // error.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(busy, kThreads - 1);
  std::this_thread::sleep_for(300ms);  // time for a wrongly started second child to show up
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(ManagerTest, DisconnectWhileConnectingEndsDisconnected) {
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  onlyRecord();  // the child is up
  ASSERT_TRUE(m->Disconnect());
  ASSERT_TRUE(inState(*m, "disconnected"));
  auto s = m->Snapshot();
  // Stopping on request ends with no error, while the server stays in the snapshot.
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Server, "gw.corp");
  // The finished run no longer counts, so a second Disconnect is refused.
  EXPECT_EQ(m->Disconnect().error().message(), "not connected");
}

TEST_F(ManagerTest, DisconnectWithoutRun) {
  auto m = make();
  EXPECT_EQ(m->Disconnect().error().message(), "not connected");
  EXPECT_EQ(m->Snapshot().State, "disconnected");
}

TEST_F(ManagerTest, ExitsWithoutStopRequestEndInError) {
  struct Case {
    std::string exit;
    std::string message;
  };
  // Exit 0 reads as closed by the server, and any other code as its exit status. 0xC0000005 comes
  // back in lower-case hex and 65535 in decimal.
  std::vector<Case> cases = {
      {"exit 0", "connection closed by the server"},
      {"exit 2", "openconnect exited: exit status 2"},
#ifdef _WIN32
      {"exit 0xC0000005", "openconnect exited: exit status 0xc0000005"},
      {"exit 65535", "openconnect exited: exit status 65535"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    script({"out Connected as 10.1.2.3", c.exit});
    auto m = make();
    ASSERT_TRUE(m->Connect(valid()));
    ASSERT_TRUE(inState(*m, "error"));
    auto s = m->Snapshot();
    EXPECT_EQ(s.Error, c.message);
    EXPECT_EQ(s.Server, "gw.corp");
    EXPECT_EQ(s.Username, "alice");
    // Even though an address line was printed first, the error snapshot keeps server and user but
    // reports every tunnel figure as zero.
    EXPECT_EQ(s.IP, "");
    EXPECT_EQ(s.Since, 0);
    EXPECT_EQ(s.Uptime, 0);
    EXPECT_EQ(s.RxBytes, 0u);
    EXPECT_EQ(s.LatencyMs, 0);
  }
}

TEST_F(ManagerTest, KilledFromOutside) {
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  // The pid comes from the record's file name, so it is the child's own process.
  long pid = onlyPid();
#ifdef _WIN32
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  ::TerminateProcess(h, 9);
  ::CloseHandle(h);
  // The code passed to TerminateProcess is the status the message shows.
  const char* want = "openconnect exited: exit status 9";
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // On POSIX a death by signal is named rather than numbered.
  const char* want = "openconnect exited: signal: killed";
#endif
  ASSERT_TRUE(inState(*m, "error"));
  EXPECT_EQ(m->Snapshot().Error, want);
}

TEST_F(ManagerTest, NewConnectAfterErrorResetsEverything) {
  script({"exit 3"});
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  ASSERT_TRUE(inState(*m, "error"));
  // The script is swapped before the second Connect, so the new run hangs instead of exiting with
  // 3 again.
  script({"hang"});
  ASSERT_TRUE(m->Connect({"other.corp", "bob", "pw", "", ""}));
  auto s = m->Snapshot();
  EXPECT_EQ(s.State, "connecting");
  // The new Connect clears the earlier run's error.
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Server, "other.corp");
  EXPECT_EQ(s.Username, "bob");
}

TEST_F(ManagerTest, AddressFromOutputMakesItConnectedWithUptime) {
  // Only the second line carries an address. The banner before it is passed over.
  script({"out some banner", "out Configured as 10.1.2.3, with SSL connected and DTLS in progress", "hang"});
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  m->tick();  // no echo, no address yet or just found: either way no latency
  ASSERT_TRUE(eventually([&] {
    m->tick();
    return m->Snapshot().State == "connected";
  }));
  auto s = m->Snapshot();
  EXPECT_EQ(s.IP, "10.1.2.3");
  // Since is wall-clock Unix time in seconds, unlike Uptime, which follows the test's steady
  // clock.
  EXPECT_GT(s.Since, 1600000000);
  EXPECT_EQ(s.Uptime, 0);
  // Moving the steady clock by 90.9 s gives an uptime of 90: whole seconds, with the fraction
  // dropped.
  steady = steady.load() + std::chrono::milliseconds(90900);
  EXPECT_EQ(m->Snapshot().Uptime, 90);
}

// A run's output can outlive it (a grandchild still holds the pipe); its late lines must
// not touch the run that replaced it.
TEST_F(ManagerTest, LinesOfAnOldRunAreIgnored) {
  // The first run's address line is scripted to arrive late, after the second run has started, and
  // must not replace 10.1.1.1.
  script({"late 1500 Connected as 10.9.9.9", "hang"});
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  onlyRecord();
  ASSERT_TRUE(m->Disconnect());
  ASSERT_TRUE(inState(*m, "disconnected"));

  script({"out Connected as 10.1.1.1", "hang"});
  ASSERT_TRUE(m->Connect(valid()));
  ASSERT_TRUE(eventually([&] {
    m->tick();
    return m->Snapshot().IP == "10.1.1.1";
  }));
  std::this_thread::sleep_for(2500ms);  // the old run's line has been written by now
  m->tick();
  EXPECT_EQ(m->Snapshot().IP, "10.1.1.1");
}

// A line that does not fit the reader ends the address search, but the output is still
// read to its end so the child never blocks on a full pipe (a 10 MB line included).
TEST_F(ManagerTest, OverlongLineEndsSearchButOutputIsDrained) {
  struct Case {
    int length;
    bool found;
  };
#ifdef _WIN32
  constexpr int kLineEnd = 2;  // the stand-in writes in text mode: CR LF
#else
  constexpr int kLineEnd = 1;
#endif
  // On Linux, 65535 characters plus LF make 65536 bytes, the longest line that still fits. One
  // more character does not fit.
  constexpr int kFits = 65536 - kLineEnd;
  // Lengths just at and just over the limit, and two far larger ones. Each long line is followed
  // by the address line and another long line.
  for (auto c : {Case{kFits, true}, Case{kFits + 1, false}, Case{70000, false}, Case{10 * 1000 * 1000, false}}) {
    SCOPED_TRACE(c.length);
    auto mark = dir.path() / ("done-" + std::to_string(c.length));
    // The mark file exists only once the child has written everything before it, so its presence
    // shows the pipe was read past all the long lines.
    script({"long " + std::to_string(c.length), "out Connected as 10.1.2.3", "long 300000", "mark " + mark.string(),
            "hang"});
    auto m = make();
    ASSERT_TRUE(m->Connect(valid()));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mark); }));
    EXPECT_EQ(eventually(
                  [&] {
                    m->tick();
                    return m->Snapshot().State == "connected";
                  },
                  c.found ? 15s : 500ms),
              c.found);
    ASSERT_TRUE(m->Disconnect());
    ASSERT_TRUE(inState(*m, "disconnected"));
  }
}

TEST_F(ManagerTest, ChecksRunInOrderAndChangeNothing) {
  // A locate that always fails, for the cases where the program must not be found.
  auto missing = [] { return Result<std::string>(fail("openconnect not here")); };
  struct Case {
    const char* what;
    Options o;
    bool haveOpenconnect;
    std::string message;
  };
  // Each case is valid up to the check it trips, so the messages show the order of the checks. For
  // example, -bad with an empty user and a bad pin still reports the server.
  std::vector<Case> cases = {
      {"server first", {"-bad", "", "", "", "zz"}, true, "the server is not a valid host name"},
      {"then user", {"gw.corp", "", "", "", ""}, true, "the username is required"},
      {"then pin", {"gw.corp", "u", "", "", "xyz"}, true,
       "the certificate pin is not in a form openconnect accepts (pin-sha256:\u2026, sha256:\u2026, sha1:\u2026 or a "
       "hex SHA-1)"},
      {"password before program", {"gw.corp", "u", "", "1", ""}, false, "AD password is required"},
      {"line feed", {"gw.corp", "u", "pw", "12\n", ""}, true,
       "the password and the one-time code cannot contain line breaks"},
      {"carriage return", {"gw.corp", "u", "p\rw", "", ""}, true,
       "the password and the one-time code cannot contain line breaks"},
      {"program", {"gw.corp", "u", "pw", "", ""}, false, "openconnect not here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = c.haveOpenconnect ? make() : make(missing);
    auto r = m->Connect(c.o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(m->Snapshot().State, "disconnected");
    EXPECT_EQ(m->Snapshot().Server, "");
  }
  // No check, passed or failed, started a child.
  EXPECT_TRUE(records().empty());
}

TEST_F(ManagerTest, MissingProgramIsReportedBeforeTheState) {
  bool present = true;
  auto m = make([&]() -> Result<std::string> {
    if (present) return test::fakeOpenconnectPath();
    return fail("not found");
  });
  ASSERT_TRUE(m->Connect(valid()));
  present = false;
  // The program is gone while a run is active, and Connect reports the lookup failure ahead of the
  // busy state.
  EXPECT_EQ(m->Connect(valid()).error().message(), "not found");
  // HasOpenconnect calls locate again each time rather than remembering an earlier answer.
  EXPECT_FALSE(m->HasOpenconnect());
  present = true;
  EXPECT_TRUE(m->HasOpenconnect());
  // With the program back, the first run, still going, makes Connect fail as busy.
  EXPECT_EQ(m->Connect(valid()).error().message(), "already connected \u2014 disconnect first");
}

TEST_F(ManagerTest, StartFailureIsWrappedAndChangesNothing) {
  // locate succeeds but names a path that does not exist, so only the start itself fails.
  auto m = make([&] { return Result<std::string>((dir.path() / "no-such-program").string()); });
  auto r = m->Connect(valid());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("starting openconnect: ")) << r.error().message();
  // The start error is kept as the cause beneath the prefixed message.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(m->Snapshot().State, "disconnected");
}

TEST(ExitStatusText, Formats) {
  EXPECT_EQ(describeExit({false, 1, 0}), "exit status 1");
  EXPECT_EQ(describeExit({false, 65535, 0}), "exit status 65535");
  // 65535 is the last status shown in decimal. From 65536 on it is shown in hex, as 0x10000.
  EXPECT_EQ(describeExit({false, 65536, 0}), "exit status 0x10000");
  EXPECT_EQ(describeExit({false, 0xC0000005u, 0}), "exit status 0xc0000005");
#ifndef _WIN32
  EXPECT_EQ(describeExit({true, 0, SIGKILL}), "signal: killed");
  EXPECT_EQ(describeExit({true, 0, SIGTERM}), "signal: terminated");
#endif
}

// The expected key order is not alphabetical, so this checks that toJSON keeps insertion order
// rather than sorted keys.
TEST(SnapshotJSON, EveryKeyInOrder) {
  Snapshot s;
  auto j = toJSON(s);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("state", "server", "username", "ip", "error", "since", "uptime", "downBps", "upBps",
                                "rxBytes", "txBytes", "latencyMs"));
  // Rates and latency are doubles and print as 0.0. Counters and times are integers.
  EXPECT_EQ(j.dump(),
            R"({"state":"disconnected","server":"","username":"","ip":"","error":"","since":0,"uptime":0,)"
            R"("downBps":0.0,"upBps":0.0,"rxBytes":0,"txBytes":0,"latencyMs":0.0})");
}

}  // namespace
}  // namespace orva::vpn

#ifndef _WIN32
namespace orva::vpn {
namespace {

// openconnect restores routes and DNS only on SIGTERM, so that comes first; one that
// does not end gets SIGKILL five seconds later.
TEST_F(ManagerTest, StubbornChildIsKilledAfterFiveSeconds) {
  // The child ignores SIGTERM, so only the SIGKILL that follows five seconds later can end it.
  script({"ignore-term", "hang"});
  auto m = make();
  ASSERT_TRUE(m->Connect(valid()));
  onlyRecord();
  std::this_thread::sleep_for(200ms);  // the stand-in has reached ignore-term
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(m->Disconnect());
  std::this_thread::sleep_for(1s);
  // One second after the request the run still shows connecting, since the child is alive.
  EXPECT_EQ(m->Snapshot().State, "connecting");
  ASSERT_TRUE(inState(*m, "disconnected"));
  // At least 4.5 s went by, so the kill waited out the grace period rather than following SIGTERM
  // at once.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 4500ms);
  EXPECT_EQ(m->Snapshot().Error, "");
}

}  // namespace
}  // namespace orva::vpn
#endif
