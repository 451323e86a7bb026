// The foreground service on Linux, run as systemd runs it: `orva-vpn-gui service`,
// stopped by a signal. Each run gets a private mount namespace with an empty tmpfs over
// /run, so its socket never appears on the host; the test reaches the socket through
// /proc/PID/root.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "control/client.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace orva::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Exit {
  bool exited = false;
  int code = -1;
  int signal = 0;
};

class Process {
 public:
  // Runs argv with extra environment entries; standard output and error go to files.
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& out, const fs::path& err) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
      envText.push_back(entry);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  pid_t pid() const { return pid_; }

  Exit wait() {
    Exit e;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return e;
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
      e.exited = true;
      e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      e.signal = WTERMSIG(status);
    }
    return e;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

bool processGone(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  auto stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::string canonical(const std::string& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c.string();
}

class Foreground : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs root and unshare -m, to give the service a private /run";
    }
  }

  // `orva-vpn-gui service` in a fresh namespace; returns once its socket answers. With
  // runDir, that folder is its /run, so a later service finds what an earlier one left.
  std::unique_ptr<Process> startService(const std::map<std::string, std::string>& env = {},
                                        const std::string& runDir = "") {
    std::string mount = runDir.empty() ? "mount -t tmpfs -o mode=0755 orva-test /run" : "mount --bind \"$1\" /run";
    auto p = std::make_unique<Process>(
        std::vector<std::string>{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                 mount + " || exit 99; exec \"$0\" service", product, runDir},
        env, dir.path() / "out", dir.path() / "err");
    EXPECT_GT(p->pid(), 0);
    // The process becomes the product only after the tmpfs is mounted, so a socket seen
    // from then on is the one in its own /run.
    bool up = test::eventually([&] {
      std::error_code ec;
      auto exe = fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/exe", ec);
      return !ec && exe.string() == product && fs::exists(socketOf(*p));
    });
    EXPECT_TRUE(up) << "the service did not open its socket; stderr: " << test::readFile(dir.path() / "err");
    return p;
  }

  static std::string socketOf(const Process& p) { return "/proc/" + std::to_string(p.pid()) + "/root/run/orva-vpn.sock"; }

  test::TempDir dir;
  std::string product = canonical(test::productPath());
};

class SignalStop : public Foreground, public testing::WithParamInterface<int> {};

TEST_P(SignalStop, EndsWithExitCodeZeroAndPrintsNothing) {
  auto svc = startService();
  ASSERT_TRUE(fs::exists(socketOf(*svc)));
  auto client = control::NewClientAt(socketOf(*svc));
  EXPECT_TRUE(client->Health().serviceUp) << "the service answers on its socket";

  ASSERT_EQ(::kill(svc->pid(), GetParam()), 0);
  auto e = svc->wait();
  EXPECT_TRUE(e.exited) << "ended by signal " << e.signal;
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(test::readFile(dir.path() / "out"), "");
  EXPECT_EQ(test::readFile(dir.path() / "err"), "");
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, SignalStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& i) { return std::string(sigabbrev_np(i.param)); });

TEST_F(Foreground, SecondInstanceEndsWithTheListenError) {
  auto svc = startService();
  Process second({"nsenter", "-t", std::to_string(svc->pid()), "-m", "--", product, "service"}, {},
                 dir.path() / "out2", dir.path() / "err2");
  auto e = second.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(test::readFile(dir.path() / "out2"), "");
  auto err = test::readFile(dir.path() / "err2");
  EXPECT_TRUE(err.starts_with("error: ") && err.ends_with("\n") && err.find("/run/orva-vpn.sock") != std::string::npos)
      << err;
  // The first one is unharmed and still stops in order.
  EXPECT_TRUE(control::NewClientAt(socketOf(*svc))->Health().serviceUp);
  ::kill(svc->pid(), SIGTERM);
  auto first = svc->wait();
  EXPECT_TRUE(first.exited);
  EXPECT_EQ(first.code, 0);
}

// openconnect is told to stop and the service waits for it to be gone, even for one
// that ignores SIGTERM and has to be killed: ending earlier would leave it running.
TEST_F(Foreground, StopWaitsUntilOpenconnectIsGone) {
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "rec");
  fs::copy_file(test::fakeOpenconnectPath(), dir.path() / "bin" / "openconnect");
  test::writeFile(dir.path() / "script", "ignore-term\nhang\n");
  const char* path = std::getenv("PATH");
  auto svc = startService({{"PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                           {"ORVA_FAKE_SCRIPT", (dir.path() / "script").string()},
                           {"ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string()}});
  auto client = control::NewClientAt(socketOf(*svc));
  auto c = client->Connect({"gw.corp.example", "alice", "secret", "123456", ""});
  ASSERT_TRUE(c) << c.error().message();

  long fake = 0;
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : fs::directory_iterator(dir.path() / "rec")) {
      auto name = e.path().filename().string();
      if (name.starts_with("run-") && e.path().extension() == ".json") fake = std::stol(name.substr(4));
    }
    return fake != 0;
  }));
  ASSERT_FALSE(processGone(fake));

  ASSERT_EQ(::kill(svc->pid(), SIGTERM), 0);
  auto e = svc->wait();
  EXPECT_TRUE(processGone(fake)) << "openconnect outlived the service";
  EXPECT_TRUE(e.exited) << "ended by signal " << e.signal;
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(test::readFile(dir.path() / "err"), "");
  if (!processGone(fake)) ::kill(static_cast<pid_t>(fake), SIGKILL);
}

// A service killed outright (no stop, no clean-up of its own) while connected takes
// openconnect with it through the parent-death signal; the next service, in the same
// /run with the dead one's socket file still there, starts clean and can connect.
TEST_F(Foreground, KilledWhileConnectedLeavesNoOpenconnectAndRestartsClean) {
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "rec");
  fs::create_directories(dir.path() / "run");
  fs::copy_file(test::fakeOpenconnectPath(), dir.path() / "bin" / "openconnect");
  test::writeFile(dir.path() / "script", "out Connected as 10.7.7.7\nhang\n");
  const char* path = std::getenv("PATH");
  const std::map<std::string, std::string> env = {
      {"PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"ORVA_FAKE_SCRIPT", (dir.path() / "script").string()},
      {"ORVA_FAKE_RECORD_DIR", (dir.path() / "rec").string()}};
  auto runs = [&] {
    std::vector<long> pids;
    for (const auto& e : fs::directory_iterator(dir.path() / "rec")) {
      auto name = e.path().filename().string();
      if (name.starts_with("run-") && e.path().extension() == ".json") pids.push_back(std::stol(name.substr(4)));
    }
    return pids;
  };

  auto svc = startService(env, (dir.path() / "run").string());
  ASSERT_TRUE(control::NewClientAt(socketOf(*svc))->Connect({"gw.corp.example", "alice", "secret", "1", ""}));
  ASSERT_TRUE(test::eventually([&] { return runs().size() == 1; }));
  const long fake = runs()[0];
  ASSERT_FALSE(processGone(fake));

  ASSERT_EQ(::kill(svc->pid(), SIGKILL), 0);
  auto e = svc->wait();
  EXPECT_EQ(e.signal, SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return processGone(fake); }, 10s)) << "openconnect outlived the killed service";
  if (!processGone(fake)) ::kill(static_cast<pid_t>(fake), SIGKILL);
  ASSERT_TRUE(fs::exists(dir.path() / "run" / "orva-vpn.sock")) << "the killed service left no socket file";

  auto again = startService(env, (dir.path() / "run").string());
  auto client = control::NewClientAt(socketOf(*again));
  // The old file is there from the start: wait until the new service answers on it.
  vpn::Snapshot s;
  ASSERT_TRUE(test::eventually([&] {
    auto r = client->Snapshot();
    if (r) s = *r;
    return r.has_value();
  }));
  EXPECT_EQ(s.State, "disconnected");
  EXPECT_EQ(s.Server, "");
  EXPECT_EQ(s.Error, "");
  ASSERT_TRUE(client->Connect({"gw.corp.example", "alice", "secret", "1", ""}));
  EXPECT_TRUE(test::eventually([&] { return runs().size() == 2; }));
  ASSERT_EQ(::kill(again->pid(), SIGTERM), 0);
  auto stopped = again->wait();
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.code, 0);
  for (long pid : runs()) EXPECT_TRUE(processGone(pid)) << pid;
}

}  // namespace
}  // namespace orva::service
#endif
