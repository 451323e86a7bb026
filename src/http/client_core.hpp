// Beast-heavy client internals shared by the transport files.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/client.hpp"
#include "http/io.hpp"

namespace orva::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Clock = std::chrono::steady_clock;

// One request's outcome: answered with a response, or an error text; reusable says whether the
// connection may return to the idle pool.
struct Exchange {
  bool answered = false;  // a status line and headers arrived
  Response response;
  bool reusable = false;
  std::string error;
};

// Writes the request and reads the answer under a single deadline; when the deadline passes the
// timer closes the stream, which fails the pending write or read, and expired records that cause.
template <class Stream>
asio::awaitable<Exchange> exchange(std::shared_ptr<Stream> s, bhttp::request<bhttp::string_body> req,
                                   Clock::time_point deadline) {
  Exchange out;
  asio::steady_timer timer(s->get_executor());
  // Held by shared_ptr because the timer's handler can still run, with the cancel error, after
  // this coroutine has returned.
  auto expired = std::make_shared<bool>(false);
  timer.expires_at(deadline);
  timer.async_wait([s, expired](boost::system::error_code ec) {
    // A cancelled wait is no timeout and must not close a stream that may go back to the pool.
    if (ec) return;
    *expired = true;
    boost::system::error_code ignored;
    s->close(ignored);
  });

  boost::system::error_code ec;
  co_await bhttp::async_write(*s, req, asio::redirect_error(asio::use_awaitable, ec));
  bhttp::response_parser<bhttp::string_body> parser;
  // A body over 16 MiB ends the read with an error; since expired is false then, the exchange
  // reports that error rather than a partial answer.
  parser.body_limit(16 * 1024 * 1024);
  beast::flat_buffer buf;
  if (!ec) co_await bhttp::async_read(*s, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
  timer.cancel();

  if (parser.is_header_done()) {
    auto& m = parser.get();
    out.answered = true;
    out.response.status = static_cast<int>(m.result_int());
    for (const auto& f : m) out.response.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    out.response.body = m.body();
    // Reusable only when the read ended cleanly before the deadline and the answer keeps the
    // connection alive.
    out.reusable = !ec && !*expired && m.keep_alive();
    // A body cut short by the time limit still goes to the caller's decoder.
    if (!ec || *expired) co_return out;
  }
  out.answered = false;
  out.error = *expired ? "timeout awaiting the answer (the request took longer than its time limit)" : ec.message();
  co_return out;
}

template <class Stream>
class PooledClient final : public Client {
 public:
  // Opens a new connection, with a strand of its own as executor, by the deadline.
  using Connect = std::function<Result<std::shared_ptr<Stream>>(Clock::time_point deadline)>;

  PooledClient(Connect connect, ClientOptions opts) : connect_(std::move(connect)), opts_(std::move(opts)) {}

  Result<Response> roundTrip(const Request& req) override {
    auto deadline = Clock::now() + opts_.timeout;
    bhttp::request<bhttp::string_body> m;
    m.version(11);
    m.method_string(req.method);
    m.target(req.target);
    m.set(bhttp::field::host, hostOf(opts_.base));
    for (const auto& h : req.headers) m.set(h.name, h.value);
    m.body() = req.body;
    m.keep_alive(true);
    m.prepare_payload();

    // A second attempt happens at most once; any failure on attempt 1 returns.
    for (int attempt = 0;; ++attempt) {
      std::shared_ptr<Stream> s = takeIdle();
      bool reused = s != nullptr;
      if (!s) {
        auto c = connect_(deadline);
        if (!c) return fail(describe(req, c.error().message()));
        s = *c;
      }
      auto ex = s->get_executor();
      auto result = asio::co_spawn(ex, exchange(s, m, deadline), asio::use_future).get();
      if (result.answered) {
        if (result.reusable) putIdle(s);
        return result.response;
      }
      // An idle connection the other end has meanwhile closed: one more try on a new one.
      if (reused && attempt == 0 && Clock::now() < deadline) continue;
      return fail(describe(req, result.error));
    }
  }

 private:
  static std::string hostOf(const std::string& base) {
    auto p = base.find("://");
    return p == std::string::npos ? base : base.substr(p + 3);
  }
  std::string describe(const Request& req, const std::string& why) const {
    std::string method = req.method;
    // Lowercases all but the first letter, so "GET" becomes "Get" and "POST" becomes "Post" in
    // error texts.
    for (std::size_t i = 1; i < method.size(); ++i) {
      if (method[i] >= 'A' && method[i] <= 'Z') method[i] = static_cast<char>(method[i] - 'A' + 'a');
    }
    return method + " \"" + opts_.base + req.target + "\": " + why;
  }
  // Takes the most recently returned connection, from the back of the deque.
  std::shared_ptr<Stream> takeIdle() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    auto s = idle_.back();
    idle_.pop_back();
    return s;
  }
  void putIdle(std::shared_ptr<Stream> s) {
    std::lock_guard lock(mu_);
    // Beyond maxIdle the stream is not kept; with the default 2, a third reusable connection is
    // released once its last shared_ptr goes.
    if (idle_.size() < opts_.maxIdle) idle_.push_back(std::move(s));
  }

  Connect connect_;
  ClientOptions opts_;
  std::mutex mu_;
  std::deque<std::shared_ptr<Stream>> idle_;
};

}  // namespace orva::http
