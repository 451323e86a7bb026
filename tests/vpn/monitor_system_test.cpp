// The monitor's real facilities where the tests run, touching nothing: the loopback
// interface's entry and counters, an echo to 127.0.0.1, the resolver on "localhost", and
// what happens when the system library is missing (Windows) or sysfs says odd things
// (Linux). The tunnel itself is tested in a network namespace (monitor_netns_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/test_support.hpp"
#include "vpn/manager.hpp"
#include "vpn/monitor.hpp"

#ifdef _WIN32
#include <windows.h>
#include "vpn/netsys_win.hpp"
#else
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "vpn/netsys_linux.hpp"
#endif

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;

const Adapter* loopback(const std::vector<Adapter>& list) {
  for (const auto& a : list) {
    if (a.ip == "127.0.0.1") return &a;
  }
  return nullptr;
}

TEST(MonitorSystem, LoopbackIsListedWithItsAddress) {
  auto list = systemNet()->adapterList();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_FALSE(list->empty());
  std::set<std::uint32_t> indexes;
  for (const auto& a : *list) {
    SCOPED_TRACE(a.name);
    EXPECT_NE(a.ifIndex, 0u);
    EXPECT_FALSE(a.name.empty());
    EXPECT_TRUE(a.ip.empty() || parseIPv4(a.ip)) << a.ip;
    indexes.insert(a.ifIndex);
  }
  EXPECT_EQ(indexes.size(), list->size()) << "interface indexes repeat";
  const Adapter* lo = loopback(*list);
  ASSERT_NE(lo, nullptr);
#ifndef _WIN32
  EXPECT_EQ(lo->name, "lo");
  EXPECT_EQ(lo->ifIndex, ::if_nametoindex("lo"));
  for (std::size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].ifIndex, (*list)[i].ifIndex);
#endif
}

TEST(MonitorSystem, LoopbackCountersMoveWithAnEcho) {
  auto net = systemNet();
  auto list = net->adapterList();
  ASSERT_TRUE(list);
  const Adapter* lo = loopback(*list);
  ASSERT_NE(lo, nullptr);
  auto before = net->ifCounters(lo->ifIndex);
  ASSERT_TRUE(before.ok);
  ASSERT_TRUE(net->echo({127, 0, 0, 1}));
  // Request and reply both cross the loopback: 20 + 8 + 16 bytes each way at least.
  EXPECT_TRUE(test::eventually([&] {
    auto after = net->ifCounters(lo->ifIndex);
    return after.ok && static_cast<std::uint32_t>(after.in - before.in) >= 44 &&
           static_cast<std::uint32_t>(after.out - before.out) >= 44;
  }, 5s));
}

TEST(MonitorSystem, UnknownInterfaceGivesNoSample) {
  auto net = systemNet();
  for (std::uint32_t index : {0u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(index);
    auto c = net->ifCounters(index);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.in, 0u);
    EXPECT_EQ(c.out, 0u);
  }
}

TEST(MonitorSystem, EchoToLoopbackAnswers) {
  SystemProbe probe(systemNet());
  struct Case {
    std::string server;
    bool measured;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:443", true},
      {"localhost", true},
      {" localhost:8443 ", true},
      {"[::1]:443", false},
      {"::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    double ms = probe.pingHost(c.server);
    if (c.measured) {
      EXPECT_GT(ms, 0);
      EXPECT_LT(ms, kEchoTimeoutMs);
    } else {
      EXPECT_EQ(ms, 0);
    }
  }
}

TEST(MonitorSystem, ResolverGivesIPv4ForLocalhost) {
  auto addr = systemNet()->resolveIPv4("localhost");
  ASSERT_TRUE(addr);
  EXPECT_EQ((*addr)[0], 127);
}

// The product's own wiring: the system's probe is what a manager gets by default.
TEST(MonitorSystem, ManagerUsesTheSystemProbe) {
  auto deps = systemDeps();
  ASSERT_NE(deps.probe, nullptr);
  EXPECT_EQ(dynamic_cast<NullProbe*>(deps.probe.get()), nullptr);
  EXPECT_GT(deps.probe->pingHost("127.0.0.1"), 0);
}

#ifdef _WIN32

// What the facilities give when the library or its procedures cannot be had: nothing,
// and the probe over them finds no adapter and measures nothing.
TEST(MonitorSystemWin, MissingLibraryOrProceduresReportNothing) {
  struct Case {
    const wchar_t* dll;
    const char* what;
  };
  const std::vector<Case> cases = {
      {L"orva-no-such-library.dll", "no such library"},
      {L"kernel32.dll", "a library without these procedures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto net = windowsNet(c.dll);
    for (int round = 0; round < 2; ++round) {  // the look-up is tried again, with the same result
      auto list = net->adapterList();
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().message(), "listing adapters: the IP Helper library is not available");
      EXPECT_FALSE(net->ifCounters(1).ok);
      EXPECT_FALSE(net->echo({127, 0, 0, 1}));
    }
    SystemProbe probe(net);
    EXPECT_FALSE(probe.tunnelInfo("orvavpn").found);
    EXPECT_EQ(probe.pingHost("127.0.0.1"), 0);
  }
}

// A library of the same name in the program's folder, or on the DLL search path, is
// never the one used.
TEST(MonitorSystemWin, LibraryIsLoadedFromTheSystemFolderOnly) {
  // The planted library answers GetAdaptersAddresses with one adapter named "planted".
  const std::wstring planted = L"orva-planted-iphlpapi.dll";
  HMODULE found = ::LoadLibraryW(planted.c_str());
  ASSERT_NE(found, nullptr) << "the planted library should be found by an ordinary search";
  ::FreeLibrary(found);

  auto net = windowsNet(planted);
  EXPECT_FALSE(net->adapterList());
  EXPECT_FALSE(net->echo({127, 0, 0, 1}));

  // And the real one, by its plain name, lists real adapters.
  auto real = windowsNet()->adapterList();
  ASSERT_TRUE(real) << real.error().message();
  for (const auto& a : *real) EXPECT_NE(a.name, "planted");
}

// Without the library, the address printed by openconnect still makes the run
// "connected"; only rates and latency stay empty.
TEST(MonitorSystemWin, WithoutTheLibraryThePrintedAddressConnects) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "rec");
  test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
  test::setEnv("ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string());
  test::writeFile(dir.path() / "script", "out Connected as 10.1.2.3\nhang\n");

  auto deps = systemDeps();
  deps.startMonitor = false;
  deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
  deps.probe = std::make_shared<SystemProbe>(windowsNet(L"orva-no-such-library.dll"));
  auto m = Manager::New(std::move(deps));
  ASSERT_TRUE(m->Connect({"127.0.0.1", "alice", "secret", "1", ""}));
  EXPECT_TRUE(test::eventually([&] {
    m->tick();
    return m->Snapshot().State == "connected";
  }));
  m->tick();
  m->tick();
  auto s = m->Snapshot();
  EXPECT_EQ(s.IP, "10.1.2.3");
  EXPECT_EQ(s.RxBytes, 0u);
  EXPECT_EQ(s.LatencyMs, 0);
  ASSERT_TRUE(m->Disconnect());
  EXPECT_TRUE(m->waitIdle(10s));
}

#else

// Counters are taken modulo 2^32, and a sysfs entry that cannot be read or parsed gives
// no sample; the alias becomes the description.
TEST(MonitorSystemLinux, CountersAndAliasFromSysfs) {
  struct Case {
    std::string what;
    std::optional<std::string> rx, tx, alias;
    Counters want;
    std::string desc;
  };
  const std::vector<Case> cases = {
      {"small numbers", "1234\n", "99\n", "Loopback of the tests\n", {1234, 99, true}, "Loopback of the tests"},
      {"past 2^32", "4294967496\n", "8589934591\n", std::nullopt, {200, 0xFFFFFFFFu, true}, ""},
      {"past 2^64 cannot be read", "18446744073709551616\n", "1\n", "", {}, ""},
      {"no received counter", std::nullopt, "1\n", std::nullopt, {}, ""},
      {"no sent counter", "1\n", std::nullopt, std::nullopt, {}, ""},
      {"not a number", "abc\n", "1\n", std::nullopt, {}, ""},
      {"empty", "", "1\n", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    auto lo = root.path() / "class/net/lo";
    std::filesystem::create_directories(lo / "statistics");
    if (c.rx) test::writeFile(lo / "statistics/rx_bytes", *c.rx);
    if (c.tx) test::writeFile(lo / "statistics/tx_bytes", *c.tx);
    if (c.alias) test::writeFile(lo / "ifalias", *c.alias);
    auto net = linuxNet(root.path());
    auto got = net->ifCounters(::if_nametoindex("lo"));
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_EQ(got.in, c.want.in);
    EXPECT_EQ(got.out, c.want.out);
    auto list = net->adapterList();
    ASSERT_TRUE(list);
    bool seen = false;
    for (const auto& a : *list) {
      if (a.name != "lo") continue;
      seen = true;
      EXPECT_EQ(a.desc, c.desc);
    }
    EXPECT_TRUE(seen);
  }
}

// The raw socket needs CAP_NET_RAW; the tests run as root wherever the raw path is
// checked, and the unprivileged ping socket is checked in the namespace test, where
// its group range can be set without touching the host.
TEST(MonitorSystemLinux, RawEchoToLoopback) {
  int probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) GTEST_SKIP() << "no raw sockets for this user (CAP_NET_RAW)";
  ::close(probe);
  auto r = icmpEcho({127, 0, 0, 1}, SOCK_RAW);
  EXPECT_TRUE(r.opened);
  ASSERT_TRUE(r.rtt);
  EXPECT_GT(*r.rtt, 0);
}

#endif

}  // namespace
}  // namespace orva::vpn
