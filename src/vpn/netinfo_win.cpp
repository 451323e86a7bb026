// Adapters and octet counters on Windows, through the IP Helper.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "common/win.hpp"
#include "vpn/monitor.hpp"
#include "vpn/netsys_win.hpp"

namespace orva::vpn {

// The module is released only when find managed to load it.
SystemLibrary::~SystemLibrary() {
  if (module_) ::FreeLibrary(module_);
}

// Under mu_: a cached procedure is returned at once; otherwise the library is loaded on first
// need. A failed load or lookup is not cached, so the next call tries again.
FARPROC SystemLibrary::find(const char* name) {
  std::lock_guard lock(mu_);
  if (auto it = procs_.find(name); it != procs_.end()) return it->second;
  if (!module_) {
    // The system folder only: never the program's folder or the search path.
    module_ = ::LoadLibraryExW(dll_.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_) return nullptr;
  }
  FARPROC p = ::GetProcAddress(module_, name);
  if (p) procs_.emplace(name, p);
  return p;
}

namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
using GetIfEntryFn = DWORD(WINAPI*)(PMIB_IFROW);

constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
static_assert(kAdapterFlags == 0x0E);

// The first IPv4 address of an adapter's unicast list, dotted decimal; empty when none.
std::string firstIPv4(const IP_ADAPTER_UNICAST_ADDRESS* entry) {
  for (; entry; entry = entry->Next) {
    const SOCKADDR* sa = entry->Address.lpSockaddr;
    if (!sa || sa->sa_family != AF_INET) continue;
    IPv4 v;
    std::memcpy(v.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return formatIPv4(v);
  }
  return {};
}

// A null pointer becomes an empty string instead of reaching the conversion.
std::string text(const wchar_t* w) { return w ? win::narrow(w) : std::string(); }

}  // namespace

Result<std::vector<Adapter>> WinNet::adapterList() {
  auto gaa = lib_.get<GetAdaptersAddressesFn>("GetAdaptersAddresses");
  if (!gaa) return fail("listing adapters: the IP Helper library is not available");
  ULONG size = 0;
  // With no buffer, the call reports the size it needs, normally with ERROR_BUFFER_OVERFLOW.
  ULONG rc = gaa(AF_INET, kAdapterFlags, nullptr, nullptr, &size);
  if (rc != ERROR_BUFFER_OVERFLOW && rc != NO_ERROR) return fail("listing adapters: " + win::errorText(rc));
  if (size == 0) return std::vector<Adapter>{};
  // One try with the size asked for; a list that grew meanwhile fails this time.
  std::vector<std::uint64_t> buf((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  rc = gaa(AF_INET, kAdapterFlags, nullptr, first, &size);
  if (rc != NO_ERROR) return fail("listing adapters: " + win::errorText(rc));
  std::vector<Adapter> out;
  for (auto* a = first; a; a = a->Next) {
    out.push_back({a->IfIndex, text(a->FriendlyName), text(a->Description), firstIPv4(a->FirstUnicastAddress)});
  }
  return out;
}

Counters WinNet::ifCounters(std::uint32_t index) {
  auto getIfEntry = lib_.get<GetIfEntryFn>("GetIfEntry");
  if (!getIfEntry) return {};
  MIB_IFROW row{};
  row.dwIndex = index;
  if (getIfEntry(&row) != NO_ERROR) return {};
  // MIB_IFROW's octet counters are 32-bit, which is the modulo-2^32 form that Counters carries.
  return {row.dwInOctets, row.dwOutOctets, true};
}

std::shared_ptr<NetSystem> windowsNet(std::wstring dll) { return std::make_shared<WinNet>(std::move(dll)); }

std::shared_ptr<NetSystem> systemNet() { return windowsNet(); }

}  // namespace orva::vpn
