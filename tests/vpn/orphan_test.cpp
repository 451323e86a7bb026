// A service that dies, however it dies, must take openconnect with it: otherwise an
// orphan keeps holding the tunnel adapter and the next service cannot connect.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "vpn/process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;

bool processGone(long pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool gone = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  // A zombie waiting for its new parent to reap it is gone as far as we care.
  auto stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
#endif
}

TEST(Orphan, DeadServiceLeavesNoOpenconnect) {
  test::TempDir dir;
  test::setEnv("ORVA_FAKE_RECORD_DIR", dir.str());
  test::writeFile(dir.path() / "script", "hang\n");
  test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());

#ifdef _WIN32
  std::string host = test::binDir() + "\\manager-host.exe";
#else
  std::string host = test::binDir() + "/manager-host";
#endif
  auto launcher = systemLauncher();
  auto pipe = launcher->makeOutputPipe();
  ASSERT_TRUE(pipe);
  auto started = launcher->start({host, {test::fakeOpenconnectPath()}, dir.str(), ""}, std::move(*pipe));
  ASSERT_TRUE(started) << started.error().message();

  long pid = 0;
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      auto name = e.path().filename().string();
      if (name.starts_with("run-") && e.path().extension() == ".json") pid = std::stol(name.substr(4));
    }
    return pid != 0;
  }));
  ASSERT_FALSE(processGone(pid));

  ASSERT_TRUE(started->child->terminate());  // the service dies without any clean-up of its own
  ASSERT_TRUE(started->child->wait());
  EXPECT_TRUE(test::eventually([&] { return processGone(pid); }, 10s)) << "openconnect outlived the service";
}

}  // namespace
}  // namespace orva::vpn
