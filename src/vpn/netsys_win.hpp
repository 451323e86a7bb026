// The Windows facilities under the monitor's probe. Everything comes from "iphlpapi.dll",
// which is loaded from the system folder only and never linked at build time.
#pragma once
#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vpn/netprobe.hpp"

namespace orva::vpn {

// A system library and its procedures, each found on its first use. A library or a
// procedure that cannot be had is tried again at the next use.
class SystemLibrary {
 public:
  explicit SystemLibrary(std::wstring dll) : dll_(std::move(dll)) {}
  ~SystemLibrary();
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The procedure of that name, or null.
  template <class Fn>
  Fn get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(find(name)));
  }

 private:
  FARPROC find(const char* name);

  std::wstring dll_;
  std::mutex mu_;
  HMODULE module_ = nullptr;
  std::map<std::string, FARPROC, std::less<>> procs_;
};

// The facilities: adapters and counters in netinfo_win.cpp, resolution and the echo in
// ping_win.cpp.
class WinNet final : public NetSystem {
 public:
  explicit WinNet(std::wstring dll) : lib_(std::move(dll)) {}
  Result<std::vector<Adapter>> adapterList() override;
  Counters ifCounters(std::uint32_t index) override;
  std::optional<IPv4> resolveIPv4(const std::string& name) override;
  std::optional<double> echo(const IPv4& addr) override;

 private:
  SystemLibrary lib_;
};

// The facilities over a library of the given name, looked for in the system folder. A
// library or procedure that cannot be loaded makes the facility that needs it report
// nothing: no adapters (an error), no counter sample, no echo reply. A tick then goes on
// with what it has, so the address openconnect printed still moves the state to
// "connected"; only the rates and the latency stay empty.
std::shared_ptr<NetSystem> windowsNet(std::wstring dll = L"iphlpapi.dll");

}  // namespace orva::vpn

#endif
