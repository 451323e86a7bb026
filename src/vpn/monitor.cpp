#include "vpn/monitor.hpp"

#include <algorithm>
#include <thread>

#include "common/utf8.hpp"

namespace orva::vpn {

namespace {

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return s;
}

// Splits "host:port" and "[host]:port" the usual way (the port may be empty). Nothing
// when the text has no port, too many colons, or brackets out of place.
std::optional<std::string_view> splitHost(std::string_view hp) {
  auto i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;  // no port
  std::string_view host;
  std::size_t j = 0, k = 0;  // no '[' may follow j, no ']' may follow k
  if (!hp.empty() && hp[0] == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;  // no closing bracket
    if (end + 1 != i) return std::nullopt;  // "]" must sit right before the last colon
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // too many colons
  }
  if (hp.find('[', j) != std::string_view::npos) return std::nullopt;
  if (hp.find(']', k) != std::string_view::npos) return std::nullopt;
  return host;
}

}  // namespace

TunnelInfo tunnelInfo(const Result<std::vector<Adapter>>& adapters, std::string_view name) {
  if (!adapters) return {};
  const std::string words[] = {lower(std::string(name)), "openconnect", "wintun"};
  std::vector<std::string> haystacks;
  haystacks.reserve(adapters->size());
  for (const auto& a : *adapters) haystacks.push_back(lower(a.name + " " + a.desc));
  for (const auto& word : words) {
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      const auto& a = (*adapters)[i];
      if (!a.ip.empty() && haystacks[i].find(word) != std::string::npos) return {a.ifIndex, a.ip, true};
    }
  }
  return {};
}

std::string hostOnly(std::string_view server) {
  auto s = utf8::trimSpace(server);
  if (s.empty()) return {};
  if (auto host = splitHost(s)) return std::string(*host);
  return std::string(s);
}

std::optional<IPv4> parseIPv4(std::string_view s) {
  IPv4 out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    const std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && s[first] == '0') return std::nullopt;  // no leading zeros
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

std::string formatIPv4(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

double pingHost(NetSystem& sys, const std::string& server) {
  std::string host = hostOnly(server);
  if (host.empty()) return 0;
  std::optional<IPv4> addr = parseIPv4(host);
  if (!addr) {
    // Only IPv4 is measured: an IPv6 literal (the only host text with a colon left after
    // hostOnly) has no IPv4 address to resolve to.
    if (host.find(':') != std::string::npos) return 0;
    addr = sys.resolveIPv4(host);
    if (!addr) return 0;
  }
  auto rtt = sys.echo(*addr);
  if (!rtt) return 0;
  // A reply faster than the clock can tell still proves the gateway answers.
  return *rtt <= 0 ? kZeroRoundTripMs : *rtt;
}

TunnelInfo SystemProbe::tunnelInfo(std::string_view name) { return vpn::tunnelInfo(sys_->adapterList(), name); }

Counters SystemProbe::ifCounters(std::uint32_t index) { return sys_->ifCounters(index); }

double SystemProbe::pingHost(const std::string& server) { return vpn::pingHost(*sys_, server); }

namespace {

class SteadyTickClock final : public TickClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleepUntil(time_point t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

TickClock& steadyTickClock() {
  static SteadyTickClock clock;
  return clock;
}

void runTicker(TickClock& clock, std::chrono::nanoseconds period, const std::function<bool()>& onTick) {
  const auto start = clock.now();
  std::int64_t next = 1;  // the number of the next tick to fall due, counted from 1
  bool pending = false;   // a tick fell due while the last one was handled
  for (;;) {
    if (!pending) {
      clock.sleepUntil(start + next * period);
      ++next;
    }
    if (!onTick()) return;
    // Ticks due by now; the one that is waiting is handled at once, any others are lost.
    std::int64_t due = (clock.now() - start) / period;
    pending = due >= next;
    if (pending) next = due + 1;
  }
}

}  // namespace orva::vpn
