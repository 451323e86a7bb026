/*
 * Writes JSON by hand from an ordered_json value. append walks the value recursively, appendQuoted
 * escapes strings while checking UTF-8, and appendDouble chooses fixed or exponent notation.
 * writeJSON wraps the text in a Response with the JSON content type and a trailing line feed, and
 * writeErr builds the {"error": message} object it passes to writeJSON.
 */
#include "http/json_reply.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/utf8.hpp"

namespace orva::http {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kHex[] = "0123456789abcdef";

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Bytes below 0x80 are ASCII and handled one at a time; higher bytes start a UTF-8 sequence
    // and are decoded.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Control characters, and the three characters that matter to an HTML page
          // the text may end up in.
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const auto d = utf8::decodeAt(s, i);
    // A replacement rune one byte wide marks a byte that did not decode, which becomes the escape.
    if (d.rune == utf8::kReplacement && d.width == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end a line in JavaScript source.
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      // Well-formed multibyte sequences are copied as UTF-8, not escaped.
      out.append(s.substr(i, d.width));
    }
    i += d.width;
  }
  out.push_back('"');
}

// The shortest text that reads back as the same double: plain decimal notation, and
// exponent notation only for very small or very large magnitudes.
void appendDouble(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  const double a = std::fabs(f);
  // Zero stays in fixed notation, giving "0"; 0.5 gives "0.5", 3.0 gives "3", 1e21 gives "1e+21".
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "null";  // cannot happen with this buffer size
    return;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // "1e-07" → "1e-7"
  const std::size_t n = text.size();
  // Only a one-digit negative exponent with a leading zero is trimmed: "1e-07" becomes "1e-7",
  // while "1e-10" and "1e+21" are left as they are.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out.push_back(text[n - 1]);
    return;
  }
  out.append(text);
}

void append(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      // Integers are printed exactly through to_string, never through a double.
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendDouble(out, v.get<double>());
      return;
    case Json::value_t::string:
      appendQuoted(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool firstItem = true;
      for (const auto& item : v) {
        if (!firstItem) out.push_back(',');
        firstItem = false;
        append(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool firstItem = true;
      // Members come out in insertion order, which ordered_json keeps; keys get the same escaping
      // as string values.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!firstItem) out.push_back(',');
        firstItem = false;
        appendQuoted(out, it.key());
        out.push_back(':');
        append(out, it.value());
      }
      out.push_back('}');
      return;
    }
    default:  // null, and the kinds no answer of ours holds (binary, discarded)
      out += "null";
      return;
  }
}

}  // namespace

std::string encodeJSON(const nlohmann::ordered_json& v) {
  std::string out;
  append(out, v);
  return out;
}

Response writeJSON(int status, const nlohmann::ordered_json& v) {
  Response r;
  r.status = status;
  r.set("Content-Type", std::string(kJSONContentType));
  r.body = encodeJSON(v);
  // The line feed is added here, outside encodeJSON, so encodeJSON's text can be embedded
  // elsewhere.
  r.body.push_back('\n');
  return r;
}

// The message goes through appendQuoted like any string, so '<' or invalid UTF-8 in it are
// escaped.
Response writeErr(int status, std::string_view message) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = std::string(message);
  return writeJSON(status, body);
}

}  // namespace orva::http
