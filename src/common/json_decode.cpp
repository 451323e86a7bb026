/*
 * Decodes the first JSON value of a text into a list of typed fields in two passes. firstValueEnd
 * checks the whole value first: string escapes, number syntax, literals and nesting, with an
 * explicit stack of open containers capped at kMaxDepth, and returns where the value ends. Any
 * failure there returns before a field is touched. decodeInto then walks the checked text with
 * skip helpers that do no bounds or syntax checks, unquotes each key, finds its field with match
 * (exact name first, then folded name) and converts the member with store according to the field's
 * pointer type. Type mismatches do not stop the walk: later members are still stored and the first
 * mismatch is returned.
 */
#include "common/json_decode.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/utf8.hpp"

namespace orva::json {
namespace {

// Counts open containers, so the 10,001st nested opening bracket fails with "exceeded max depth".
constexpr std::size_t kMaxDepth = 10000;

// Only JSON's four white space bytes; other Unicode spaces are not skipped here.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, so one function serves both the check in scanString and the
// conversion in hex4.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns s.size() when only white space remains, which callers test as end of input.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Used wherever the text ends inside a value, including inside a string, an escape or a literal.
std::unexpected<Error> endOfInput() { return fail("unexpected end of JSON input"); }

// "invalid character 'x' looking for beginning of value"
std::unexpected<Error> badChar(char c, std::string_view context) {
  // Printable ASCII is shown in quotes, with a quote itself shown as '\''. Any other byte is shown
  // in hex, so a tab byte shows as '\x09'.
  const auto b = static_cast<unsigned char>(c);
  std::string shown;
  if (b >= 0x20 && b < 0x7F) {
    shown = c == '\'' ? "'\\''" : std::string{'\'', c, '\''};
  } else {
    char buf[8];
    std::snprintf(buf, sizeof buf, "'\\x%02x'", b);
    shown = buf;
  }
  return fail("invalid character " + shown + " " + std::string(context));
}

// --- Syntax -----------------------------------------------------------------------------
// The scanner checks the whole of the first value before anything is stored, so a value
// that turns out to be malformed or cut off stores nothing.

Result<std::size_t> scanString(std::string_view s, std::size_t i) {
  ++i;  // the opening quote
  for (;;) {
    if (i == s.size()) return endOfInput();
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (++i == s.size()) return endOfInput();
      const char e = s[i];
      if (e == 'u') {
        ++i;
        for (int k = 0; k < 4; ++k, ++i) {
          if (i == s.size()) return endOfInput();
          if (hexValue(s[i]) < 0) return badChar(s[i], "in \\u hexadecimal character escape");
        }
        // The digit loop has already moved i past the four digits, so the shared ++i below is
        // skipped.
        continue;
      }
      // The eight single-character escapes JSON allows.
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return badChar(e, "in string escape code");
      }
      ++i;
      continue;
    }
    // Any byte from 0x20 up passes here, valid UTF-8 or not; unquote repairs the rest.
    if (static_cast<unsigned char>(c) < 0x20) return badChar(c, "in string literal");
    ++i;
  }
}

// Scans an optional minus, then a single 0 or a run of digits, an optional fraction and an
// optional exponent. A leading zero ends the integer part, so "012" scans as "0" and stops at '1';
// inside a container that '1' then fails as a bad character after the element.
Result<std::size_t> scanNumber(std::string_view s, std::size_t i) {
  const auto digits = [&] {
    while (i < s.size() && isDigit(s[i])) ++i;
  };
  // After a minus at least one digit must follow, so "-" alone is end of input and "-x" is a bad
  // character.
  if (s[i] == '-') {
    if (++i == s.size()) return endOfInput();
    if (!isDigit(s[i])) return badChar(s[i], "in numeric literal");
  }
  if (s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < s.size() && s[i] == '.') {
    if (++i == s.size()) return endOfInput();
    if (!isDigit(s[i])) return badChar(s[i], "after decimal point in numeric literal");
    digits();
  }
  // The exponent sign is optional but a digit must follow: "1e" is end of input and "1e+x" is a
  // bad character.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return endOfInput();
    if (!isDigit(s[i])) return badChar(s[i], "in exponent of numeric literal");
    digits();
  }
  return i;
}

Result<std::size_t> scanLiteral(std::string_view s, std::size_t i, std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    // A text cut off mid-literal is end of input ("tru"), while a wrong byte is reported with the
    // byte expected ("trux" fails at 'x', expecting 'e').
    if (i + k == s.size()) return endOfInput();
    if (s[i + k] != word[k]) {
      return badChar(s[i + k], "in literal " + std::string(word) + " (expecting '" + word[k] + "')");
    }
  }
  return i + word.size();
}

// A string, number or literal starting at s[i] (i < s.size()).
Result<std::size_t> scanScalar(std::string_view s, std::size_t i) {
  // Picks the scanner by the first byte alone; i must be inside s.
  const char c = s[i];
  if (c == '"') return scanString(s, i);
  if (c == '-' || isDigit(c)) return scanNumber(s, i);
  if (c == 't') return scanLiteral(s, i, "true");
  if (c == 'f') return scanLiteral(s, i, "false");
  if (c == 'n') return scanLiteral(s, i, "null");
  return badChar(c, "looking for beginning of value");
}

// An object key and its colon, from s[i]; gives where the member's value starts.
Result<std::size_t> scanKey(std::string_view s, std::size_t i) {
  // Returns the index of the member's value start, with white space on both sides of the colon
  // skipped.
  if (i == s.size()) return endOfInput();
  if (s[i] != '"') return badChar(s[i], "looking for beginning of object key string");
  auto end = scanString(s, i);
  if (!end) return end;
  i = skipSpace(s, *end);
  if (i == s.size()) return endOfInput();
  if (s[i] != ':') return badChar(s[i], "after object key");
  return skipSpace(s, i + 1);
}

// Where the first JSON value of s ends. Nothing after that point is looked at.
Result<std::size_t> firstValueEnd(std::string_view s) {
  // Iterative rather than recursive, so nesting depth is bounded by kMaxDepth and the vector, not
  // by the call stack. Each pass of the outer loop reads one value start, then the inner loop
  // closes containers until one needs another element.
  std::vector<char> open;  // the enclosing containers, '{' or '['
  std::size_t i = skipSpace(s, 0);
  for (;;) {
    // A value starts at i.
    if (i == s.size()) return endOfInput();
    const char c = s[i];
    if (c == '{' || c == '[') {
      if (open.size() == kMaxDepth) return fail("exceeded max depth");
      open.push_back(c);
      i = skipSpace(s, i + 1);
      if (i == s.size()) return endOfInput();
      // An empty container closes at once: for "[]" the bracket is pushed and popped and the inner
      // loop returns 2. A non-empty object needs a key before its first value; a non-empty array
      // goes straight back to the value start.
      if (s[i] == (c == '{' ? '}' : ']')) {
        open.pop_back();
        ++i;
      } else if (c == '{') {
        auto next = scanKey(s, i);
        if (!next) return next;
        i = *next;
        continue;
      } else {
        continue;
      }
    } else {
      auto end = scanScalar(s, i);
      if (!end) return end;
      i = *end;
    }
    // A value ended at i: close containers until one wants another element.
    for (;;) {
      // The top-level end is returned without skipping trailing white space, so it is the index
      // just past the value.
      if (open.empty()) return i;
      i = skipSpace(s, i);
      if (i == s.size()) return endOfInput();
      const bool inObject = open.back() == '{';
      if (s[i] == ',') {
        i = skipSpace(s, i + 1);
        if (inObject) {
          auto next = scanKey(s, i);
          if (!next) return next;
          i = *next;
        }
        break;
      }
      if (s[i] == (inObject ? '}' : ']')) {
        open.pop_back();
        ++i;
        continue;
      }
      return badChar(s[i], inObject ? "after object key:value pair" : "after array element");
    }
  }
}

// --- Reading checked text -----------------------------------------------------------------
// From here on the text is known to be one well-formed value.

std::size_t skipString(std::string_view s, std::size_t i) {
  ++i;
  while (s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  return i + 1;
}

// Containers are skipped by counting bracket depth, while strings are skipped whole so brackets
// inside them do not count. For "[1,[2]]" the depth goes 1, 2, 1, 0 and the index stops just past
// the last bracket.
std::size_t skipValue(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    do {
      const char d = s[i];
      if (d == '"') {
        i = skipString(s, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') --depth;
      ++i;
    } while (depth > 0);
    return i;
  }
  // A number or a literal: up to the next space, comma, bracket or the end.
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}


// The four hex digits at s[i..i+4) (already checked).
char32_t hex4(std::string_view s, std::size_t i) {
  // For "00e9" this gives 0xE9; the digits were checked by scanString.
  char32_t r = 0;
  for (std::size_t k = 0; k < 4; ++k) r = r * 16 + static_cast<char32_t>(hexValue(s[i + k]));
  return r;
}

bool isHighSurrogate(char32_t r) { return r >= 0xD800 && r < 0xDC00; }
bool isLowSurrogate(char32_t r) { return r >= 0xDC00 && r < 0xE000; }

// The text of a checked string literal, quotes included. Invalid UTF-8 and unpaired
// surrogate escapes come out as U+FFFD.
std::string unquote(std::string_view lit) {
  const std::string_view body = lit.substr(1, lit.size() - 2);
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '\\') {
      const char e = body[i + 1];
      if (e != 'u') {
        switch (e) {
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          default: out.push_back(e); break;  // '"', '\\', '/'
        }
        i += 2;
        continue;
      }
      char32_t r = hex4(body, i + 2);
      i += 6;
      if (isHighSurrogate(r)) {
        // When the next escape is not a low surrogate, only the high one becomes U+FFFD; i is not
        // advanced past the next escape, so it is decoded on the next pass.
        if (i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
          const char32_t lo = hex4(body, i + 2);
          if (isLowSurrogate(lo)) {
            utf8::append(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
            i += 6;
            continue;
          }
        }
        r = utf8::kReplacement;
      } else if (isLowSurrogate(r)) {
        r = utf8::kReplacement;
      }
      utf8::append(out, r);
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A valid multi-byte sequence is copied verbatim, including an encoded U+FFFD, which has width
    // 3. An invalid or cut-off sequence consumes one byte and yields one U+FFFD, so each bad byte
    // gives its own replacement.
    const auto d = utf8::decodeAt(body, i);
    if (d.rune == utf8::kReplacement && d.width == 1) {
      utf8::append(out, utf8::kReplacement);
    } else {
      out.append(body.substr(i, d.width));
    }
    i += d.width;
  }
  return out;
}

// Member names compare in this form: ASCII letters in lower case, and the two non-ASCII
// letters whose simple case folding reaches an ASCII one.
std::string foldName(std::string_view name) {
  // "Server" folds to "server", and a name spelled with U+017F in place of 's' folds to the same
  // text. Any other byte, including an invalid one (width 1), is copied unchanged.
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto d = utf8::decodeAt(name, i);
    if (d.rune >= 'A' && d.rune <= 'Z') {
      out.push_back(static_cast<char>(d.rune - 'A' + 'a'));
    } else if (d.rune == 0x017F) {  // LATIN SMALL LETTER LONG S
      out.push_back('s');
    } else if (d.rune == 0x212A) {  // KELVIN SIGN
      out.push_back('k');
    } else {
      out.append(name.substr(i, d.width));
    }
    i += d.width;
  }
  return out;
}

std::string_view kindOf(std::string_view lit) {
  // Decides by the first byte of a checked value: anything not matched here starts with '-' or a
  // digit.
  switch (lit[0]) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

std::unexpected<Error> typeError(std::string_view what, std::string_view type, std::string_view field) {
  // Gives, for example, json: cannot decode bool into string field "server".
  return fail("json: cannot decode " + std::string(what) + " into " + std::string(type) + " field \"" +
              std::string(field) + "\"");
}

// Any fraction or exponent counts as non-integer, so "1.0" and "1e3" are refused for integer
// fields even though they are whole.
bool isInteger(std::string_view lit) { return lit.find_first_of(".eE") == std::string_view::npos; }

template <class Int>
std::optional<Int> parseInteger(std::string_view lit) {
  if (!isInteger(lit)) return std::nullopt;
  if constexpr (std::is_unsigned_v<Int>) {
    if (lit[0] == '-') return std::nullopt;  // "-0" included
  }
  Int v{};
  // The whole literal must convert; a value outside Int's range gives result_out_of_range, so
  // "9223372036854775808" fails for int64.
  const auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (ec != std::errc() || ptr != lit.data() + lit.size()) return std::nullopt;
  return v;
}

// Whether a well-formed number literal is below 1 in magnitude (so a range error from
// the conversion is an underflow, which reads as zero, and not an overflow).
bool belowOne(std::string_view lit) {
  // Finds the power of ten of the leading significant digit and adds the exponent: "12.5" gives 1,
  // "0.05" gives -2, and "5e-1" gives 0 + (-1) = -1, which is below one. "10e-1" gives 1 - 1 = 0,
  // so 1.0 is not below one.
  std::size_t i = lit[0] == '-' ? 1 : 0;
  std::int64_t exp10 = 0;  // the power of ten of the leading digit
  if (lit[i] != '0') {
    const std::size_t start = i;
    while (i < lit.size() && isDigit(lit[i])) ++i;
    exp10 = static_cast<std::int64_t>(i - start) - 1;
  } else {
    ++i;
    if (i < lit.size() && lit[i] == '.') {
      ++i;
      std::int64_t zeros = 0;
      while (i < lit.size() && lit[i] == '0') {
        ++zeros;
        ++i;
      }
      if (i == lit.size() || !isDigit(lit[i])) return true;  // all zeros
      exp10 = -(zeros + 1);
    } else {
      return true;  // zero
    }
  }
  const std::size_t e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = lit[k] == '-';
    if (lit[k] == '+' || lit[k] == '-') ++k;
    std::int64_t v = 0;
    for (; k < lit.size(); ++k) {
      // Once v reaches a billion, later digits are ignored, which keeps v from overflowing int64
      // on very long exponents.
      if (v < 1'000'000'000) v = v * 10 + (lit[k] - '0');
    }
    exp10 += negative ? -v : v;
  }
  return exp10 < 0;
}

std::optional<double> parseDouble(std::string_view lit) {
  double v = 0;
  // On result_out_of_range, ptr still points past the matched number, so the whole-literal test
  // applies before the range test.
  const auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v, std::chars_format::general);
  if (ptr != lit.data() + lit.size()) return std::nullopt;
  // An underflow reads as a signed zero: "1e-400" gives 0.0 and "-1e-400" gives -0.0. An overflow
  // such as "1e400" is rejected below.
  if (ec == std::errc::result_out_of_range && belowOne(lit)) return lit[0] == '-' ? -0.0 : 0.0;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Stores the member value lit (a checked JSON value) into the field.
Status store(const Field& f, std::string_view lit) {
  // null returns before the visit, so the field keeps its value. The visit then switches on the
  // pointer type held in the field's target.
  const std::string_view kind = kindOf(lit);
  if (kind == "null") return {};
  return std::visit(
      [&](auto* p) -> Status {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (kind != "string") return typeError(kind, "string", f.name);
          *p = unquote(lit);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (kind != "bool") return typeError(kind, "bool", f.name);
          *p = lit[0] == 't';
        } else {
          constexpr std::string_view type = std::is_same_v<T, double>          ? "double"
                                            : std::is_same_v<T, std::int64_t> ? "int64"
                                                                               : "uint64";
          if (kind != "number") return typeError(kind, type, f.name);
          std::optional<T> v;
          if constexpr (std::is_same_v<T, double>) {
            v = parseDouble(lit);
          } else {
            v = parseInteger<T>(lit);
          }
          // The message names the literal, such as "number 1.5", where a plain kind mismatch names
          // only the kind.
          if (!v) return typeError("number " + std::string(lit), type, f.name);
          *p = *v;
        }
        return {};
      },
      f.target);
}

// Every field is tried for an exact match before any folded one, so an exact name wins even when
// an earlier field folds to the same text. folded[j] must be the folded name of fields[j].
const Field* match(std::span<const Field> fields, std::span<const std::string> folded, const std::string& key) {
  for (const auto& f : fields) {
    if (f.name == key) return &f;
  }
  const std::string k = foldName(key);
  for (std::size_t j = 0; j < fields.size(); ++j) {
    if (folded[j] == k) return &fields[j];
  }
  return nullptr;
}

}  // namespace

// A default Strict has both flags off.
Status decodeInto(std::string_view text, std::span<const Field> fields) { return decodeInto(text, fields, Strict{}); }

Status decodeInto(std::string_view text, std::span<const Field> fields, Strict strict) {
  // Validation runs first; on any syntax error nothing is stored.
  const auto end = firstValueEnd(text);
  if (!end) return fail(end.error());
  if (strict.wholeText) {
    const std::size_t rest = skipSpace(text, *end);
    if (rest != text.size()) return badChar(text[rest], "after top-level value");
  }
  // From here on every index into v relies on v being one well-formed value, since the skip
  // helpers do no bounds checks.
  const std::string_view v = text.substr(0, *end);

  std::size_t i = skipSpace(v, 0);
  // A checked value that starts with 'n' can only be null.
  if (v[i] == 'n') {
    if (strict.objectOnly) return fail("json: cannot decode null into object");
    return {};  // null: the record stays as it was
  }
  if (v[i] != '{') return fail("json: cannot decode " + std::string(kindOf(v.substr(i))) + " into object");

  // Field names are folded once per call rather than once per key.
  std::vector<std::string> folded;
  folded.reserve(fields.size());
  for (const auto& f : fields) folded.push_back(foldName(f.name));

  // A default Status is a success; the test below replaces it only while it is still one, so later
  // failures are dropped.
  Status first;  // the first type mismatch; the other members are stored regardless
  i = skipSpace(v, i + 1);
  while (v[i] != '}') {
    const std::size_t keyEnd = skipString(v, i);
    const std::string key = unquote(v.substr(i, keyEnd - i));
    // Skips white space before the colon, steps over the colon, then skips white space before the
    // value.
    i = skipSpace(v, skipSpace(v, keyEnd) + 1);  // past the colon
    const std::size_t valueEnd = skipValue(v, i);
    if (const Field* f = match(fields, folded, key)) {
      // Members are stored in text order, so a key given twice is stored twice and the last value
      // is the one left in the field.
      if (auto st = store(*f, v.substr(i, valueEnd - i)); !st && first) first = st;
    }
    i = skipSpace(v, valueEnd);
    // Without a comma, v[i] is the closing brace, which ends the loop.
    if (v[i] == ',') i = skipSpace(v, i + 1);
  }
  return first;
}

Status decodeOptions(std::string_view text, vpn::Options& o) {
  // Each Field constructor overload picks the target's variant alternative from the member's
  // pointer type.
  return decodeInto(text, {
                              {"server", &o.Server},
                              {"username", &o.Username},
                              {"password", &o.Password},
                              {"otp", &o.OTP},
                              {"serverCert", &o.ServerCert},
                          });
}

Status decodeSnapshot(std::string_view text, vpn::Snapshot& s) {
  return decodeInto(text, {
                              {"state", &s.State},
                              {"server", &s.Server},
                              {"username", &s.Username},
                              {"ip", &s.IP},
                              {"error", &s.Error},
                              {"since", &s.Since},
                              {"uptime", &s.Uptime},
                              {"downBps", &s.DownBps},
                              {"upBps", &s.UpBps},
                              {"rxBytes", &s.RxBytes},
                              {"txBytes", &s.TxBytes},
                              {"latencyMs", &s.LatencyMs},
                          });
}

}  // namespace orva::json
