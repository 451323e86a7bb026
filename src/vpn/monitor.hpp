// The portable half of the once-a-second monitor: choosing the tunnel adapter, the host
// part of the server, the echo's rules, and the ticker that drives Manager::tick.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "vpn/netprobe.hpp"

namespace orva::vpn {

// The round trip reported for a reply that took "0 ms".
inline constexpr double kZeroRoundTripMs = 0.4;

// Looks for the words, in order, in each adapter's "name desc" in lower case: the
// interface name, then "openconnect", then "wintun". The first adapter with an IPv4
// address that holds the current word wins, so an earlier word beats an adapter that
// comes earlier in the system's list. A list that could not be read finds nothing.
TunnelInfo tunnelInfo(const Result<std::vector<Adapter>>& adapters, std::string_view name);

// The host of "host:port" or "[host]:port"; text that cannot be split that way is
// returned as it is, white space at the ends removed.
std::string hostOnly(std::string_view server);

// A strict dotted quad: four decimal numbers 0..255, one to three digits, no leading zeros.
std::optional<IPv4> parseIPv4(std::string_view s);
std::string formatIPv4(const IPv4& a);

// hostOnly, then an IPv4 address for the host (a literal as it is, a name through the
// resolver; an IPv6 literal is never pinged), then one echo. Milliseconds; 0 means no
// measurement.
double pingHost(NetSystem& sys, const std::string& server);

// What the ticker needs of time, so it can run on a scripted clock.
class TickClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TickClock() = default;
  virtual time_point now() = 0;
  virtual void sleepUntil(time_point t) = 0;
};

// The steady clock and a real sleep.
TickClock& steadyTickClock();

// Calls onTick once every period, counted from the start, until it returns false.
// Ticks that fall due while onTick runs are not queued: one of them is handled as soon as
// onTick returns and the rest are dropped; the next one after that is the next multiple
// of the period.
void runTicker(TickClock& clock, std::chrono::nanoseconds period, const std::function<bool()>& onTick);

}  // namespace orva::vpn
