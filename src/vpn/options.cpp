#include "vpn/options.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "common/utf8.hpp"

namespace orva::vpn {

namespace {

constexpr const char* kServerRequired = "the server is required";
constexpr const char* kBadHostName = "the server is not a valid host name";
constexpr const char* kNeedBrackets =
    "an IPv6 server must be written in brackets, e.g. [2001:db8::1]";
constexpr const char* kBadIPv6 = "the server is not a valid IPv6 address";
constexpr const char* kBadPort = "the server's port must be a number between 1 and 65535";
constexpr const char* kUsernameRequired = "the username is required";
constexpr const char* kBadUsername = "the username is not valid";
constexpr const char* kBadPin =
    "the certificate pin is not in a form openconnect accepts "
    "(pin-sha256:\xE2\x80\xA6, sha256:\xE2\x80\xA6, sha1:\xE2\x80\xA6 or a hex SHA-1)";

constexpr std::size_t kMaxServer = 261;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxUsername = 256;

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
constexpr bool isBase64(char c) { return isAlnum(c) || c == '+' || c == '/'; }

constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool isHex(char c) { return hexValue(c) >= 0; }

// Number of leading characters of s satisfying pred.
template <class Pred>
std::size_t countPrefix(std::string_view s, Pred pred) {
  std::size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  return n;
}

// 1 to 63 letters, digits and hyphens, starting and ending with a letter or digit.
bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (!isAlnum(label.front()) || !isAlnum(label.back())) return false;
  for (char c : label) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

// Exactly `min` to `max` hex digits making up all of s.
bool allHex(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && countPrefix(s, isHex) == s.size();
}

// The four pin forms openconnect understands; prefixes are lower case only.
bool validPin(std::string_view c) {
  constexpr std::string_view kPinSha256 = "pin-sha256:";
  constexpr std::string_view kSha256 = "sha256:";
  constexpr std::string_view kSha1 = "sha1:";
  if (c.starts_with(kPinSha256)) {
    std::string_view rest = c.substr(kPinSha256.size());
    const std::size_t digits = countPrefix(rest, isBase64);
    if (digits < 4 || digits > 43) return false;
    rest.remove_prefix(digits);
    const std::size_t padding = countPrefix(rest, [](char ch) { return ch == '='; });
    return padding <= 2 && padding == rest.size();
  }
  if (c.starts_with(kSha256)) return allHex(c.substr(kSha256.size()), 4, 64);
  if (c.starts_with(kSha1)) return allHex(c.substr(kSha1.size()), 4, 40);
  return allHex(c, 4, 40);
}

// Dotted decimal with exactly four octets 0-255 and no leading zeros.
bool parseIPv4(std::string_view s, std::uint8_t* out) {
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    const std::size_t digits = countPrefix(s, isDigit);
    if (digits == 0 || digits > 3) return false;
    if (digits > 1 && s.front() == '0') return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<unsigned>(s[i] - '0');
    if (value > 255) return false;
    out[field] = static_cast<std::uint8_t>(value);
    s.remove_prefix(digits);
  }
  return s.empty();
}

// RFC 4291 text form: eight groups of 1-4 hex digits, at most one "::" standing for one
// or more zero groups, and optionally a dotted IPv4 address in place of the last two
// groups. No zone suffix.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<std::uint8_t, 16> ip{};
  std::size_t n = 0;               // bytes filled so far
  std::optional<std::size_t> gap;  // byte position of "::"
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    if (n == 16) return std::nullopt;  // more than eight groups
    const std::size_t digits = countPrefix(s, isHex);
    if (digits < s.size() && s[digits] == '.') {
      // The IPv4 tail: only as the final piece and only where two groups fit. Without a
      // "::" it must start at byte 12, which the final length check enforces.
      if (n + 4 > 16) return std::nullopt;
      if (!parseIPv4(s, ip.data() + n)) return std::nullopt;
      n += 4;
      s = {};
      break;
    }
    if (digits == 0 || digits > 4) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 16 + static_cast<unsigned>(hexValue(s[i]));
    ip[n] = static_cast<std::uint8_t>(value >> 8);
    ip[n + 1] = static_cast<std::uint8_t>(value & 0xFF);
    n += 2;
    s.remove_prefix(digits);
    if (s.empty()) break;
    if (s.front() != ':' || s.size() == 1) return std::nullopt;  // junk, or a lone trailing ':'
    s.remove_prefix(1);
    if (s.front() == ':') {
      if (gap) return std::nullopt;  // a second "::"
      gap = n;
      s.remove_prefix(1);
    }
  }
  if (gap) {
    if (n == 16) return std::nullopt;  // "::" must stand for at least one zero group
    // Move the groups after the gap to the end and zero the gap.
    const std::size_t shift = 16 - n;
    for (std::size_t j = n; j-- > *gap;) ip[j + shift] = ip[j];
    for (std::size_t j = *gap; j < *gap + shift; ++j) ip[j] = 0;
  } else if (n != 16) {
    return std::nullopt;
  }
  return ip;
}

bool isIPv4Mapped(const std::array<std::uint8_t, 16>& ip) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

// The address between the brackets: IPv6 only, not IPv4 in either spelling. A zone
// suffix ("%eth0") is no part of the address syntax and so fails the parse.
bool validBracketedHost(std::string_view host) {
  // Without a colon it is an IPv4 address or nothing usable.
  if (host.find(':') == std::string_view::npos) return false;
  const auto ip = parseIPv6(host);
  return ip && !isIPv4Mapped(*ip);
}

// An optional sign, then decimal digits only, valued 1-65535. A negative number or one
// beyond 65535 (including those past the 64-bit range) is never a port, so the digits
// are only accumulated up to that bound.
bool validPort(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  if (p.empty() || countPrefix(p, isDigit) != p.size()) return false;
  if (negative) return false;
  std::uint32_t value = 0;
  for (char c : p) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

bool validHostName(std::string_view h) {
  if (h.ends_with('.')) h.remove_suffix(1);
  if (h.empty() || h.size() > kMaxHostName) return false;
  while (true) {
    const std::size_t dot = h.find('.');
    if (!validLabel(h.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    h.remove_prefix(dot + 1);
  }
}

Status ValidateServer(std::string_view s) {
  if (s.empty()) return fail(kServerRequired);
  if (s.size() > kMaxServer || s.front() == '-') return fail(kBadHostName);

  std::string_view port;
  if (s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return fail(kBadHostName);
    const std::string_view host = s.substr(1, close - 1);
    const std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return fail(kBadHostName);
    port = rest.empty() ? rest : rest.substr(1);
    if (!validBracketedHost(host)) return fail(kBadIPv6);
  } else {
    const std::size_t colon = s.rfind(':');
    const std::string_view host = s.substr(0, colon);
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fail(kNeedBrackets);
    if (!validHostName(host)) return fail(kBadHostName);
  }

  if ((!port.empty() || s.ends_with(':')) && !validPort(port)) return fail(kBadPort);
  return {};
}

Status ValidateUsername(std::string_view u) {
  if (u.empty()) return fail(kUsernameRequired);
  if (u.size() > kMaxUsername) return fail(kBadUsername);
  if (utf8::isWhiteSpace(utf8::decodeAt(u, 0).rune) || utf8::isWhiteSpace(utf8::decodeLast(u).rune)) {
    return fail(kBadUsername);
  }
  for (std::size_t i = 0; i < u.size();) {
    const utf8::Decoded d = utf8::decodeAt(u, i);
    if (d.rune < 0x20 || d.rune == 0x7F) return fail(kBadUsername);
    i += d.width;
  }
  return {};
}

Status ValidateServerCert(std::string_view c) {
  if (c.empty() || validPin(c)) return {};
  return fail(kBadPin);
}

Status Options::Validate() const {
  if (auto st = ValidateServer(Server); !st) return st;
  if (auto st = ValidateUsername(Username); !st) return st;
  return ValidateServerCert(ServerCert);
}

nlohmann::ordered_json toJSON(const Options& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["server"] = o.Server;
  j["username"] = o.Username;
  j["password"] = o.Password;
  j["otp"] = o.OTP;
  j["serverCert"] = o.ServerCert;
  return j;
}

}  // namespace orva::vpn
