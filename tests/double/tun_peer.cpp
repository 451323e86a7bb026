// The far end of a tun device for the monitor's tests: attaches to an existing tun
// device and answers ICMP echo requests addressed to one IPv4 address, like a gateway
// on the other side of a tunnel would. Every other packet is read and dropped.
//
//   tun-peer DEVICE ANSWER_ADDRESS READY_FILE
//
// READY_FILE is created once the device is attached. Runs until it is killed.
// A Linux program: it is built with the machine's own compiler also for the Windows
// build, whose tests run under Wine on the same machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::uint16_t checksum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tun-peer DEVICE ANSWER_ADDRESS READY_FILE\n");
    return 2;
  }
  in_addr answer{};
  if (inet_pton(AF_INET, argv[2], &answer) != 1) {
    std::fprintf(stderr, "tun-peer: not an IPv4 address: %s\n", argv[2]);
    return 2;
  }
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror("tun-peer: /dev/net/tun");
    return 1;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", argv[1]);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    std::perror("tun-peer: TUNSETIFF");
    return 1;
  }
  if (FILE* f = std::fopen(argv[3], "w")) std::fclose(f);

  unsigned char pkt[65536];
  for (;;) {
    ssize_t n = read(fd, pkt, sizeof pkt);
    if (n < 0) {
      std::perror("tun-peer: read");
      return 1;
    }
    auto len = static_cast<std::size_t>(n);
    if (len < 20 || (pkt[0] >> 4) != 4) continue;
    std::size_t ihl = static_cast<std::size_t>(pkt[0] & 0x0F) * 4;
    std::size_t total = static_cast<std::size_t>(pkt[2] << 8 | pkt[3]);
    if (ihl < 20 || total > len || total < ihl + 8) continue;
    if (pkt[9] != 1 /* ICMP */ || std::memcmp(pkt + 16, &answer, 4) != 0) continue;
    unsigned char* icmp = pkt + ihl;
    if (icmp[0] != 8 /* echo request */) continue;

    // The reply: addresses swapped, type 0, fresh checksums; identifier, sequence and
    // data as they came.
    unsigned char src[4];
    std::memcpy(src, pkt + 12, 4);
    std::memcpy(pkt + 12, pkt + 16, 4);
    std::memcpy(pkt + 16, src, 4);
    pkt[8] = 64;  // TTL
    put16(pkt + 10, 0);
    put16(pkt + 10, checksum(pkt, ihl));
    icmp[0] = 0;
    put16(icmp + 2, 0);
    put16(icmp + 2, checksum(icmp, total - ihl));
    if (write(fd, pkt, total) < 0) {
      std::perror("tun-peer: write");
      return 1;
    }
  }
}
