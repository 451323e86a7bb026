#include "http/io.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace orva::http {

boost::asio::io_context& ioContext() {
  // Never destroyed: sessions and timers may still be queued when the process ends.
  static auto* ctx = [] {
    auto* c = new boost::asio::io_context;
    auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(c->get_executor());
    (void)guard;
    for (int i = 0; i < 2; ++i) std::thread([c] { c->run(); }).detach();
    return c;
  }();
  return *ctx;
}

boost::asio::thread_pool& handlerPool() {
  static auto* pool = new boost::asio::thread_pool(32);
  return *pool;
}

}  // namespace orva::http
