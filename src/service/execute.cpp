#include "service/execute.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace orva::service {
namespace {

using namespace std::chrono_literals;

// How long a stop waits for the serving thread to notice that the channel was closed.
// Close cuts every connection, so this is only a bound against a stuck server.
constexpr auto kServeEndLimit = 5s;

// Serve on a thread of its own. The thread holds the server, so it may outlive the
// caller when serving does not end within the bound.
class ServeTask {
 public:
  explicit ServeTask(std::shared_ptr<control::Server> srv) : st_(std::make_shared<Shared>()) {
    std::thread([st = st_, srv = std::move(srv)] {
      Status r = srv->Serve();
      {
        // onEnd runs under the lock, so once disarm() has returned it is not running.
        std::lock_guard lock(st->mu);
        st->done = true;
        st->result = std::move(r);
        if (st->onEnd) st->onEnd();
      }
      st->cv.notify_all();
    }).detach();
  }

  // Runs f once serving has ended (at once when it already has). f must stay callable
  // until disarm() returns, must be quick and must not call back into this object.
  void onEnd(std::function<void()> f) {
    std::lock_guard lock(st_->mu);
    if (st_->done) {
      f();
      return;
    }
    st_->onEnd = std::move(f);
  }
  // After this returns, the function given to onEnd is never called.
  void disarm() {
    std::lock_guard lock(st_->mu);
    st_->onEnd = nullptr;
  }

  bool waitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_for(lock, limit, [&] { return st_->done; });
  }

  // Why serving ended; only meaningful once it has.
  Status result() {
    std::lock_guard lock(st_->mu);
    return st_->result;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Status result;
    std::function<void()> onEnd;
  };
  std::shared_ptr<Shared> st_;
};

}  // namespace

ExitCode Execute(const Parts& parts, const RequestSource& next, const StatusSink& report) {
  report({State::StartPending, 0, 0});
  auto mgr = parts.newManager();
  auto listened = parts.listen(mgr);
  if (!listened) {
    // The reason is not recorded anywhere: the exit code 1 is all the manager gets.
    report({State::Stopped, 0, 0});
    return {false, 1};
  }
  std::shared_ptr<control::Server> srv = std::move(*listened);
  ServeTask serving(srv);
  report({State::Running, kAcceptStop | kAcceptShutdown, 0});

  for (;;) {
    auto req = next();
    if (!req) return {false, 0};
    switch (req->control) {
      case kControlStop:
      case kControlShutdown:
        report({State::StopPending, 0, 0});
        (void)mgr->Disconnect();  // fails harmlessly when no tunnel is up
        (void)srv->Close();
        serving.waitEnded(kServeEndLimit);
        return {false, 0};
      case kControlInterrogate:
        report(req->current);
        break;
      default:
        break;
    }
  }
}

Status Console(const Parts& parts) {
  auto mgr = parts.newManager();
  auto listened = parts.listen(mgr);
  if (!listened) return fail(listened.error());
  auto& srv = **listened;
  Status served = srv.Serve();
  (void)srv.Close();
  return served;
}

Status Foreground(const Parts& parts, StopWaiter& stop, std::chrono::milliseconds settle) {
  auto mgr = parts.newManager();
  auto listened = parts.listen(mgr);
  if (!listened) return fail(listened.error());
  std::shared_ptr<control::Server> srv = std::move(*listened);
  ServeTask serving(srv);
  serving.onEnd([&stop] { stop.wake(); });

  bool asked = stop.wait();
  serving.disarm();

  // In both cases the tunnel is taken down in order, so openconnect can log off and
  // restore the routes before this process goes away.
  (void)mgr->Disconnect();
  mgr->waitIdle(settle);
  (void)srv->Close();
  serving.waitEnded(kServeEndLimit);
  if (asked) return {};
  Status served = serving.result();
  if (served) return fail("the control channel stopped serving");
  return served;
}

}  // namespace orva::service
