/*
 * UTF-8 encoding and decoding helpers. decodeAt reads one code point strictly and reports any
 * invalid or cut-off sequence as a U+FFFD of width 1, so callers step one byte past bad input.
 * decodeLast finds the last sequence by walking back and reuses decodeAt. append encodes, and the
 * UTF-16 conversions and trimSpace are built on these.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace orva::utf8 {

namespace {

constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }


}  // namespace

// Chooses the form by range: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 | 0x29).
void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

Decoded decodeAt(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // pos must be inside s.
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length and the allowed range of the second byte; the
  // narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0F;
    // E0 80 80, an overlong form, fails because a second byte below 0xA0 is refused; ED A0 80, a
    // surrogate, fails because a second byte above 0x9F is refused.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (avail < len) {
    // Still only one byte is consumed, whatever the prefix looked like.
    return {kReplacement, 1};
  }
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) return {kReplacement, 1};
  r = (r << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if (!isContinuation(b)) return {kReplacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, len};
}

Decoded decodeLast(std::string_view s) {
  const std::size_t end = s.size();
  // s must not be empty.
  std::size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<unsigned char>(s[start]), 1};

  // Walk back to the nearest byte that can start a sequence, at most three bytes.
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && isContinuation(static_cast<unsigned char>(s[start]))) --start;

  const Decoded d = decodeAt(s, start);
  // A sequence that does not end exactly at the end of s counts as one bad last byte.
  if (start + d.width != end) return {kReplacement, 1};
  return d;
}

bool isWhiteSpace(char32_t r) {
  // These are the Unicode White_Space code points.
  switch (r) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028: case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Each invalid byte becomes one U+FFFD unit. A code point above U+FFFF is split: U+1F600 gives v =
// 0xF600, then 0xD83D and 0xDE00.
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decodeAt(s, i);
    i += d.width;
    if (d.rune < 0x10000) {
      out.push_back(static_cast<char16_t>(d.rune));
    } else {
      const char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

// A high surrogate followed by a low one is combined; any other surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      const char32_t low = s[i + 1];
      append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append(out, kReplacement);
    } else {
      append(out, u);
    }
  }
  return out;
}

// Returns a view into s without leading or trailing white space code points; an invalid byte stops
// the trimming on that side.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto d = decodeAt(s, 0);
    if (!isWhiteSpace(d.rune) || (d.rune == kReplacement && d.width == 1)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    auto d = decodeLast(s);
    if (!isWhiteSpace(d.rune) || (d.rune == kReplacement && d.width == 1)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

}  // namespace orva::utf8
