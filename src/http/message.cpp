/*
 * Implements the header helpers over plain vectors: lookups compare names case-insensitively in
 * ASCII and return the first match, set replaces the first match or appends a new header, and
 * reasonPhrase and notFound supply the fixed texts the servers write.
 */
#include "http/message.hpp"

#include <algorithm>

namespace orva::http {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII A to Z fold; every other byte, including non-ASCII, must match exactly.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The view points into hs, so it stays valid only while that header vector is unchanged.
std::optional<std::string_view> find(const std::vector<Header>& hs, std::string_view name) {
  for (const auto& h : hs) {
    if (equalFold(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace

std::string_view Request::path() const {
  std::string_view t(target);
  // Without '?', find gives npos and substr keeps the whole target: "/status?x=1" gives "/status",
  // "/health" stays "/health".
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> Request::header(std::string_view name) const { return find(headers, name); }

// Only the first header of that name is replaced, keeping its spelling; any later duplicates
// remain.
void Response::set(std::string_view name, std::string value) {
  for (auto& h : headers) {
    if (equalFold(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::string(name), std::move(value)});
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find(headers, name); }

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // An unlisted code such as 418 gets an empty phrase, so plainError's body would read "418 "
    // with a trailing space.
    default: return "";
  }
}

Response notFound() {
  Response r;
  r.status = 404;
  r.set("Content-Type", "text/plain; charset=utf-8");
  // Keeps browsers from treating the plain-text body as another type.
  r.set("X-Content-Type-Options", "nosniff");
  r.body = "404 page not found\n";
  return r;
}

}  // namespace orva::http
