// What the once-a-second monitor asks of the system: the tunnel adapter, its octet
// counters and the round trip to the gateway.
//
// Two layers: NetProbe is what the manager's tick calls; NetSystem is the narrow set of
// platform facilities underneath (one implementation per platform), so that everything
// between the two — the adapter search, the host part of the server, the echo's
// resolution rules — is portable and can be driven with scripted answers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orva::vpn {

struct TunnelInfo {
  std::uint32_t index = 0;
  std::string ip;
  bool found = false;
};

struct Counters {
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  bool ok = false;
};

class NetProbe {
 public:
  virtual ~NetProbe() = default;
  virtual TunnelInfo tunnelInfo(std::string_view name) = 0;
  virtual Counters ifCounters(std::uint32_t index) = 0;
  // Milliseconds; 0 means no measurement.
  virtual double pingHost(const std::string& server) = 0;
};

// Finds nothing and measures nothing: the monitor then relies on the address that
// openconnect printed.
class NullProbe final : public NetProbe {
 public:
  TunnelInfo tunnelInfo(std::string_view) override { return {}; }
  Counters ifCounters(std::uint32_t) override { return {}; }
  double pingHost(const std::string&) override { return 0; }
};

// One network adapter as the system lists it.
struct Adapter {
  std::uint32_t ifIndex = 0;  // its IPv4 interface index
  std::string name;           // friendly name (Linux: the interface name)
  std::string desc;           // description (Linux: the interface alias, or empty)
  std::string ip;             // first IPv4 unicast address, dotted decimal; empty when none

  bool operator==(const Adapter&) const = default;
};

// Four address bytes in network order.
using IPv4 = std::array<std::uint8_t, 4>;

// The payload of every echo request: 16 ASCII bytes, no terminating zero.
inline constexpr std::string_view kEchoPayload = "orva-lanestrider";
// How long one echo waits for its reply.
inline constexpr std::uint32_t kEchoTimeoutMs = 2000;

// The platform's facilities under the probe. Each call stands alone: nothing is kept
// from one call to the next besides lazily loaded system libraries.
class NetSystem {
 public:
  virtual ~NetSystem() = default;
  // Every adapter in the system's order.
  virtual Result<std::vector<Adapter>> adapterList() = 0;
  // The received and sent octet counters of an interface, modulo 2^32.
  virtual Counters ifCounters(std::uint32_t index) = 0;
  // The first IPv4 address the system's resolver gives for a name; nothing on failure.
  virtual std::optional<IPv4> resolveIPv4(const std::string& name) = 0;
  // One ICMP echo with kEchoPayload, waiting at most kEchoTimeoutMs; the round trip in
  // milliseconds as measured (which may be exactly 0), or nothing when no good reply came.
  virtual std::optional<double> echo(const IPv4& addr) = 0;
};

// This platform's facilities (netinfo_*.cpp, ping_*.cpp).
std::shared_ptr<NetSystem> systemNet();

// The monitor's probe over a NetSystem; the logic lives in monitor.cpp.
class SystemProbe final : public NetProbe {
 public:
  explicit SystemProbe(std::shared_ptr<NetSystem> sys) : sys_(std::move(sys)) {}
  TunnelInfo tunnelInfo(std::string_view name) override;
  Counters ifCounters(std::uint32_t index) override;
  double pingHost(const std::string& server) override;

 private:
  std::shared_ptr<NetSystem> sys_;
};

}  // namespace orva::vpn
