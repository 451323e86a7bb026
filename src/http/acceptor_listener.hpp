// A Listener over an Asio acceptor (TCP or Unix socket).
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/server_core.hpp"

namespace orva::http {

// start spawns a detached accept loop on the acceptor's executor, and close runs its step on that
// same executor, so both touch the acceptor from one place.
template <class Protocol>
class AcceptorListener : public Listener {
 public:
  using Acceptor = typename Protocol::acceptor;
  using Socket = typename Protocol::socket;

  AcceptorListener(std::shared_ptr<Acceptor> acc, std::string address)
      : acc_(std::move(acc)), address_(std::move(address)) {}
  // close blocks until the posted step has run, so the acceptor is shut before this object goes.
  ~AcceptorListener() override { (void)AcceptorListener::close(); }

  std::string address() const override { return address_; }

  void start(std::shared_ptr<ServerCore> core) override {
    asio::co_spawn(acc_->get_executor(), loop(acc_, std::move(core)), asio::detached);
  }

  Status close() override {
    std::promise<Status> done;
    auto fut = done.get_future();
    // Capturing this and a reference to done holds only because close waits on fut before
    // returning.
    asio::post(acc_->get_executor(), [this, &done] {
      boost::system::error_code ec;
      if (acc_->is_open()) acc_->close(ec);
      // Runs on the acceptor's executor after the close attempt, whether or not the acceptor was
      // still open.
      onClosed();
      done.set_value(ec ? Status(fail(ec.message())) : Status());
    });
    return fut.get();
  }

 protected:
  virtual void onClosed() {}

 private:
  static asio::awaitable<void> loop(std::shared_ptr<Acceptor> acc, std::shared_ptr<ServerCore> core) {
    for (;;) {
      // Each socket gets a strand of its own, as startSession requires, so closers posted from
      // other threads reach it in order.
      auto sock = std::make_shared<Socket>(asio::make_strand(ioContext()));
      boost::system::error_code ec;
      co_await acc->async_accept(*sock, asio::redirect_error(asio::use_awaitable, ec));
      if (ec && acc->is_open() && ec != asio::error::operation_aborted) {
        // Out of descriptors or memory, or a connection reset before it was taken: the
        // listener itself is fine, so try again shortly instead of ending the serving.
        asio::steady_timer pause(acc->get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // An abort or a closed acceptor ends serving through finish: "server closed" when the
      // acceptor is shut, otherwise the accept error.
      if (ec) {
        core->finish(Error(acc->is_open() ? "accept: " + ec.message() : "server closed"));
        co_return;
      }
      startSession(core, std::move(sock));
    }
  }

  std::shared_ptr<Acceptor> acc_;
  std::string address_;
};

}  // namespace orva::http
