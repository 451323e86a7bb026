// The process's one I/O loop for every HTTP server and client, and the pool that runs
// handlers, which may block (the UI server's handlers wait on the control channel).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace orva::http {

boost::asio::io_context& ioContext();
boost::asio::thread_pool& handlerPool();

}  // namespace orva::http
