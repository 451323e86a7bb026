// What the once-a-second monitor asks of the system: the tunnel adapter, its octet
// counters and the round trip to the gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace orva::vpn
