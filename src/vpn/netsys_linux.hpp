// The Linux facilities under the monitor's probe, with the seams the tests use.
#pragma once
#ifndef _WIN32

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vpn/netprobe.hpp"

namespace orva::vpn {

// Adapters from rtnetlink in interface-index order, each with the alias and octet
// counters read under sysfsRoot ("/sys" for the system's). sysfs shows the interfaces of
// the network namespace it was mounted for, so the process must see a sysfs of its own
// namespace (as "ip netns exec" arranges).
std::shared_ptr<NetSystem> linuxNet(std::filesystem::path sysfsRoot = "/sys");

// One ICMP echo over a socket of the given type: SOCK_DGRAM (an unprivileged ping socket,
// allowed by net.ipv4.ping_group_range) or SOCK_RAW (needs CAP_NET_RAW).
struct EchoOutcome {
  bool opened = false;         // the socket could be had
  std::optional<double> rtt;   // milliseconds on the monotonic clock; nothing without a good reply
};
EchoOutcome icmpEcho(const IPv4& addr, int socketType);

// The first IPv4 address getaddrinfo gives for a name.
std::optional<IPv4> resolveIPv4Name(const std::string& name);

}  // namespace orva::vpn

#endif
