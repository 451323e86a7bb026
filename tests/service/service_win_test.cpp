// The Windows service for real: the product installs itself with the service control
// manager, which starts it as a service; the tests read back what the manager stored
// and what the service reports. A named mutex keeps these tests from running at the
// same time in other test processes, since they share the one service name.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/win.hpp"
#include "control/client.hpp"
#include "support/test_support.hpp"

namespace orva::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name shared with every other test process, which is why SetUp takes the cross-process mutex.
constexpr wchar_t kName[] = L"orva-vpn";
constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\orva-vpn";
const std::string kDescription = "Runs the ORVA lanestrider VPN tunnel (openconnect) for the desktop client.";

// Wine's ntdll exports wine_get_version and Windows' does not. The result is used only to skip
// checks Wine does not implement.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// 0xffffffff stays in code when the program did not start or did not end within wait's bound.
struct Ran {
  DWORD code = 0xffffffff;
  std::string out, err;
};

// A started program whose standard output and error go to files.
class Program {
 public:
  Program(const std::string& exe, const std::string& args, const fs::path& out, const fs::path& err)
      : outPath_(out), errPath_(err) {
    // The handles must be inheritable, because the child receives them through
    // STARTF_USESTDHANDLES with handle inheritance on.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // FILE_SHARE_READ lets the test read the file while the child still writes to it.
    win::Handle o(::CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    win::Handle e(::CreateFileW(err.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = o.get();
    si.hStdError = e.get();
    // The executable is quoted because test folders hold spaces; args are appended unquoted.
    std::wstring cmd = win::wide("\"" + exe + "\" " + args);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      ::CloseHandle(pi.hThread);
      process_ = win::Handle(pi.hProcess);
    }
  }
  // A program still running when the test ends is ended with code 9, with up to 10 s for it to go.
  ~Program() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 9);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }
  bool started() const { return static_cast<bool>(process_); }
  bool running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  // Output files are read only after the process has ended, so they are complete.
  Ran wait() {
    Ran r;
    if (!process_) return r;
    // Bounded: the longest command here waits about 13 s for an old service to stop.
    if (::WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0) return r;
    ::GetExitCodeProcess(process_.get(), &r.code);
    r.out = test::readFile(outPath_);
    r.err = test::readFile(errPath_);
    return r;
  }

 private:
  fs::path outPath_, errPath_;
  win::Handle process_;
};

class Scm {
 public:
  // SC_MANAGER_ALL_ACCESS needs an administrator. Without one, scm_ is null and every Service
  // opened from it is false.
  Scm() : scm_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~Scm() {
    if (scm_) ::CloseServiceHandle(scm_);
  }
  SC_HANDLE get() const { return scm_; }

 private:
  SC_HANDLE scm_;
};

class Service {
 public:
  explicit Service(const Scm& scm) : svc_(::OpenServiceW(scm.get(), kName, SERVICE_ALL_ACCESS)) {}
  ~Service() {
    if (svc_) ::CloseServiceHandle(svc_);
  }
  explicit operator bool() const { return svc_ != nullptr; }
  SC_HANDLE get() const { return svc_; }

  // On a failed query, dwCurrentState is set to 0, which no SERVICE_* state uses, so waitFor keeps
  // polling.
  SERVICE_STATUS_PROCESS status() const {
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(svc_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed)) {
      st.dwCurrentState = 0;
    }
    return st;
  }

  // Waits until the state is one of `states`; gives the last status seen.
  SERVICE_STATUS_PROCESS waitFor(std::initializer_list<DWORD> states) const {
    SERVICE_STATUS_PROCESS st{};
    test::eventually(
        [&] {
          st = status();
          for (DWORD s : states) {
            if (st.dwCurrentState == s) return true;
          }
          return false;
        },
        30s);
    return st;
  }

 private:
  SC_HANDLE svc_;
};

bool serviceExists() {
  Scm scm;
  return static_cast<bool>(Service(scm));
}

// Removes a service left over by an earlier run, without the product.
void removeService() {
  // ControlService's result is ignored because a service that is already stopped refuses the stop.
  // The wait is bounded by waitFor.
  Scm scm;
  Service svc(scm);
  if (!svc) return;
  SERVICE_STATUS st{};
  ::ControlService(svc.get(), SERVICE_CONTROL_STOP, &st);
  svc.waitFor({SERVICE_STOPPED});
  ::DeleteService(svc.get());
}

// A pid that can no longer be opened counts as ended.
bool processEnded(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

// A 1 ms wait succeeds when a pipe instance is free. ERROR_SEM_TIMEOUT means the pipe exists with
// every instance busy, so both count as the pipe existing.
bool pipeExists() { return ::WaitNamedPipeW(kPipe, 1) || ::GetLastError() == ERROR_SEM_TIMEOUT; }

class WinService : public testing::Test {
 protected:
  // The named mutex is shared across processes. WAIT_ABANDONED means an earlier holder died while
  // holding it, and ownership still passes to this test. Leftovers from such a run are removed
  // before the test starts.
  void SetUp() override {
    lock_ = ::CreateMutexW(nullptr, FALSE, L"orva-vpn-service-tests");
    ASSERT_TRUE(lock_);
    DWORD w = ::WaitForSingleObject(lock_, 300000);
    ASSERT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
    locked_ = true;
    removeService();
    ASSERT_FALSE(serviceExists());
  }
  // The service is removed before the mutex is released, so the next holder starts with no
  // service.
  void TearDown() override {
    removeService();
    if (locked_) ::ReleaseMutex(lock_);
    if (lock_) ::CloseHandle(lock_);
  }

  // A copy of the product in its own folder, as an installation would have it.
  std::string place(const std::string& folder) {
    auto d = dir.path() / folder;
    fs::create_directories(d);
    auto exe = d / "orva-vpn-gui.exe";
    fs::copy_file(test::productPath(), exe, fs::copy_options::overwrite_existing);
    return exe.string();
  }

  // runs_ gives each run its own numbered output files, so later runs do not overwrite earlier
  // output.
  Ran run(const std::string& exe, const std::string& args) {
    ++runs_;
    Program p(exe, args, dir.path() / ("out" + std::to_string(runs_)), dir.path() / ("err" + std::to_string(runs_)));
    EXPECT_TRUE(p.started());
    return p.wait();
  }

  // A failed ASSERT here returns only from install; the calling test keeps running.
  void install(const std::string& exe) {
    auto r = run(exe, "install-service");
    ASSERT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "orva-vpn service installed\n");
    EXPECT_EQ(r.err, "");
  }

  test::TempDir dir;

 private:
  HANDLE lock_ = nullptr;
  bool locked_ = false;
  int runs_ = 0;
};

struct Config {
  DWORD type = 0, start = 0, errorControl = 0, tag = 0;
  std::string binary, group, dependencies, account, display;
};

// The first query passes no buffer to learn the size needed. The second fills the buffer; 16 extra
// bytes are a margin.
Config storedConfig() {
  Config c;
  Scm scm;
  Service svc(scm);
  if (!svc) return c;
  DWORD needed = 0;
  ::QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
  std::vector<BYTE> buf(needed + 16);
  auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!::QueryServiceConfigW(svc.get(), q, static_cast<DWORD>(buf.size()), &needed)) return c;
  auto text = [](const wchar_t* s) { return s ? win::narrow(s) : std::string(); };
  c.type = q->dwServiceType;
  c.start = q->dwStartType;
  c.errorControl = q->dwErrorControl;
  c.tag = q->dwTagId;
  c.binary = text(q->lpBinaryPathName);
  c.group = text(q->lpLoadOrderGroup);
  c.dependencies = text(q->lpDependencies);  // the first of the list: empty when none
  c.account = text(q->lpServiceStartName);
  c.display = text(q->lpDisplayName);
  return c;
}

// Empty when the query fails; *err then holds the reason.
std::vector<BYTE> config2(DWORD level, std::string* err = nullptr) {
  Scm scm;
  Service svc(scm);
  DWORD needed = 0;
  ::QueryServiceConfig2W(svc.get(), level, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed + 64);
  if (!::QueryServiceConfig2W(svc.get(), level, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    if (err) *err = win::errorText(::GetLastError());
    return {};
  }
  return buf;
}

TEST_F(WinService, InstallFromAFolderWithASpaceStoresTheWholeConfiguration) {
  std::string exe = place("ORVA VPN");
  install(exe);

  Config c = storedConfig();
  // The folder has a space, so the stored command quotes the executable and appends "service"
  // outside the quotes.
  EXPECT_EQ(c.binary, "\"" + exe + "\" service");
  EXPECT_EQ(c.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(c.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(c.errorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
  EXPECT_EQ(c.account, "LocalSystem");
  EXPECT_EQ(c.display, "ORVA VPN service");
  EXPECT_EQ(c.group, "");
  EXPECT_EQ(c.dependencies, "");
  EXPECT_EQ(c.tag, 0u);

  auto d = config2(SERVICE_CONFIG_DESCRIPTION);
  ASSERT_FALSE(d.empty());
  auto* desc = reinterpret_cast<SERVICE_DESCRIPTIONW*>(d.data());
  ASSERT_TRUE(desc->lpDescription);
  EXPECT_EQ(win::narrow(desc->lpDescription), kDescription);

  // The delayed-start flag is checked only when it can be read back.
  auto delayed = config2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
  if (!delayed.empty()) {
    EXPECT_FALSE(reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(delayed.data())->fDelayedAutostart);
  }
}

TEST_F(WinService, InstallFromAPlainFolderStoresTheBarePath) {
  std::string exe = place("plain");
  // This guards the bare-path expectation: if the temporary folder had a space, the stored path
  // would be quoted.
  ASSERT_EQ(exe.find(' '), std::string::npos) << "the temporary folder itself has a space: " << exe;
  install(exe);
  EXPECT_EQ(storedConfig().binary, exe + " service");
}

TEST_F(WinService, RecoveryRestartsAfter10And30And60Seconds) {
  install(place("ORVA VPN"));
  std::string err;
  auto buf = config2(SERVICE_CONFIG_FAILURE_ACTIONS, &err);
  auto* fa = buf.empty() ? nullptr : reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
  if ((!fa || fa->cActions == 0) && underWine()) {
    GTEST_SKIP() << "Wine accepts failure actions from ChangeServiceConfig2W but does not store them"
                 << (fa ? " (none read back)" : " (reading them back fails: " + err + ")");
  }
  ASSERT_TRUE(fa) << err;
  // 86400 s is one day, after which the failure count resets.
  EXPECT_EQ(fa->dwResetPeriod, 86400u);
  EXPECT_TRUE(!fa->lpRebootMsg || !*fa->lpRebootMsg);
  EXPECT_TRUE(!fa->lpCommand || !*fa->lpCommand);
  ASSERT_EQ(fa->cActions, 3u);
  // Delays in milliseconds: 10, 30 and 60 seconds for the first three failures.
  DWORD delays[3] = {10000, 30000, 60000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fa->lpsaActions[i].Type, SC_ACTION_RESTART) << i;
    EXPECT_EQ(fa->lpsaActions[i].Delay, delays[i]) << i;
  }
}

TEST_F(WinService, RunsAnswersInterrogateAndStopsWithExitCodeZero) {
  install(place("ORVA VPN"));
  Scm scm;
  Service svc(scm);
  ASSERT_TRUE(svc);
  auto st = svc.waitFor({SERVICE_RUNNING, SERVICE_STOPPED});
  ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "exit code " << st.dwWin32ExitCode;
  // Only stop and shutdown are accepted, which is why the pause below is refused.
  EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  // The 0xff mask removes flag bits above the service type, such as SERVICE_INTERACTIVE_PROCESS
  // (0x100).
  EXPECT_EQ(st.dwServiceType & 0xff, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(st.dwCheckPoint, 0u);
  EXPECT_EQ(st.dwWaitHint, 0u);
  DWORD pid = st.dwProcessId;
  ASSERT_NE(pid, 0u);

  // The control channel is up and answered by the service.
  EXPECT_TRUE(test::eventually([] { return control::NewClient()->Health().serviceUp; }, 15s));

  SERVICE_STATUS q{};
  // Interrogate asks the running service to report again; it must repeat the state and accepted
  // controls.
  ASSERT_TRUE(::ControlService(svc.get(), SERVICE_CONTROL_INTERROGATE, &q)) << win::errorText(::GetLastError());
  EXPECT_EQ(q.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(q.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));

  // A pause is not accepted, so it never reaches the service.
  SERVICE_STATUS p{};
  EXPECT_FALSE(::ControlService(svc.get(), SERVICE_CONTROL_PAUSE, &p));
  EXPECT_EQ(svc.status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  SERVICE_STATUS s{};
  ASSERT_TRUE(::ControlService(svc.get(), SERVICE_CONTROL_STOP, &s)) << win::errorText(::GetLastError());
  st = svc.waitFor({SERVICE_STOPPED});
  ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_EQ(st.dwServiceSpecificExitCode, 0u);
  EXPECT_TRUE(test::eventually([&] { return processEnded(pid); }, 15s)) << "the service process stays after the stop";
  // After the stop, nothing answers on the control channel.
  EXPECT_FALSE(control::NewClient()->Health().serviceUp);
}

TEST_F(WinService, InstallAgainReplacesTheRunningService) {
  std::string exe = place("ORVA VPN");
  install(exe);
  DWORD first = 0;
  {
    Scm scm;
    Service svc(scm);
    auto st = svc.waitFor({SERVICE_RUNNING, SERVICE_STOPPED});
    ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    first = st.dwProcessId;
  }
  install(exe);
  // This is checked right after install returns, so install must wait for the old process to end,
  // not just request the stop.
  EXPECT_TRUE(processEnded(first)) << "the old service was stopped before it was replaced";
  Scm scm;
  Service svc(scm);
  ASSERT_TRUE(svc);
  auto st = svc.waitFor({SERVICE_RUNNING, SERVICE_STOPPED});
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  // A new process id shows that the service was really restarted, not left running.
  EXPECT_NE(st.dwProcessId, first);
  Config c = storedConfig();
  EXPECT_EQ(c.binary, "\"" + exe + "\" service");
  EXPECT_EQ(c.display, "ORVA VPN service");
  EXPECT_EQ(c.account, "LocalSystem");
}

TEST_F(WinService, UninstallStopsAndRemovesAndASecondRunSucceeds) {
  std::string exe = place("ORVA VPN");
  install(exe);
  DWORD pid = 0;
  {
    Scm scm;
    Service svc(scm);
    auto st = svc.waitFor({SERVICE_RUNNING, SERVICE_STOPPED});
    ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    pid = st.dwProcessId;
  }
  // The second pass runs with no service installed and must still succeed with the same output.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = run(exe, "uninstall-service");
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "orva-vpn service removed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(test::eventually([] { return !serviceExists(); }, 15s));
    EXPECT_TRUE(processEnded(pid));
  }
}

// Started from a console (here: by this test, not by services.exe), "service" serves the
// pipe at once without trying the service dispatcher, and prints nothing.
TEST_F(WinService, ConsoleModeServesThePipe) {
  std::string exe = place("console");
  Program p(exe, "service", dir.path() / "cout", dir.path() / "cerr");
  ASSERT_TRUE(p.started());
  EXPECT_TRUE(test::eventually([] { return pipeExists(); }, 15s));
  EXPECT_TRUE(test::eventually([] { return control::NewClient()->Health().serviceUp; }, 15s));
  // The console instance keeps serving rather than ending once the pipe is up.
  EXPECT_TRUE(p.running());
  EXPECT_EQ(test::readFile(dir.path() / "cout"), "");
  EXPECT_EQ(test::readFile(dir.path() / "cerr"), "");
}

// The pipe is taken by a console-mode instance: the service reports stopped with exit
// code 1, and a second console instance ends with the pipe's error.
TEST_F(WinService, PipeAlreadyServedStopsTheServiceWithExitCodeOne) {
  std::string exe = place("ORVA VPN");
  Program console(exe, "service", dir.path() / "cout", dir.path() / "cerr");
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(test::eventually([] { return pipeExists(); }, 15s));

  // The second console instance starts while the first holds the pipe; its result is read at the
  // end.
  Program second(exe, "service", dir.path() / "out2", dir.path() / "err2");
  ASSERT_TRUE(second.started());
  // The service starts while the console instance holds the pipe, so it must report stopped with
  // exit code 1.
  install(exe);
  Scm scm;
  Service svc(scm);
  auto st = svc.waitFor({SERVICE_RUNNING, SERVICE_STOPPED});
  if (st.dwCurrentState == SERVICE_RUNNING && underWine()) {
    GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE, so a second server's pipe is created";
  }
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, 1u);
  EXPECT_EQ(st.dwServiceSpecificExitCode, 0u);

  auto r = second.wait();
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

}  // namespace
}  // namespace orva::service
#endif
