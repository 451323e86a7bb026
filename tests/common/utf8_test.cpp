/*
 * Tests the UTF-8 helpers: forward decoding with decodeAt, backward decoding with decodeLast, the
 * white-space test isWhiteSpace, and conversion to and from UTF-16 with toUtf16 and fromUtf16.
 * Decoding cases give an input, a start position and the expected rune and width. Every invalid
 * sequence must give kReplacement with width 1, so a caller moves on by one byte. Another test
 * checks that walking valid text backward gives the same characters as walking it forward. Byte
 * strings and code-unit strings go through escape and escape16 so failures show raw values.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace orva::utf8 {
namespace {

// Shows every byte outside printable ASCII as \xNN so failures stay readable.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal backslash in the input cannot be mistaken for an
    // \xNN sequence.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      char buf[8];
      // buf of 8 holds the four characters of \xNN plus the terminator.
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// Writes each UTF-16 code unit as <XXXX>, so surrogates and embedded NULs show in failure output;
// e.g. u"a" becomes <0061>.
std::string escape16(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "<%04X>", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

struct DecodeCase {
  std::string input;
  std::size_t pos;  // ignored by decodeLast
  char32_t rune;
  std::size_t width;
};

// GoogleTest calls PrintTo to show a failing parameter, so the output shows the escaped input and
// start position, not raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << '"' << escape(c.input) << "\" @" << c.pos;
}

// Short alias for the result every invalid sequence must give.
constexpr char32_t R = kReplacement;

// ---- decodeAt ------------------------------------------------------------------------

class DecodeAtTest : public ::testing::TestWithParam<DecodeCase> {};

// width is the number of bytes consumed; the valid cases show widths 1 to 4, and that bytes before
// pos or after the character are ignored.
TEST_P(DecodeAtTest, DecodesOneCharacter) {
  const DecodeCase& c = GetParam();
  const Decoded d = decodeAt(c.input, c.pos);
  EXPECT_EQ(static_cast<std::uint32_t>(d.rune), static_cast<std::uint32_t>(c.rune));
  EXPECT_EQ(d.width, c.width);
}

// Boundaries of each length: the smallest and largest values that fit in 1, 2, 3 and 4 bytes, the
// values on either side of the surrogate range, and U+10FFFF at the top.
INSTANTIATE_TEST_SUITE_P(
    ValidSequences, DecodeAtTest,
    ::testing::Values(DecodeCase{"a", 0, U'a', 1},
                      DecodeCase{std::string("\0", 1), 0, 0, 1},
                      DecodeCase{"\x7F", 0, 0x7F, 1},
                      DecodeCase{"\xC2\x80", 0, 0x80, 2},
                      DecodeCase{"\xDF\xBF", 0, 0x7FF, 2},
                      DecodeCase{"\xE0\xA0\x80", 0, 0x800, 3},
                      DecodeCase{"\xE2\x80\xA6", 0, 0x2026, 3},
                      DecodeCase{"\xED\x9F\xBF", 0, 0xD7FF, 3},
                      DecodeCase{"\xEE\x80\x80", 0, 0xE000, 3},
                      DecodeCase{"\xEF\xBF\xBD", 0, 0xFFFD, 3},  // a real U+FFFD is 3 wide
                      DecodeCase{"\xEF\xBF\xBF", 0, 0xFFFF, 3},
                      DecodeCase{"\xF0\x90\x80\x80", 0, 0x10000, 4},
                      DecodeCase{"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
                      DecodeCase{"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
                      DecodeCase{"\xC3\xA9trailing", 0, 0xE9, 2},
                      DecodeCase{"a\xC3\xA9" "b", 1, 0xE9, 2},
                      DecodeCase{"a\xC3\xA9" "b", 3, U'b', 1}));

// Every rejection gives R with width 1, even when the lead byte begins a plausible longer
// sequence. This covers overlong forms, surrogates, values above U+10FFFF, lead bytes from F5
// upward, truncation, and a wrong continuation at any position. Width 1 means the following bytes
// are decoded afresh.
INSTANTIATE_TEST_SUITE_P(
    InvalidSequences, DecodeAtTest,
    ::testing::Values(DecodeCase{"\x80", 0, R, 1},              // lone continuation
                      DecodeCase{"\xBF", 0, R, 1},
                      DecodeCase{"a\xC3\xA9" "b", 2, R, 1},     // middle of a sequence
                      DecodeCase{"\xC0\x80", 0, R, 1},          // overlong NUL
                      DecodeCase{"\xC1\xBF", 0, R, 1},          // overlong 2-byte
                      DecodeCase{"\xE0\x80\x80", 0, R, 1},      // overlong 3-byte
                      DecodeCase{"\xE0\x9F\xBF", 0, R, 1},
                      DecodeCase{"\xF0\x80\x80\x80", 0, R, 1},  // overlong 4-byte
                      DecodeCase{"\xF0\x8F\xBF\xBF", 0, R, 1},
                      DecodeCase{"\xED\xA0\x80", 0, R, 1},      // U+D800
                      DecodeCase{"\xED\xBF\xBF", 0, R, 1},      // U+DFFF
                      DecodeCase{"\xF4\x90\x80\x80", 0, R, 1},  // U+110000
                      DecodeCase{"\xF5\x80\x80\x80", 0, R, 1},
                      DecodeCase{"\xF8\x88\x80\x80\x80", 0, R, 1},
                      DecodeCase{"\xFE", 0, R, 1},
                      DecodeCase{"\xFF", 0, R, 1},
                      DecodeCase{"\xC2", 0, R, 1},              // truncated
                      DecodeCase{"\xE2\x80", 0, R, 1},
                      DecodeCase{"\xF0\x9F\x98", 0, R, 1},
                      DecodeCase{"\xC2\x41", 0, R, 1},          // bad continuation
                      DecodeCase{"\xC2\xC2\x80", 0, R, 1},
                      DecodeCase{"\xE2\x41\xA6", 0, R, 1},
                      DecodeCase{"\xE2\x80\x41", 0, R, 1},
                      DecodeCase{"\xF0\x9F\x98\x41", 0, R, 1},
                      DecodeCase{"\xF0\x9F\x41\x80", 0, R, 1}));

// ---- decodeLast ----------------------------------------------------------------------

class DecodeLastTest : public ::testing::TestWithParam<DecodeCase> {};

// pos is unused here; the result is the final character of the whole input.
TEST_P(DecodeLastTest, DecodesTheFinalCharacter) {
  const DecodeCase& c = GetParam();
  const Decoded d = decodeLast(c.input);
  EXPECT_EQ(static_cast<std::uint32_t>(d.rune), static_cast<std::uint32_t>(c.rune));
  EXPECT_EQ(d.width, c.width);
}

// Bytes before the last character, even a stray \x80, do not change the result.
INSTANTIATE_TEST_SUITE_P(
    ValidSequences, DecodeLastTest,
    ::testing::Values(DecodeCase{"a", 0, U'a', 1},
                      DecodeCase{"ab", 0, U'b', 1},
                      DecodeCase{"\xC3\xA9\x41", 0, U'A', 1},
                      DecodeCase{"a\xC3\xA9", 0, 0xE9, 2},
                      DecodeCase{"\xE2\x80\xA6", 0, 0x2026, 3},
                      DecodeCase{"\xEF\xBF\xBD", 0, 0xFFFD, 3},
                      DecodeCase{"x\xF0\x9F\x98\x80", 0, 0x1F600, 4},
                      DecodeCase{"\x80\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4}));

// A final byte that does not end a complete valid sequence gives R with width 1, so a backward
// walk drops one byte at a time. Cases cover a lead without its continuations, one continuation
// too many, and the same overlong, surrogate and out-of-range forms that decodeAt rejects.
INSTANTIATE_TEST_SUITE_P(
    InvalidSequences, DecodeLastTest,
    ::testing::Values(DecodeCase{"\xA9", 0, R, 1},
                      DecodeCase{"\xC3", 0, R, 1},
                      DecodeCase{"a\xC3", 0, R, 1},
                      DecodeCase{"\xE2\x80", 0, R, 1},
                      DecodeCase{"\xC3\xA9\xA9", 0, R, 1},          // one continuation too many
                      DecodeCase{"\xF0\x9F\x98\x80\x80", 0, R, 1},
                      DecodeCase{"\x80\x80\x80\x80\x80", 0, R, 1},
                      DecodeCase{"\xC0\x80", 0, R, 1},              // overlong
                      DecodeCase{"\xF0\x80\x80\x80", 0, R, 1},
                      DecodeCase{"\xED\xA0\x80", 0, R, 1},          // surrogate
                      DecodeCase{"\xF4\x90\x80\x80", 0, R, 1},      // above U+10FFFF
                      DecodeCase{"\xF0\x9F\x98", 0, R, 1}));

// Splits each valid text by stepping forward with decodeAt widths and backward with decodeLast
// widths, then reverses the backward list; both lists must hold the same runes and widths. ASSERT
// on the sizes keeps the element-wise loop from reading past the shorter list.
TEST(DecodeDirections, BackwardDecodingMirrorsForwardOnValidText) {
  const std::vector<std::string> texts = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC 5",
      "\xF0\x9F\x98\x80\xC2\x85\xE3\x80\x80z\xF4\x8F\xBF\xBF",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(escape(text));
    std::vector<Decoded> forward;
    for (std::size_t i = 0; i < text.size();) {
      forward.push_back(decodeAt(text, i));
      i += forward.back().width;
    }
    std::vector<Decoded> backward;
    // Each loop ends only if every reported width is at least 1.
    for (std::string_view rest = text; !rest.empty();) {
      backward.push_back(decodeLast(rest));
      rest.remove_suffix(backward.back().width);
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward.size(), backward.size());
    for (std::size_t i = 0; i < forward.size(); ++i) {
      EXPECT_EQ(static_cast<std::uint32_t>(forward[i].rune), static_cast<std::uint32_t>(backward[i].rune));
      EXPECT_EQ(forward[i].width, backward[i].width);
    }
  }
}

// ---- isWhiteSpace --------------------------------------------------------------------

TEST(IsWhiteSpace, AcceptsExactlyTheWhiteSpaceProperty) {
  // The accepted list is the White_Space property, including 0x85 and 0xA0 below 0x100 and the run
  // from 0x2000 to 0x200A.
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                             0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                             0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) {
    EXPECT_TRUE(isWhiteSpace(r)) << std::hex << static_cast<std::uint32_t>(r);
  }
  // Neighbours of every range, and look-alikes that are not white space.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   U'a',   0x7F,
                             0x84,   0x86,   0x9F,   0xA1,   0x167F, 0x1681, 0x180E,
                             0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E,
                             0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, 0x10FFFF};
  for (char32_t r : others) {
    EXPECT_FALSE(isWhiteSpace(r)) << std::hex << static_cast<std::uint32_t>(r);
  }
}

// ---- UTF-16 conversion ---------------------------------------------------------------

struct Utf16Case {
  std::string utf8;
  std::u16string utf16;
};

// Each pair must convert exactly both ways, including an embedded NUL (the explicit lengths keep
// it) and characters above U+FFFF, which become a surrogate pair, e.g. 0x1F600 - 0x10000 = 0xF600
// gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
TEST(Utf16, ConvertsValidTextBothWays) {
  const Utf16Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
      {"\xF0\x90\x80\x80", {char16_t(0xD800), char16_t(0xDC00)}},
      {"\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},
      {"C:\\Users\\\xC3\xA9lodie\\AppData", u"C:\\Users\\\u00E9lodie\\AppData"},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(escape(c.utf8));
    EXPECT_EQ(escape16(toUtf16(c.utf8)), escape16(c.utf16));
    EXPECT_EQ(escape(fromUtf16(c.utf16)), escape(c.utf8));
  }
}

// Only the UTF-8 to UTF-16 direction is checked. Each rejected byte gives one U+FFFD, as width 1
// implies: the truncated sequence F0 9F 98 gives three, and a stray continuation after a valid
// character gives one.
TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  const Utf16Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC0\x80" "b", u"a\uFFFD\uFFFD" "b"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is three bad bytes
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82\xAC\x80x", u"\u20AC\uFFFDx"},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(escape(c.utf8));
    EXPECT_EQ(escape16(toUtf16(c.utf8)), escape16(c.utf16));
  }
}

// Only fromUtf16 is checked. A high surrogate without a following low one, or a low one without a
// preceding high one, becomes the UTF-8 bytes of U+FFFD, while a valid pair right after a bad high
// surrogate is still joined.
TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Utf16Case cases[] = {
      {fffd, {char16_t(0xD83D)}},                        // lone high
      {fffd, {char16_t(0xDE00)}},                        // lone low
      {"a" + fffd + "b", {u'a', char16_t(0xD83D), u'b'}},
      {fffd + fffd, {char16_t(0xDE00), char16_t(0xD83D)}},  // wrong order
      {fffd + "\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}},
      {"x" + fffd, {u'x', char16_t(0xDBFF)}},               // high at the very end
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(escape16(c.utf16));
    EXPECT_EQ(escape(fromUtf16(c.utf16)), escape(c.utf8));
  }
}

}  // namespace
}  // namespace orva::utf8
