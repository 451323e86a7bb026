// Linux: the service always runs in the foreground (systemd keeps it there). SIGTERM,
// which is how systemd stops a service, and SIGINT end it in order.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "service/execute.hpp"
#include "service/service.hpp"

namespace orva::service {
namespace {

using namespace std::chrono_literals;

// Disconnect sends openconnect SIGTERM, and SIGKILL five seconds later; the stop waits
// for the run to end so that its log-off and route clean-up can finish. The margin over
// those five seconds lets a SIGKILLed run be reaped before this process goes away:
// leaving earlier could orphan an openconnect that ignores SIGTERM.
constexpr auto kSettle = std::chrono::milliseconds(6s);

// The stop signals arrive on a signalfd, so they must be blocked in every thread: the
// mask is set on the calling thread before any other thread exists and is inherited
// by all of them.
class SignalWaiter final : public StopWaiter {
 public:
  SignalWaiter() {
    ::sigemptyset(&set_);
    ::sigaddset(&set_, SIGTERM);
    ::sigaddset(&set_, SIGINT);
  }
  ~SignalWaiter() override {
    if (sfd_ >= 0) ::close(sfd_);
    if (efd_ >= 0) ::close(efd_);
  }

  Status open() {
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &set_, nullptr); rc != 0) {
      return fail(std::string("blocking the stop signals: ") + std::strerror(rc));
    }
    sfd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    if (sfd_ < 0) return fail(std::string("signalfd: ") + std::strerror(errno));
    efd_ = ::eventfd(0, EFD_CLOEXEC);
    if (efd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    return {};
  }

  bool wait() override {
    pollfd fds[2] = {{sfd_, POLLIN, 0}, {efd_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return true;  // cannot wait any longer: stop in order rather than spin
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        (void)::read(sfd_, &info, sizeof info);
        return true;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t v = 0;
        (void)::read(efd_, &v, sizeof v);
        return false;
      }
    }
  }

  void wake() override {
    std::uint64_t one = 1;
    (void)::write(efd_, &one, sizeof one);
  }

 private:
  sigset_t set_{};
  int sfd_ = -1;
  int efd_ = -1;
};

}  // namespace

bool IsService() { return false; }

Status RunService() { return RunConsole(); }

Status RunConsole() {
  SignalWaiter stop;
  if (auto s = stop.open(); !s) return s;
  return Foreground(systemParts(), stop, kSettle);
}

}  // namespace orva::service
