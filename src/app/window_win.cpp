// Windows: the WebView2 window comes with the front end; until then the page opens in
// the default browser through the shell's URL handler.
#include <windows.h>

#include "app/desktop.hpp"
#include "common/win.hpp"
#include "vpn/args.hpp"

namespace orva::app {

Status showWindow(const std::string&) { return fail("no window host in this build"); }

const char* fallbackLine() { return "WebView2 runtime not found; opening in the default browser\n"; }

void openBrowser(const std::string& address) {
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring exe = std::wstring(sys, n) + L"\\rundll32.exe";
  std::wstring cmd = L"\"" + exe + L"\" url.dll,FileProtocolHandler " + win::wide(vpn::quoteWindowsArg(address));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

}  // namespace orva::app
