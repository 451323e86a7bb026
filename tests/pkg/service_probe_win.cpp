// What the installer test asks Windows about the tunnel service, one line each:
//   state: absent | stopped | start-pending | stop-pending | running | other N
//   binary: the command line the service manager stores (empty when absent)
//   pipe: up | down            (the control channel answered /health)
//   openconnect: yes | no      (and the service found openconnect)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/win.hpp"
#include "control/client.hpp"

namespace {

std::string stateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start-pending";
    case SERVICE_STOP_PENDING: return "stop-pending";
    case SERVICE_RUNNING: return "running";
    default: return "other " + std::to_string(s);
  }
}

}  // namespace

int wmain() {
  std::string state = "absent", binary;
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) {
    std::printf("error: %s\n", orva::win::errorText(::GetLastError()).c_str());
    return 1;
  }
  if (SC_HANDLE svc = ::OpenServiceW(scm, L"orva-vpn", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)) {
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    state = ::QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed)
                ? stateName(st.dwCurrentState)
                : "unknown";
    ::QueryServiceConfigW(svc, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed + 16);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (::QueryServiceConfigW(svc, q, static_cast<DWORD>(buf.size()), &needed) && q->lpBinaryPathName) {
      binary = orva::win::narrow(q->lpBinaryPathName);
    }
    ::CloseServiceHandle(svc);
  }
  ::CloseServiceHandle(scm);

  auto health = orva::control::NewClient()->Health();
  std::printf("state: %s\nbinary: %s\npipe: %s\nopenconnect: %s\n", state.c_str(), binary.c_str(),
              health.serviceUp ? "up" : "down", health.openconnect ? "yes" : "no");
  return 0;
}
