/*
 * Builds the UI server around one random token, which is held by the Api for its bearer check and
 * handed back through Token(). Serve then passes every request on the loopback listener to
 * Api::handle.
 */
#include "ui/server.hpp"

#include <array>

#include "common/random.hpp"
#include "http/transports.hpp"

namespace orva::ui {

Result<std::unique_ptr<Server>> Server::New(std::shared_ptr<control::Backend> backend) {
  return New(std::move(backend), systemSettings(), systemPasswords());
}

Result<std::unique_ptr<Server>> Server::New(std::shared_ptr<control::Backend> backend,
                                            std::shared_ptr<SettingsFile> settings,
                                            std::shared_ptr<Passwords> passwords) {
  // Each byte becomes two hex digits, high nibble first: 0xA7 gives "a7", so 32 bytes give 64
  // characters.
  std::array<unsigned char, 32> bytes{};
  if (!randomBytes(bytes)) return fail("could not generate auth token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  auto api = std::make_unique<Api>(ApiDeps{std::move(backend), std::move(settings), std::move(passwords), token});
  return std::unique_ptr<Server>(new Server(std::move(token), std::move(api)));
}

Result<std::unique_ptr<http::Listener>> Server::Listen() { return http::listenLoopback(); }

Status Server::Serve(std::unique_ptr<http::Listener> ln) {
  // A raw pointer is enough here: api_ belongs to this Server, and srv lives only for the duration
  // of this call.
  Api* api = api_.get();
  http::Limits limits;
  // Referrer-Policy also goes into the http server's header list, besides the copy that
  // addCommonHeaders sets in Api::handle.
  limits.headers.push_back({"Referrer-Policy", "no-referrer"});
  http::Server srv(std::move(ln), [api](const http::Request& r) { return api->handle(r); }, limits);
  return srv.serve();
}

}  // namespace orva::ui
