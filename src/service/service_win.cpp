// Windows: the service under the service control manager, and console mode.
//
// The dispatcher's thread runs the control handler; the service thread runs Execute.
// Between them is a queue of requests, and every report goes through one lock, so an
// interrogate carries exactly the status last reported.
#include <windows.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "common/win.hpp"
#include "service/execute.hpp"
#include "service/service.hpp"

namespace orva::service {
namespace {

constexpr wchar_t kName[] = L"orva-vpn";

class Dispatch {
 public:
  void setHandle(SERVICE_STATUS_HANDLE h) {
    std::lock_guard lock(mu_);
    handle_ = h;
  }

  // From the control handler: every control is answered at once and queued.
  void push(DWORD control) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(Request{static_cast<std::uint32_t>(control), last_});
    }
    cv_.notify_one();
  }

  std::optional<Request> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    Request r = queue_.front();
    queue_.pop_front();
    return r;
  }

  void report(const StatusReport& r, DWORD serviceSpecific = 0) {
    std::lock_guard lock(mu_);
    last_ = r;
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = static_cast<DWORD>(r.state);
    s.dwControlsAccepted = r.accepts;
    s.dwWin32ExitCode = r.exitCode;
    s.dwServiceSpecificExitCode = serviceSpecific;
    s.dwCheckPoint = 0;
    s.dwWaitHint = 0;
    ::SetServiceStatus(handle_, &s);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  StatusReport last_;
};

// The dispatcher calls ServiceMain without a context of ours, so the one instance lives
// here. It is never destroyed: the service thread may still be leaving its last report
// when the dispatcher returns and the process ends.
Dispatch* dispatch() {
  static auto* d = new Dispatch;
  return d;
}

DWORD WINAPI handlerEx(DWORD control, DWORD, LPVOID, LPVOID context) {
  static_cast<Dispatch*>(context)->push(control);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Dispatch* d = dispatch();
  SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(kName, handlerEx, d);
  if (!h) return;  // nothing can be reported without the handle
  d->setHandle(h);
  ExitCode ec = Execute(
      systemParts(), [d] { return d->next(); }, [d](const StatusReport& r) { d->report(r); });
  StatusReport stopped{State::Stopped, 0, ec.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : ec.code};
  d->report(stopped, ec.serviceSpecific ? ec.code : 0);
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

}  // namespace

bool IsService() {
  // Started by the service control manager means: the parent process is services.exe.
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  std::wstring parentName;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // Two passes: the parent may be listed before or after this process.
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) {
      parent = e.th32ParentProcessID;
      found = true;
      break;
    }
  }
  if (!found || parent == 0) return false;
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == parent) {
      parentName = e.szExeFile;
      break;
    }
  }
  // szExeFile is the file name, though some systems give a full path.
  auto sep = parentName.find_last_of(L"\\/");
  if (sep != std::wstring::npos) parentName.erase(0, sep + 1);
  return lower(parentName) == L"services.exe";
}

Status RunService() {
  dispatch();
  wchar_t name[] = L"orva-vpn";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return fail(win::errorText(::GetLastError()));
  return {};
}

Status RunConsole() { return Console(systemParts()); }

}  // namespace orva::service
