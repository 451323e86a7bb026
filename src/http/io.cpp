#include "http/io.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace orva::http {

boost::asio::io_context& ioContext() {
  // Never destroyed: sessions and timers may still be queued when the process ends. The
  // work guard lives beside the loop, so it stays reachable (no leak report at exit).
  struct Loop {
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  };
  static auto* loop = [] {
    auto* l = new Loop;
    for (int i = 0; i < 2; ++i) std::thread([l] { l->ctx.run(); }).detach();
    return l;
  }();
  return loop->ctx;
}

boost::asio::thread_pool& handlerPool() {
  static auto* pool = new boost::asio::thread_pool(32);
  return *pool;
}

}  // namespace orva::http
