// Latency on Windows: one ICMP echo through the IP Helper, after an IPv4-only lookup.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>
#include <mutex>

#include "common/win.hpp"
#include "vpn/netsys_win.hpp"

namespace orva::vpn {

namespace {

using IcmpCreateFileFn = HANDLE(WINAPI*)();
using IcmpSendEchoFn = DWORD(WINAPI*)(HANDLE, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD);
using IcmpCloseHandleFn = BOOL(WINAPI*)(HANDLE);

constexpr DWORD kReplySize = 96;

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The resolver needs Winsock started; it stays started for the life of the process.
bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

std::optional<IPv4> WinNet::resolveIPv4(const std::string& name) {
  if (!winsockReady()) return std::nullopt;
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  ADDRINFOW* res = nullptr;
  std::wstring wname = win::wide(name);
  if (::GetAddrInfoW(wname.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<IPv4> out;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    IPv4 v;
    std::memcpy(v.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    out = v;
    break;
  }
  ::FreeAddrInfoW(res);
  return out;
}

std::optional<double> WinNet::echo(const IPv4& addr) {
  auto create = lib_.get<IcmpCreateFileFn>("IcmpCreateFile");
  auto send = lib_.get<IcmpSendEchoFn>("IcmpSendEcho");
  auto close = lib_.get<IcmpCloseHandleFn>("IcmpCloseHandle");
  // Without a way to close the handle, none is opened.
  if (!create || !send || !close) return std::nullopt;

  HANDLE h = create();
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::nullopt;
  struct Closer {
    IcmpCloseHandleFn close;
    HANDLE h;
    ~Closer() { close(h); }  // its result is of no use here
  } closer{close, h};

  IPAddr dest;  // network order, as the address bytes stand
  std::memcpy(&dest, addr.data(), 4);
  char payload[kEchoPayload.size()];
  std::memcpy(payload, kEchoPayload.data(), sizeof payload);
  alignas(8) unsigned char reply[kReplySize] = {};

  DWORD n = send(h, dest, payload, static_cast<WORD>(sizeof payload), nullptr, reply, kReplySize, kEchoTimeoutMs);
  if (n == 0) return std::nullopt;
  // The first ICMP_ECHO_REPLY: address at 0, status at 4, round trip in ms at 8.
  if (le32(reply + 4) != 0) return std::nullopt;  // anything but IP_SUCCESS
  return static_cast<double>(le32(reply + 8));
}

}  // namespace orva::vpn
