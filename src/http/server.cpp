/*
 * Ties a Listener to a ServerCore that holds the handler: serve starts accepting and blocks on the
 * core's one result, and close cuts connections, shuts the listener and reports "server closed".
 */
#include "http/server.hpp"

#include <future>

#include "http/server_core.hpp"

namespace orva::http {

Server::Server(std::unique_ptr<Listener> ln, Handler handler, Limits limits)
    : ln_(std::move(ln)), core_(std::make_shared<ServerCore>(std::move(handler), limits)) {}

Server::~Server() { (void)close(); }

Status Server::serve() {
  if (core_->closed()) return fail("server closed");
  ln_->start(core_);
  return fail(core_->wait());
}

Status Server::close() {
  // Marking the core closed first makes add refuse any connection accepted while the listener
  // shuts.
  core_->closeAll();
  auto s = ln_->close();
  core_->finish(Error("server closed"));
  return s;
}

}  // namespace orva::http
