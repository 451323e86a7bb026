// The named pipe of the Windows control channel: overlapped I/O through Asio, one
// waiting instance at a time, remote clients rejected.
#include <windows.h>
#include <sddl.h>

#include <thread>

#include <boost/asio/strand.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include "common/win.hpp"
#include "http/client_core.hpp"
#include "http/server_core.hpp"
#include "http/transports.hpp"

namespace orva::http {

using Pipe = asio::windows::stream_handle;

namespace {

// The accepting state, shared with pending completions so it outlives the listener.
class PipeAcceptor final : public std::enable_shared_from_this<PipeAcceptor> {
 public:
  // The first handle, made by listenPipe with FILE_FLAG_FIRST_PIPE_INSTANCE, becomes the waiting
  // instance; ex_ is a strand that serializes acceptNext, onConnected and close, so closed_ and
  // waiting_ need no lock.
  PipeAcceptor(std::string name, std::wstring wname, PSECURITY_DESCRIPTOR sd, HANDLE first)
      : name_(std::move(name)), wname_(std::move(wname)), sd_(sd), ex_(asio::make_strand(ioContext())),
        waiting_(std::make_shared<Pipe>(asio::make_strand(ioContext()), first)) {}
  // sd_ is reused for every later instance, so it is freed only here, once no pending completion
  // still holds the acceptor.
  ~PipeAcceptor() {
    if (sd_) ::LocalFree(sd_);
  }

  const std::string& name() const { return name_; }

  void start(std::shared_ptr<ServerCore> core) {
    asio::post(ex_, [self = shared_from_this(), core] { self->acceptNext(core); });
  }

  // Blocks the caller until the strand has run the lambda, so once close returns no new instance
  // gets created; closing the waiting handle aborts its pending ConnectNamedPipe, whose completion
  // then sees closed_ and finishes the core.
  void close() {
    std::promise<void> done;
    asio::post(ex_, [self = shared_from_this(), this, &done] {
      closed_ = true;
      if (waiting_) {
        boost::system::error_code ignored;
        waiting_->close(ignored);
        waiting_.reset();
      }
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  // Later instances omit FILE_FLAG_FIRST_PIPE_INSTANCE but reuse sd_, so they carry the same
  // security descriptor and remote-client rejection as the first.
  HANDLE createInstance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd_, FALSE};
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return ::CreateNamedPipeW(wname_.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa);
  }

  // Runs on ex_.
  void acceptNext(const std::shared_ptr<ServerCore>& core) {
    if (closed_) {
      core->finish(Error("server closed"));
      return;
    }
    // After a connection, waiting_ was handed to its session and reset, so a fresh instance is
    // made for the next client; failing to make one ends the server through core->finish.
    if (!waiting_) {
      HANDLE h = createInstance(false);
      if (h == INVALID_HANDLE_VALUE) {
        core->finish(win::lastError("create pipe " + name_));
        return;
      }
      waiting_ = std::make_shared<Pipe>(asio::make_strand(ioContext()), h);
    }
    auto pipe = waiting_;
    // The completion runs on the pipe's own strand, so it re-posts onto ex_ before touching
    // acceptor state; capturing pipe keeps the handle alive until onConnected.
    asio::windows::overlapped_ptr ov(pipe->get_executor(), [self = shared_from_this(), core, pipe](
                                                                boost::system::error_code ec, std::size_t) {
      asio::post(self->ex_, [self, core, pipe, ec] { self->onConnected(core, pipe, ec); });
    });
    BOOL ok = ::ConnectNamedPipe(pipe->native_handle(), ov.get());
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    // ERROR_IO_PENDING means the system now owns the OVERLAPPED and will complete it, so ov lets
    // go; ERROR_PIPE_CONNECTED means a client connected before this call, an immediate success.
    if (err == ERROR_IO_PENDING) {
      ov.release();
    } else if (err == ERROR_PIPE_CONNECTED || err == ERROR_SUCCESS) {
      ov.complete(boost::system::error_code(), 0);
    } else {
      ov.complete(boost::system::error_code(static_cast<int>(err), boost::system::system_category()), 0);
    }
  }

  void onConnected(const std::shared_ptr<ServerCore>& core, const std::shared_ptr<Pipe>& pipe,
                   boost::system::error_code ec) {
    if (waiting_ == pipe) waiting_.reset();
    if (closed_) {
      boost::system::error_code ignored;
      pipe->close(ignored);
      core->finish(Error("server closed"));
      return;
    }
    if (ec) {
      // A client that vanished before we saw it costs only its own instance.
      boost::system::error_code ignored;
      pipe->close(ignored);
      // Any error other than ERROR_NO_DATA stops the accept loop for good and reports the Windows
      // error text through core->finish.
      if (ec.value() == ERROR_NO_DATA) {
        acceptNext(core);
        return;
      }
      core->finish(Error("accept " + name_ + ": " + win::errorText(static_cast<DWORD>(ec.value()))));
      return;
    }
    // Until acceptNext makes the next instance none is waiting; a client opening then gets
    // ERROR_PIPE_BUSY, which pipeClient retries.
    startSession(core, pipe);
    acceptNext(core);
  }

  std::string name_;
  std::wstring wname_;
  PSECURITY_DESCRIPTOR sd_;
  asio::strand<asio::io_context::executor_type> ex_;
  std::shared_ptr<Pipe> waiting_;
  bool closed_ = false;
};

class PipeListener final : public Listener {
 public:
  explicit PipeListener(std::shared_ptr<PipeAcceptor> a) : a_(std::move(a)) {}
  ~PipeListener() override { a_->close(); }
  std::string address() const override { return a_->name(); }
  void start(std::shared_ptr<ServerCore> core) override { a_->start(std::move(core)); }
  Status close() override {
    a_->close();
    return {};
  }

 private:
  std::shared_ptr<PipeAcceptor> a_;
};

}  // namespace

Result<std::unique_ptr<Listener>> listenPipe(const std::string& name, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win::wide(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return fail(win::lastError("security descriptor"));
  }
  std::wstring wname = win::wide(name);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes this fail when any process already has a pipe of this
  // name, instead of joining its instances.
  HANDLE first = ::CreateNamedPipeW(wname.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                    PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa);
  if (first == INVALID_HANDLE_VALUE) {
    auto e = win::lastError("open " + name);
    ::LocalFree(sd);
    return fail(e);
  }
  // From here sd and first belong to the PipeAcceptor, which frees the descriptor when destroyed.
  return std::unique_ptr<Listener>(
      std::make_unique<PipeListener>(std::make_shared<PipeAcceptor>(name, std::move(wname), sd, first)));
}

std::unique_ptr<Client> pipeClient(const std::string& name, ClientOptions opts) {
  std::wstring wname = win::wide(name);
  auto connect = [name, wname](Clock::time_point deadline) -> Result<std::shared_ptr<Pipe>> {
    // Waiting is capped at 2 s: a deadline 500 ms away gives up after 500 ms, one 10 s away after
    // 2 s.
    auto waitUntil = std::min(deadline, Clock::now() + std::chrono::seconds(2));
    for (;;) {
      // Anonymous impersonation level: the service can never act as the caller.
      HANDLE h = ::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
      if (h != INVALID_HANDLE_VALUE) return std::make_shared<Pipe>(asio::make_strand(ioContext()), h);
      DWORD err = ::GetLastError();
      // Only ERROR_PIPE_BUSY, every instance connected, is retried; a missing pipe or denied
      // access fails at once.
      if (err != ERROR_PIPE_BUSY) return fail("open " + name + ": " + win::errorText(err));
      if (Clock::now() >= waitUntil) return fail("open " + name + ": timeout waiting for a free pipe instance");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  return std::make_unique<PooledClient<Pipe>>(connect, std::move(opts));
}

}  // namespace orva::http
