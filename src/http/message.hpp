// The HTTP layer's own request and answer records. Handlers are plain functions from
// Request to Response, so every route can be tested without a socket; the transports
// (loopback TCP, Unix socket, Windows named pipe) translate to and from the wire.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET", "POST", ... as sent
  std::string target;  // path and query, as sent
  std::vector<Header> headers;
  std::string body;

  // The path without the query part.
  std::string_view path() const;
  // The first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;

  void set(std::string_view name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

using Handler = std::function<Response(const Request&)>;

// "Not Found" for 404 and so on; empty for codes without a standard phrase.
std::string_view reasonPhrase(int status);

// The plain-text 404 answer every server gives for an unknown path.
Response notFound();

}  // namespace orva::http
