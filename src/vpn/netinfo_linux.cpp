// Adapters and octet counters on Linux: the interface list and IPv4 addresses come from
// rtnetlink, the alias and the counters from sysfs.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "vpn/monitor.hpp"
#include "vpn/netsys_linux.hpp"

namespace orva::vpn {

namespace {

// Owns one descriptor and closes it on destruction when it is not negative; copies are deleted so
// only one owner closes it, which lets netlinkDump return from any of its error paths without
// leaking the socket.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Callers pass either errno or the negated netlink error code, so both kinds of failure read
// alike.
Error sysError(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

// Sends one dump request and hands every answer message to onMessage.
Status netlinkDump(std::uint16_t type, const void* body, std::size_t bodyLen,
                   const std::function<void(const nlmsghdr&)>& onMessage) {
  // SOCK_CLOEXEC keeps the socket out of any program this process later starts with exec.
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return fail(sysError("opening a netlink socket", errno));

  // The counter is atomic so dumps running on different threads get different sequence numbers;
  // answers carrying any other number are skipped in the loop below.
  static std::atomic<std::uint32_t> seqCounter{1};
  const std::uint32_t seq = seqCounter++;
  // Room for the header and a body of at most 64 bytes; ifinfomsg and ifaddrmsg, the two bodies
  // sent here, both fit.
  alignas(nlmsghdr) char req[NLMSG_SPACE(64)] = {};
  auto* h = reinterpret_cast<nlmsghdr*>(req);
  h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLen));
  h->nlmsg_type = type;
  h->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  h->nlmsg_seq = seq;
  std::memcpy(NLMSG_DATA(h), body, bodyLen);

  // A zeroed address with nl_pid 0 names the kernel as the receiver.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), req, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(sysError("asking for the interface list", errno));
  }

  // A dump usually arrives over several reads, each holding whole messages; the buffer is static
  // and thread_local, so each thread reuses its own 64 KiB instead of putting it on the stack.
  alignas(nlmsghdr) static thread_local char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("reading the interface list", errno));
    }
    if (n == 0) return fail("reading the interface list: the answer ended early");
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* m = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
      if (m->nlmsg_seq != seq) continue;
      // NLMSG_DONE ends the dump with success; every message before it has already gone to
      // onMessage.
      if (m->nlmsg_type == NLMSG_DONE) return {};
      if (m->nlmsg_type == NLMSG_ERROR) {
        auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
        // The kernel stores a negative errno in nlmsgerr, hence the sign change before strerror.
        return fail(sysError("reading the interface list", -e->error));
      }
      onMessage(*m);
    }
  }
}

// A missing, unreadable or empty file all give an empty string, so callers cannot tell these cases
// apart.
std::string readFirstLine(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string line;
  if (!f || !std::getline(f, line)) return {};
  return line;
}

// getline has already dropped the newline; from_chars needs at least one leading digit, so "" and
// "abc" give nothing, and "123x" gives 123.
std::optional<std::uint64_t> readCounter(const std::filesystem::path& p) {
  std::string text = readFirstLine(p);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

class LinuxNet final : public NetSystem {
 public:
  explicit LinuxNet(std::filesystem::path sysfs) : sysfs_(std::move(sysfs)) {}

  // Two dumps in order: links first, filling byIndex, then IPv4 addresses attached by index. An
  // address whose interface was not in the link dump is dropped, and the map yields adapters in
  // ascending index order.
  Result<std::vector<Adapter>> adapterList() override {
    std::map<std::uint32_t, Adapter> byIndex;  // interface-index order
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    auto linksRead = netlinkDump(RTM_GETLINK, &link, sizeof link, [&](const nlmsghdr& m) {
      // Messages too short to hold an ifinfomsg are ignored rather than read past their end.
      if (m.nlmsg_type != RTM_NEWLINK || m.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
      auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&m));
      Adapter a;
      a.ifIndex = static_cast<std::uint32_t>(info->ifi_index);
      int len = static_cast<int>(IFLA_PAYLOAD(&m));
      for (auto* at = IFLA_RTA(info); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
        if (at->rta_type == IFLA_IFNAME) {
          // strnlen bounds the name by the attribute's payload, so a name without a terminating
          // zero is still read safely.
          a.name.assign(static_cast<const char*>(RTA_DATA(at)), ::strnlen(static_cast<const char*>(RTA_DATA(at)),
                                                                             RTA_PAYLOAD(at)));
        }
      }
      // Links that reported no name are left out and so cannot receive an address.
      if (!a.name.empty()) byIndex[a.ifIndex] = std::move(a);
    });
    if (!linksRead) return std::unexpected(linksRead.error());

    ifaddrmsg addr{};
    addr.ifa_family = AF_INET;
    auto addrsRead = netlinkDump(RTM_GETADDR, &addr, sizeof addr, [&](const nlmsghdr& m) {
      if (m.nlmsg_type != RTM_NEWADDR || m.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
      auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&m));
      if (info->ifa_family != AF_INET) return;
      auto it = byIndex.find(info->ifa_index);
      if (it == byIndex.end() || !it->second.ip.empty()) return;  // the first address only
      // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
      // point-to-point link, and the same as IFA_LOCAL elsewhere.
      std::optional<IPv4> local, address;
      int len = static_cast<int>(IFA_PAYLOAD(&m));
      for (auto* at = IFA_RTA(info); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
        if (RTA_PAYLOAD(at) != 4) continue;
        IPv4 v;
        std::memcpy(v.data(), RTA_DATA(at), 4);
        if (at->rta_type == IFA_LOCAL) local = v;
        if (at->rta_type == IFA_ADDRESS) address = v;
      }
      // The local address wins; the peer's address is used only when IFA_LOCAL was absent.
      if (auto v = local ? local : address) it->second.ip = formatIPv4(*v);
    });
    if (!addrsRead) return std::unexpected(addrsRead.error());

    std::vector<Adapter> out;
    out.reserve(byIndex.size());
    for (auto& [index, a] : byIndex) {
      // Read after both dumps; an interface with no alias file gets an empty description.
      a.desc = readFirstLine(sysfs_ / "class/net" / a.name / "ifalias");
      out.push_back(std::move(a));
    }
    return out;
  }

  Counters ifCounters(std::uint32_t index) override {
    char name[IF_NAMESIZE] = {};
    // Index 0, or an index the kernel no longer knows, gives a sample with ok false.
    if (index == 0 || ::if_indextoname(index, name) == nullptr) return {};
    auto stats = sysfs_ / "class/net" / name / "statistics";
    auto rx = readCounter(stats / "rx_bytes");
    auto tx = readCounter(stats / "tx_bytes");
    if (!rx || !tx) return {};
    // Taken modulo 2^32 like the 32-bit counters elsewhere, so the monitor's unsigned
    // 32-bit differences apply unchanged.
    return {static_cast<std::uint32_t>(*rx), static_cast<std::uint32_t>(*tx), true};
  }

  std::optional<IPv4> resolveIPv4(const std::string& name) override { return resolveIPv4Name(name); }

  // A ping socket that opened settles the result, even with no reply; the raw socket is tried only
  // when the ping socket could not be had.
  std::optional<double> echo(const IPv4& addr) override {
    // An unprivileged ping socket first; a raw socket when that one is not permitted.
    auto dgram = icmpEcho(addr, SOCK_DGRAM);
    if (dgram.opened) return dgram.rtt;
    return icmpEcho(addr, SOCK_RAW).rtt;
  }

 private:
  std::filesystem::path sysfs_;
};

}  // namespace

std::shared_ptr<NetSystem> linuxNet(std::filesystem::path sysfsRoot) {
  return std::make_shared<LinuxNet>(std::move(sysfsRoot));
}

// The system's own sysfs, "/sys".
std::shared_ptr<NetSystem> systemNet() { return linuxNet(); }

}  // namespace orva::vpn
