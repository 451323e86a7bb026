// The monitor on a real tunnel device. This program runs only inside the network
// namespace that tests/vpn/netns_run.sh prepares (natively, or under a Wine started in
// that namespace): a tun device "orvavpn" with 10.77.0.2/24 whose far end answers echo
// requests for 10.77.0.1 only, and, earlier in the interface order, a second tun device
// "corpnet0" with 10.88.0.2/24 and the alias "Wintun Userspace Tunnel".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "support/test_support.hpp"
#include "vpn/manager.hpp"
#include "vpn/monitor.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "vpn/netsys_linux.hpp"
#endif

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;
using test::eventually;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The namespace's layout, as the script describes it.
struct Layout {
  std::string device = env("ORVA_NETNS_DEVICE");    // the tun device
  std::string address = env("ORVA_NETNS_ADDRESS");  // its address
  std::string gateway = env("ORVA_NETNS_GATEWAY");  // answers echoes through the tun
  std::string silent = env("ORVA_NETNS_SILENT");    // routed into the tun, never answers
  std::string other = env("ORVA_NETNS_OTHER");      // the second device
  std::string otherAddress = env("ORVA_NETNS_OTHER_ADDRESS");
  std::string otherAlias = env("ORVA_NETNS_OTHER_ALIAS");
  bool complete() const { return !device.empty() && !address.empty() && !gateway.empty() && !silent.empty(); }
};

class MonitorNetns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net.complete()) << "run this program through tests/vpn/netns_run.sh";
#ifdef _WIN32
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
#endif
  }
  void TearDown() override {
    for (auto& m : managers) {
      (void)m->Disconnect();
      m->waitIdle(10s);
    }
#ifdef _WIN32
    ::WSACleanup();
#endif
  }

  // UDP datagrams of `size` bytes of payload to a silent address: they leave through the
  // tunnel (28 bytes of headers each) and nothing comes back.
  void sendUdp(int count, std::size_t size) {
    auto to = parseIPv4(net.silent);
    ASSERT_TRUE(to);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9);
    std::memcpy(&sa.sin_addr, to->data(), 4);
    std::string payload(size, 'x');
#ifdef _WIN32
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(::sendto(s, payload.data(), static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                static_cast<int>(size));
    }
    ::closesocket(s);
#else
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(::sendto(s, payload.data(), size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                static_cast<ssize_t>(size));
    }
    ::close(s);
#endif
  }

  std::shared_ptr<Manager> make(bool monitor) {
    auto deps = systemDeps();  // the real probe
    deps.startMonitor = monitor;
    deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
    auto m = Manager::New(std::move(deps));
    managers.push_back(m);
    return m;
  }

  void stand_in(const std::string& script) {
    std::filesystem::create_directories(dir.path() / "rec");
    test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
    test::setEnv("ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string());
    test::writeFile(dir.path() / "script", script);
  }

  Layout net;
  test::TempDir dir;
  std::vector<std::shared_ptr<Manager>> managers;
};

TEST_F(MonitorNetns, TheTunnelDeviceIsListedAndChosen) {
  auto sys = systemNet();
  auto list = sys->adapterList();
  ASSERT_TRUE(list) << list.error().message();
  int tunAt = -1, otherAt = -1;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& a = (*list)[i];
    std::printf("adapter %u name=\"%s\" desc=\"%s\" ip=%s\n", a.ifIndex, a.name.c_str(), a.desc.c_str(),
                a.ip.c_str());
    if (a.name == net.device) tunAt = static_cast<int>(i);
    if (a.name == net.other) otherAt = static_cast<int>(i);
  }
  ASSERT_GE(tunAt, 0);
  ASSERT_GE(otherAt, 0);
  const auto& tunnel = (*list)[static_cast<std::size_t>(tunAt)];
  const auto& other = (*list)[static_cast<std::size_t>(otherAt)];
  EXPECT_EQ(tunnel.ip, net.address);
  EXPECT_EQ(other.ip, net.otherAddress);
  EXPECT_LT(otherAt, tunAt) << "the second device was made first";
#ifdef _WIN32
  EXPECT_EQ(tunnel.desc, net.device);  // Wine describes an interface by its name
#else
  EXPECT_EQ(tunnel.desc, "");
  EXPECT_EQ(other.desc, net.otherAlias);
#endif

  // The interface name wins over the earlier adapter whose description says Wintun.
  SystemProbe probe(sys);
  auto info = probe.tunnelInfo("orvavpn");
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.index, tunnel.ifIndex);
  EXPECT_EQ(info.ip, net.address);
}

// Exact numbers, one tick at a time: 128-byte datagrams only go out, and each echo is
// 44 bytes each way (20 of IP, 8 of ICMP, 16 of payload).
TEST_F(MonitorNetns, CountersFollowTheTrafficExactly) {
  stand_in("hang\n");
  auto sys = systemNet();
  auto m = make(false);
  ASSERT_TRUE(m->Connect({net.gateway, "alice", "secret", "123456", ""}));

  m->tick();  // the adapter's address: "connected"; the baseline; no echo yet
  auto s = m->Snapshot();
  ASSERT_EQ(s.State, "connected");
  EXPECT_EQ(s.IP, net.address);
  EXPECT_EQ(s.RxBytes, 0u);
  EXPECT_EQ(s.LatencyMs, 0);

  auto info = SystemProbe(sys).tunnelInfo("orvavpn");
  auto before = sys->ifCounters(info.index);
  ASSERT_TRUE(before.ok);
  sendUdp(3, 100);
  ASSERT_TRUE(eventually([&] { return sys->ifCounters(info.index).out - before.out >= 3 * 128; }, 5s));

  m->tick();  // the datagrams; then the first echo to the gateway
  s = m->Snapshot();
  EXPECT_EQ(s.TxBytes, 3u * 128);
  EXPECT_EQ(s.UpBps, 3 * 128 * 8);
  EXPECT_EQ(s.RxBytes, 0u);
  EXPECT_EQ(s.DownBps, 0);
  EXPECT_GT(s.LatencyMs, 0);
  std::printf("latency to the gateway through the tunnel: %.3f ms\n", s.LatencyMs);

  m->tick();  // that echo's request and reply; another echo
  s = m->Snapshot();
  EXPECT_EQ(s.RxBytes, 44u);
  EXPECT_EQ(s.TxBytes, 3u * 128 + 44);
  EXPECT_EQ(s.DownBps, 44 * 8);
  EXPECT_EQ(s.UpBps, 44 * 8);
  EXPECT_GT(s.LatencyMs, 0);
}

// The product as it runs: the manager's own once-a-second monitor, a status taken
// during the run shows the tunnel's address, moving totals and rates, and a latency.
TEST_F(MonitorNetns, LiveMonitorReportsTheTunnel) {
  stand_in("hang\n");
  auto m = make(true);
  ASSERT_TRUE(m->Connect({net.gateway, "alice", "secret", "123456", ""}));
  ASSERT_TRUE(eventually([&] { return m->Snapshot().State == "connected"; }, 10s));
  EXPECT_EQ(m->Snapshot().IP, net.address);
  EXPECT_GT(m->Snapshot().Since, 0);

  // Steady upload beside the monitor's own echoes, for a few seconds.
  std::atomic<bool> stop{false};
  std::thread load([&] {
    while (!stop) {
      sendUdp(10, 1000);
      std::this_thread::sleep_for(50ms);
    }
  });
  bool moving = eventually(
      [&] {
        auto s = m->Snapshot();
        return s.LatencyMs > 0 && s.RxBytes > 0 && s.DownBps > 0 && s.UpBps > 100000 && s.TxBytes > 100000;
      },
      20s);
  auto first = m->Snapshot();
  std::this_thread::sleep_for(2500ms);
  stop = true;
  load.join();
  auto second = m->Snapshot();
  EXPECT_TRUE(moving);
  EXPECT_EQ(second.State, "connected");
  EXPECT_GT(second.TxBytes, first.TxBytes);
  EXPECT_GT(second.RxBytes, first.RxBytes);
  EXPECT_GT(second.Uptime, 0);
  std::printf("status: ip=%s down=%.0f bit/s up=%.0f bit/s rx=%llu B tx=%llu B latency=%.3f ms uptime=%lld s\n",
              second.IP.c_str(), second.DownBps, second.UpBps, static_cast<unsigned long long>(second.RxBytes),
              static_cast<unsigned long long>(second.TxBytes), second.LatencyMs,
              static_cast<long long>(second.Uptime));
}

TEST_F(MonitorNetns, EchoAnswersAndTimesOut) {
  auto sys = systemNet();
  SystemProbe probe(sys);
  EXPECT_GT(probe.pingHost("127.0.0.1"), 0);
  EXPECT_GT(probe.pingHost(net.gateway + ":443"), 0);

  // Nobody answers: nothing after the whole time-out.
  auto silent = parseIPv4(net.silent);
  ASSERT_TRUE(silent);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(sys->echo(*silent));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 15s);
  EXPECT_EQ(probe.pingHost(net.silent), 0);

  // No name service in here: a name gives no address and no echo.
  EXPECT_FALSE(sys->resolveIPv4("gw.invalid"));
  EXPECT_EQ(probe.pingHost("gw.invalid:443"), 0);
}

#ifndef _WIN32

// Both kinds of ICMP socket, with the namespace's own ping group range.
TEST_F(MonitorNetns, PingSocketAndRawSocket) {
  const char* range = "/proc/sys/net/ipv4/ping_group_range";
  struct Case {
    std::string groups;
    bool dgramAllowed;
  };
  const std::vector<Case> cases = {{"1\t0\n", false}, {"0\t2147483647\n", true}};
  auto gateway = parseIPv4(net.gateway);
  ASSERT_TRUE(gateway);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    test::writeFile(range, c.groups);
    auto dgram = icmpEcho(*gateway, SOCK_DGRAM);
    EXPECT_EQ(dgram.opened, c.dgramAllowed);
    EXPECT_EQ(dgram.rtt.has_value(), c.dgramAllowed);
    auto raw = icmpEcho(*gateway, SOCK_RAW);
    EXPECT_TRUE(raw.opened);
    ASSERT_TRUE(raw.rtt);
    EXPECT_GT(*raw.rtt, 0);
    // The facility takes whichever is allowed.
    auto rtt = systemNet()->echo(*gateway);
    ASSERT_TRUE(rtt);
    EXPECT_GT(*rtt, 0);
    EXPECT_LT(*rtt, kEchoTimeoutMs);
  }
}

#endif

}  // namespace
}  // namespace orva::vpn
