// Latency on Linux: one ICMP echo over a ping socket or a raw socket, timed on the
// monotonic clock.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vpn/netsys_linux.hpp"

namespace orva::vpn {

namespace {

constexpr std::size_t kHeader = 8;  // type, code, checksum, identifier, sequence
constexpr std::size_t kRequestSize = kHeader + kEchoPayload.size();

// Internet checksum: adds the buffer as big-endian 16-bit words, counts an odd last byte as a high
// byte, folds the carries back in and complements the sum. It must run while the checksum field
// itself is zero.
std::uint16_t checksum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Owns one descriptor and closes it when destroyed; a negative value, as from a failed socket(),
// is never closed.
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

// Other means ignore the message and keep waiting; Reply is the answer to this request; Failed is
// an ICMP error quoting this request.
enum class Verdict { Other, Reply, Failed };

// Looks at one ICMP message (header first). A ping socket has the kernel put its own
// identifier in and match replies by it, so only a raw socket compares identifiers.
Verdict judge(const unsigned char* icmp, std::size_t n, bool raw, std::uint16_t id, std::uint16_t seq) {
  if (n < kHeader) return Verdict::Other;
  const unsigned type = icmp[0];
  if (type == ICMP_ECHOREPLY) {
    // A reply counts only with code 0 and this sequence number, and on a raw socket also this
    // identifier.
    if (icmp[1] != 0 || be16(icmp + 6) != seq || (raw && be16(icmp + 4) != id)) return Verdict::Other;
    // The payload must come back whole and unchanged.
    if (n < kRequestSize || std::memcmp(icmp + kHeader, kEchoPayload.data(), kEchoPayload.size()) != 0) {
      return Verdict::Other;
    }
    return Verdict::Reply;
  }
  if (raw && (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED)) {
    // The error quotes our request's IP header and its first eight bytes.
    const unsigned char* quoted = icmp + kHeader;
    std::size_t left = n - kHeader;
    if (left < 20) return Verdict::Other;
    // The IHL field counts 32-bit words, so 5 gives 20 bytes; the quoted request's eight header
    // bytes must follow it.
    std::size_t ihl = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
    if (ihl < 20 || left < ihl + kHeader) return Verdict::Other;
    const unsigned char* req = quoted + ihl;
    if (req[0] == ICMP_ECHO && be16(req + 4) == id && be16(req + 6) == seq) return Verdict::Failed;
  }
  return Verdict::Other;
}

}  // namespace

// Returns a default outcome when the socket cannot be opened. Otherwise opened is set, and rtt is
// filled in only for a matching reply; a send failure, timeout, read error or ICMP error returns
// without it.
EchoOutcome icmpEcho(const IPv4& addr, int socketType) {
  const bool raw = socketType == SOCK_RAW;
  Fd fd(::socket(AF_INET, socketType | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd.get() < 0) return {};
  EchoOutcome out;
  out.opened = true;

  // Shared by every call and thread, seeded from the pid, and wraps after 65535.
  static std::atomic<std::uint16_t> seqCounter{static_cast<std::uint16_t>(::getpid())};
  const std::uint16_t seq = seqCounter++;
  // Truncated to 16 bits; judge compares it only on raw sockets.
  const std::uint16_t id = static_cast<std::uint16_t>(::getpid() * 7919u);

  unsigned char req[kRequestSize] = {};
  req[0] = ICMP_ECHO;
  req[4] = static_cast<unsigned char>(id >> 8);
  req[5] = static_cast<unsigned char>(id);
  req[6] = static_cast<unsigned char>(seq >> 8);
  req[7] = static_cast<unsigned char>(seq);
  std::memcpy(req + kHeader, kEchoPayload.data(), kEchoPayload.size());
  // Computed before bytes 2 and 3 are written, while they are still zero from the initializer.
  std::uint16_t sum = checksum(req, sizeof req);
  req[2] = static_cast<unsigned char>(sum >> 8);
  req[3] = static_cast<unsigned char>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, addr.data(), 4);

  using clock = std::chrono::steady_clock;
  // Taken before sendto, so the round trip includes the send.
  const auto sent = clock::now();
  if (::sendto(fd.get(), req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return out;
  const auto deadline = sent + std::chrono::milliseconds(kEchoTimeoutMs);

  unsigned char buf[1500];
  for (;;) {
    auto now = clock::now();
    if (now >= deadline) return out;
    // Rounded up so that, say, 0.3 ms left waits 1 ms instead of 0, which would only spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return out;

    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // Non-blocking, so a wakeup with nothing to read ends in EAGAIN and a new poll, never a block
    // past the deadline.
    ssize_t n = ::recvfrom(fd.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Stamped before any parsing, so checking the message adds nothing to the measured time.
    const auto arrived = clock::now();
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return out;  // an ICMP error reported on a ping socket, or a failed read
    }
    if (std::memcmp(&from.sin_addr, addr.data(), 4) != 0 && raw) continue;  // not from the host asked

    const unsigned char* icmp = buf;
    auto len = static_cast<std::size_t>(n);
    if (raw) {  // a raw socket delivers the IP header too
      if (len < 20) continue;
      // Strips the IP header, whose length comes from its IHL field, so judge sees the ICMP
      // message first.
      std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0F) * 4;
      if (ihl < 20 || len < ihl) continue;
      icmp += ihl;
      len -= ihl;
    }
    switch (judge(icmp, len, raw, id, seq)) {
      case Verdict::Reply:
        out.rtt = std::chrono::duration<double, std::milli>(arrived - sent).count();
        return out;
      case Verdict::Failed:
        return out;
      case Verdict::Other:
        break;
    }
  }
}

// Gives the first IPv4 address the resolver returns, or nothing when the lookup fails or yields
// none.
std::optional<IPv4> resolveIPv4Name(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
  std::optional<IPv4> out;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    // Skips any entry too short to hold a sockaddr_in.
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    IPv4 v;
    std::memcpy(v.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    out = v;
    break;
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace orva::vpn
