// Linux: openconnect is forked from one long-lived thread, with a parent-death signal so
// that a dead service never leaves it holding the tunnel. Stopping is SIGTERM (openconnect
// then logs off and restores routes and DNS) and SIGKILL five seconds later if needed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "vpn/process.hpp"

extern char** environ;

namespace orva::vpn {
namespace {

using namespace std::chrono_literals;

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Fds {
  int rd = -1;
  int wr = -1;
  ~Fds() {
    closeFd(rd);
    closeFd(wr);
  }
};

Status makePipe(Fds& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errnoText(errno));
  p.rd = fds[0];
  p.wr = fds[1];
  return {};
}

class LinuxOutputPipe final : public OutputPipe {
 public:
  Fds fds;
};

class FdReader final : public OutputReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { closeFd(fd_); }
  Result<std::size_t> read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(errnoText(errno));
    }
  }

 private:
  int fd_;
};

class LinuxChild final : public Child, public std::enable_shared_from_this<LinuxChild> {
 public:
  LinuxChild(pid_t pid, int stdinFd, std::string text) : pid_(pid), stdin_(stdinFd), text_(std::move(text)) {}
  ~LinuxChild() override { closeFd(stdin_); }

  Result<ExitStatus> wait() override {
    deliverStdin();
    // Wait without reaping first: until the child is reaped its pid cannot be reused,
    // so terminate() can never signal a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    std::lock_guard lock(mu_);
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ended_.notify_all();
    if (r < 0) return fail("wait: " + errnoText(errno));
    ExitStatus st;
    if (WIFSIGNALED(status)) {
      st.signaled = true;
      st.signal = WTERMSIG(status);
    } else {
      st.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return st;
  }

  Status terminate() override {
    std::lock_guard lock(mu_);
    if (reaped_) return fail("process already finished");
    if (::kill(pid_, SIGTERM) != 0) return fail(errnoText(errno));
    if (!killerStarted_) {
      killerStarted_ = true;
      std::thread([self = shared_from_this()] { self->killLater(); }).detach();
    }
    return {};
  }

 private:
  void deliverStdin() {
    std::size_t off = 0;
    while (off < text_.size()) {
      ssize_t n = ::write(stdin_, text_.data() + off, text_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the child closed its end (EPIPE): nothing more to deliver
      off += static_cast<std::size_t>(n);
    }
    closeFd(stdin_);
  }

  void killLater() {
    std::unique_lock lock(mu_);
    if (!ended_.wait_for(lock, 5s, [&] { return reaped_; })) ::kill(pid_, SIGKILL);
  }

  pid_t pid_;
  int stdin_;
  std::string text_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool reaped_ = false;
  bool killerStarted_ = false;
};

// The parent-death signal fires when the thread that forked the child ends, not the
// process; so every child is forked from this one thread, which lives for the whole
// process.
class SpawnThread {
 public:
  SpawnThread() {
    std::thread([this] { loop(); }).detach();
  }
  template <class F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

class LinuxLauncher final : public Launcher {
 public:
  LinuxLauncher() {
    // A child's standard streams are set with dup2, which needs the pipes to land
    // above 2; a service started with closed standard streams gets /dev/null there.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    }
    // Writing to a child that has gone away must give EPIPE, not end the service.
    ::signal(SIGPIPE, SIG_IGN);
  }

  Result<std::unique_ptr<OutputPipe>> makeOutputPipe() override {
    auto p = std::make_unique<LinuxOutputPipe>();
    if (auto s = makePipe(p->fds); !s) return fail(s.error());
    return std::unique_ptr<OutputPipe>(std::move(p));
  }

  Result<Started> start(const ProcessSpec& spec, std::unique_ptr<OutputPipe> pipe) override {
    auto* out = static_cast<LinuxOutputPipe*>(pipe.get());
    return spawner_.run([&]() -> Result<Started> { return spawn(spec, out->fds); });
  }

 private:
  static Result<Started> spawn(const ProcessSpec& spec, Fds& out) {
    Fds in, report;
    if (auto s = makePipe(in); !s) return fail(s.error());
    if (auto s = makePipe(report); !s) return fail(s.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return fail("fork: " + errnoText(errno));
    if (pid == 0) {
      // Child: only async-signal-safe calls from here to exec.
      auto die = [&](int err) {
        ssize_t ignored = ::write(report.wr, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
      };
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) die(errno);
      if (::getppid() != parent) ::_exit(127);  // the service died before the line above
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      if (::dup2(in.rd, 0) < 0 || ::dup2(out.wr, 1) < 0 || ::dup2(out.wr, 2) < 0) die(errno);
      if (::chdir(spec.workDir.c_str()) != 0) die(errno);
      // Every other descriptor is close-on-exec already; this also catches ones opened
      // without that flag by libraries.
      if (report.wr > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(report.wr - 1), 0U);
      ::syscall(SYS_close_range, static_cast<unsigned>(report.wr + 1), ~0U, 0U);
      ::execve(spec.program.c_str(), argv.data(), environ);
      die(errno);
    }

    closeFd(in.rd);
    closeFd(out.wr);  // the child keeps its own copy
    closeFd(report.wr);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report.rd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(spec.program + ": " + errnoText(err));
    }
    Started s;
    s.child = std::make_shared<LinuxChild>(pid, in.wr, spec.stdinText);
    in.wr = -1;
    s.output = std::make_unique<FdReader>(out.rd);
    out.rd = -1;
    return s;
  }

  SpawnThread spawner_;
};

}  // namespace

std::shared_ptr<Launcher> systemLauncher() {
  // Never destroyed: its spawn thread lives as long as the process.
  static auto* launcher = new std::shared_ptr<Launcher>(std::make_shared<LinuxLauncher>());
  return *launcher;
}

}  // namespace orva::vpn
