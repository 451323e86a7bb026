// Beast-heavy internals shared by the transport files: the per-connection session and
// the bookkeeping that lets close() cut every open connection. Include only from
// transport .cpp files, so few translation units pay for Beast.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/io.hpp"
#include "http/server.hpp"

namespace orva::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(Handler h, Limits l) : handler(std::move(h)), limits(l), done_(result_.get_future()) {}

  const Handler handler;
  const Limits limits;

  // Registers a way to cut a connection; false once the server is closed, or when the
  // limit is reached and every connection is busy. At the limit, the connection that has
  // waited longest for its client is cut to make room.
  bool add(std::uint64_t& id, std::function<void()> closer) {
    std::function<void()> evicted;
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (limits.maxConnections != 0 && conns_.size() >= limits.maxConnections) {
        auto victim = conns_.end();
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
          if (it->second.busy) continue;
          if (victim == conns_.end() || it->second.waitingSince < victim->second.waitingSince) victim = it;
        }
        if (victim == conns_.end()) return false;
        evicted = std::move(victim->second.closer);
        conns_.erase(victim);
      }
      id = next_++;
      conns_.emplace(id, Conn{std::move(closer), std::chrono::steady_clock::now(), false});
    }
    if (evicted) evicted();
    return true;
  }
  // A handler runs for the connection (busy), or it waits on its client again.
  void setBusy(std::uint64_t id, bool busy) {
    std::lock_guard lock(mu_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    it->second.busy = busy;
    if (!busy) it->second.waitingSince = std::chrono::steady_clock::now();
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    conns_.erase(id);
  }
  std::size_t open() {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  void closeAll() {
    std::map<std::uint64_t, Conn> all;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      all.swap(conns_);
    }
    for (auto& [id, c] : all) c.closer();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // The accept loop's end, reported once.
  void finish(Error e) {
    if (!finished_.exchange(true)) result_.set_value(std::move(e));
  }
  Error wait() { return done_.get(); }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::uint64_t next_ = 0;
  struct Conn {
    std::function<void()> closer;
    std::chrono::steady_clock::time_point waitingSince;
    bool busy = false;
  };
  std::map<std::uint64_t, Conn> conns_;
  std::atomic<bool> finished_{false};
  std::promise<Error> result_;
  std::shared_future<Error> done_;
};

inline std::string httpDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

inline Request toRequest(const bhttp::request<bhttp::string_body>& m) {
  Request r;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  for (const auto& f : m) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  r.body = m.body();
  return r;
}

inline bhttp::response<bhttp::string_body> toBeast(const Response& r, unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> m;
  m.version(version);
  m.result(static_cast<unsigned>(r.status));
  m.set(bhttp::field::date, httpDate());
  for (const auto& h : r.headers) m.set(h.name, h.value);
  m.body() = r.body;
  m.keep_alive(keepAlive);
  m.prepare_payload();
  return m;
}

inline Response plainError(int status) {
  Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::to_string(status) + " " + std::string(reasonPhrase(status));
  return r;
}

inline Response callHandler(const ServerCore& core, const Request& req) {
  try {
    return core.handler(req);
  } catch (...) {
    return plainError(500);
  }
}

// Coroutines here are free functions taking their arguments by value: GCC 12 mishandles
// the captures of lambda coroutines once the lambda object is gone.
inline asio::awaitable<Response> runHandler(std::shared_ptr<ServerCore> core, Request req) {
  co_return callHandler(*core, req);
}

// One connection: requests are read and answered one after the other until the client
// closes, asks to close, sends something unusable, or the server is closed.
template <class Stream>
asio::awaitable<void> session(std::shared_ptr<ServerCore> core, std::shared_ptr<Stream> stream, std::uint64_t id) {
  beast::flat_buffer buf;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(core->limits.headerBytes));
    parser.body_limit(core->limits.bodyBytes);
    boost::system::error_code ec;
    co_await bhttp::async_read(*stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      int status = 0;
      if (ec == bhttp::error::body_limit) status = 413;
      else if (ec == bhttp::error::header_limit) status = 431;
      else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        status = 400;
      if (status != 0) {
        auto answer = plainError(status);
        for (const auto& h : core->limits.headers) answer.set(h.name, h.value);
        auto m = toBeast(answer, 11, false);
        co_await bhttp::async_write(*stream, m, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    auto& msg = parser.get();
    bool keepAlive = msg.keep_alive();
    unsigned version = msg.version();
    Request req = toRequest(msg);
    core->setBusy(id, true);
    Response resp = co_await asio::co_spawn(handlerPool(), runHandler(core, std::move(req)), asio::use_awaitable);
    // From here the connection waits on its client again (to take the answer, then to
    // send the next request), and may be cut to make room.
    core->setBusy(id, false);
    if (core->closed()) break;
    auto m = toBeast(resp, version, keepAlive);
    co_await bhttp::async_write(*stream, m, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keepAlive) break;
  }
  boost::system::error_code ignored;
  stream->close(ignored);
}

template <class Stream>
asio::awaitable<void> sessionThenForget(std::shared_ptr<ServerCore> core, std::shared_ptr<Stream> stream,
                                        std::uint64_t id) {
  co_await session(core, stream, id);
  core->remove(id);
}

// Runs a session for a freshly accepted connection; the stream's executor must be a
// strand of its own, so close() can reach it safely from any thread.
template <class Stream>
void startSession(const std::shared_ptr<ServerCore>& core, std::shared_ptr<Stream> stream) {
  std::uint64_t id = 0;
  auto ex = stream->get_executor();
  bool ok = core->add(id, [stream, ex] {
    asio::post(ex, [stream] {
      boost::system::error_code ignored;
      stream->close(ignored);
    });
  });
  if (!ok) {
    boost::system::error_code ignored;
    stream->close(ignored);
    return;
  }
  asio::co_spawn(ex, sessionThenForget(core, std::move(stream), id), [](std::exception_ptr) {});
}

}  // namespace orva::http
