// Windows: installing registers this executable as the service "orva-vpn" and starts
// it, replacing any service of that name; removing stops and deletes it.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "common/win.hpp"
#include "service/service.hpp"
#include "vpn/args.hpp"
#include "vpn/detect.hpp"

namespace orva::service {
namespace {

constexpr wchar_t kName[] = L"orva-vpn";
constexpr wchar_t kDisplayName[] = L"ORVA VPN service";
constexpr wchar_t kDescription[] = L"Runs the ORVA lanestrider VPN tunnel (openconnect) for the desktop client.";

// Closes a service or manager handle when it goes out of scope.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ~ScHandle() { reset(); }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }
  void reset() {
    if (h_) ::CloseServiceHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

// The system's own message: that is what a user without the right to manage services
// sees ("Access is denied.").
std::unexpected<Error> lastError() { return fail(win::errorText(::GetLastError())); }

// A bounded wait for the service to stop: at most 40 looks, 300 ms apart. It never
// fails; a failed query counts as stopped.
void waitStopped(SC_HANDLE svc) {
  for (int i = 0; i < 40; ++i) {
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed)) {
      return;
    }
    if (st.dwCurrentState == SERVICE_STOPPED) return;
    ::Sleep(300);
  }
}

void stopService(SC_HANDLE svc) {
  SERVICE_STATUS st{};
  (void)::ControlService(svc, SERVICE_CONTROL_STOP, &st);
}

// Restart after a crash: 10 s, then 30 s, then 60 s; the count resets after a day.
void setRecovery(SC_HANDLE svc) {
  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, 10 * 1000},
      {SC_ACTION_RESTART, 30 * 1000},
      {SC_ACTION_RESTART, 60 * 1000},
  };
  SERVICE_FAILURE_ACTIONSW fa{};
  fa.dwResetPeriod = 86400;
  fa.lpRebootMsg = nullptr;
  fa.lpCommand = nullptr;
  fa.cActions = 3;
  fa.lpsaActions = actions;
  (void)::ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &fa);
}

}  // namespace

Status Install() {
  auto exe = vpn::executablePath();
  if (!exe) return fail(exe.error());
  std::wstring cmdLine = win::wide(vpn::quoteWindowsArg(*exe) + " service");

  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return lastError();

  // An installed service of the same name is replaced; nothing on this path can fail
  // the install, and creating the new one tells when the old one is still in the way.
  if (ScHandle old(::OpenServiceW(scm.get(), kName, SERVICE_ALL_ACCESS)); old) {
    stopService(old.get());
    waitStopped(old.get());
    (void)::DeleteService(old.get());
    old.reset();
    ::Sleep(1000);
  }

  ScHandle svc(::CreateServiceW(scm.get(), kName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, cmdLine.c_str(), nullptr, nullptr, nullptr,
                                L"LocalSystem", nullptr));
  if (!svc) return lastError();

  // The description belongs to creating the service: without it, the service goes again.
  wchar_t description[sizeof kDescription / sizeof kDescription[0]];
  std::copy(std::begin(kDescription), std::end(kDescription), description);
  SERVICE_DESCRIPTIONW desc{description};
  if (!::ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) {
    auto err = lastError();
    (void)::DeleteService(svc.get());
    return err;
  }

  setRecovery(svc.get());

  if (!::StartServiceW(svc.get(), 0, nullptr)) return lastError();
  return {};
}

Status Uninstall() {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return lastError();
  ScHandle svc(::OpenServiceW(scm.get(), kName, SERVICE_ALL_ACCESS));
  if (!svc) return {};  // nothing to remove
  stopService(svc.get());
  waitStopped(svc.get());
  if (!::DeleteService(svc.get())) return lastError();
  return {};
}

}  // namespace orva::service
