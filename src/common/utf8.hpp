// UTF-8 decoding with the usual replacement rule: every byte that does not start a valid
// sequence reads as U+FFFD and advances by one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;
  std::size_t width;  // bytes consumed, at least 1 for non-empty input
};

// Decodes the character starting at s[pos]; pos must be < s.size().
Decoded decodeAt(std::string_view s, std::size_t pos);
// Decodes the last character of s; s must not be empty.
Decoded decodeLast(std::string_view s);

// Appends r as UTF-8; r must be a valid scalar value.
void append(std::string& out, char32_t r);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t r);

// s without Unicode white space at either end (invalid bytes are not white space).
std::string_view trimSpace(std::string_view s);

// UTF-16 conversion for calls into Windows (invalid input becomes U+FFFD).
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

}  // namespace orva::utf8
