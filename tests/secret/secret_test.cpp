/*
 * Tests the secret module's text and credential helpers as table-driven gtest suites. The helpers
 * covered are simple per-code-point case folding, the SameAccount comparison and whole-text
 * foldCase built on it, UTF-8 to UTF-16 little-endian blob conversion in both directions with
 * U+FFFD for bad input, recognition of the not-stored error through wrapping, name checking, and
 * CredentialStore::Has. Most suites pair a small case struct with a TestWithParam fixture and an
 * INSTANTIATE_TEST_SUITE_P table. The local u8 helper and kFFFD build the expected UTF-8 bytes.
 */
#include "secret/secret.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orva::secret {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The three-byte UTF-8 form of U+FFFD, which u8(0xFFFD) also yields: 0xE0|0xF, 0x80|0x3F,
// 0x80|0x3D. The expectations below treat it as what each invalid input decodes to.
const std::string kFFFD = "\xEF\xBF\xBD";

// UTF-8 of one code point, for readable tables.
std::string u8(char32_t r) {
  std::string out;
  // Picks the length by range: one byte below 0x80, two below 0x800, three below 0x10000, four
  // otherwise. No check rejects surrogates or values above 0x10FFFF, so callers pass valid code
  // points.
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // Example for U+00E9: 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9, the bytes the
    // account table writes out by hand.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    // Example for U+10400: 0xF0|0, then 0x80|0x10, 0x80|0x10, 0x80|0, which gives F0 90 90 80,
    // matching the Deseret row of the account table.
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
  return out;
}

// --- Simple case folding ----------------------------------------------------------------

struct FoldCase {
  // One expectation: simpleFold(from) must equal to, and equal values mark code points that fold
  // to themselves.
  char32_t from;
  char32_t to;
};

class SimpleFold : public testing::TestWithParam<FoldCase> {};

TEST_P(SimpleFold, MapsOneCodePoint) {
  const auto& c = GetParam();
  // Both sides are cast to uint32_t so a failure prints plain numbers, and the hex message names
  // the input code point.
  EXPECT_EQ(static_cast<std::uint32_t>(simpleFold(c.from)), static_cast<std::uint32_t>(c.to))
      << std::hex << "U+" << static_cast<std::uint32_t>(c.from);
}

// Values from the Unicode case-folding data (statuses C and S; F and T are not simple).
INSTANTIATE_TEST_SUITE_P(
    All, SimpleFold,
    testing::Values(
        // ASCII
        FoldCase{U'A', U'a'}, FoldCase{U'Z', U'z'}, FoldCase{U'a', U'a'}, FoldCase{U'@', U'@'}, FoldCase{U'[', U'['},
        FoldCase{U'0', U'0'},
        // Latin-1
        FoldCase{0x00C0, 0x00E0}, FoldCase{0x00D6, 0x00F6}, FoldCase{0x00D7, 0x00D7} /* × */,
        FoldCase{0x00D8, 0x00F8}, FoldCase{0x00DE, 0x00FE}, FoldCase{0x00DF, 0x00DF} /* ß: full folding only */,
        FoldCase{0x00B5, 0x03BC} /* µ → μ */, FoldCase{0x00FF, 0x00FF}, FoldCase{0x00E9, 0x00E9},
        // Latin Extended-A
        FoldCase{0x0100, 0x0101}, FoldCase{0x0101, 0x0101}, FoldCase{0x012E, 0x012F}, FoldCase{0x0130, 0x0130} /* İ: T/F */,
        FoldCase{0x0131, 0x0131}, FoldCase{0x0132, 0x0133}, FoldCase{0x0139, 0x013A}, FoldCase{0x0147, 0x0148},
        FoldCase{0x0149, 0x0149}, FoldCase{0x014A, 0x014B}, FoldCase{0x0178, 0x00FF}, FoldCase{0x0179, 0x017A},
        FoldCase{0x017D, 0x017E}, FoldCase{0x017F, U's'},
        // Latin Extended-B and beyond
        FoldCase{0x0181, 0x0253}, FoldCase{0x01C4, 0x01C6}, FoldCase{0x01C5, 0x01C6}, FoldCase{0x01F1, 0x01F3},
        FoldCase{0x1E9E, 0x00DF} /* ẞ, status S */, FoldCase{0x1E00, 0x1E01}, FoldCase{0x1E9B, 0x1E61},
        // Greek
        FoldCase{0x0391, 0x03B1}, FoldCase{0x03A3, 0x03C3}, FoldCase{0x03C2, 0x03C3} /* final sigma */,
        FoldCase{0x03C3, 0x03C3}, FoldCase{0x0386, 0x03AC}, FoldCase{0x038F, 0x03CE}, FoldCase{0x0390, 0x0390},
        FoldCase{0x03D0, 0x03B2}, FoldCase{0x03D1, 0x03B8}, FoldCase{0x03F4, 0x03B8}, FoldCase{0x03D5, 0x03C6},
        FoldCase{0x03F0, 0x03BA}, FoldCase{0x03F5, 0x03B5}, FoldCase{0x0345, 0x03B9}, FoldCase{0x1FBE, 0x03B9},
        FoldCase{0x1F88, 0x1F80} /* status S */, FoldCase{0x1FBC, 0x1FB3}, FoldCase{0x1F08, 0x1F00},
        // Cyrillic
        FoldCase{0x0410, 0x0430}, FoldCase{0x042F, 0x044F}, FoldCase{0x0401, 0x0451}, FoldCase{0x0400, 0x0450},
        FoldCase{0x040F, 0x045F}, FoldCase{0x0460, 0x0461}, FoldCase{0x04C0, 0x04CF}, FoldCase{0x04C1, 0x04C2},
        FoldCase{0x0500, 0x0501}, FoldCase{0x0430, 0x0430}, FoldCase{0x1C80, 0x0432} /* rounded ve */,
        // Elsewhere
        FoldCase{0x0531, 0x0561} /* Armenian */, FoldCase{0x10A0, 0x2D00} /* Georgian */,
        FoldCase{0x13F8, 0x13F0} /* Cherokee */, FoldCase{0xAB70, 0x13A0}, FoldCase{0x13A0, 0x13A0},
        FoldCase{0x212A, U'k'} /* Kelvin */, FoldCase{0x212B, 0x00E5} /* Ångström */, FoldCase{0x2126, 0x03C9} /* Ohm */,
        FoldCase{0x2160, 0x2170} /* Roman numerals */, FoldCase{0x24B6, 0x24D0}, FoldCase{0xFF21, 0xFF41} /* fullwidth */,
        FoldCase{0x10400, 0x10428} /* Deseret */, FoldCase{0x1E900, 0x1E922} /* Adlam */, FoldCase{0x1E921, 0x1E943},
        FoldCase{0x1E922, 0x1E922}, FoldCase{0x10FFFF, 0x10FFFF}, FoldCase{0xFFFD, 0xFFFD}));

// A pair of account names and whether SameAccount must call them equal.
struct AccountCase {
  std::string a;
  std::string b;
  bool same;
};

class SameAccounts : public testing::TestWithParam<AccountCase> {};

TEST_P(SameAccounts, EqualUnderSimpleCaseFolding) {
  const auto& c = GetParam();
  // Checked in both argument orders, so the relation must be symmetric for every row.
  EXPECT_EQ(SameAccount(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(SameAccount(c.b, c.a), c.same) << c.b << " / " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    All, SameAccounts,
    testing::Values(AccountCase{"mario.rossi", "mario.rossi", true}, AccountCase{"Mario.Rossi", "mario.rossi", true},
                    AccountCase{"MARIO.ROSSI", "mario.rossi", true}, AccountCase{"", "", true},
                    AccountCase{"mario", "mario ", false}, AccountCase{" mario", "mario", false},
                    AccountCase{"mario", "maria", false}, AccountCase{"mario", "mari", false},
                    AccountCase{"DOMAIN\\User", "domain\\user", true},
                    AccountCase{"Jos\xC3\xA9", "JOS\xC3\x89", true},                       // é / É
                    AccountCase{"jose", "jos\xC3\xA9", false},                             // accents count
                    AccountCase{"stra\xC3\x9F" "e", "STRASSE", false},                     // ß is not "ss"
                    AccountCase{"\xE1\xBA\x9E", "\xC3\x9F", true},                         // ẞ / ß
                    AccountCase{"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},  // ΣΑΣ / σας
                    AccountCase{"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD", true},  // Иван
                    AccountCase{"\xD0\x81", "\xD0\xB5", false},                            // Ё is not е
                    AccountCase{"\xE2\x84\xAA" "elvin", "kelvin", true},                   // K sign
                    AccountCase{"\xC5\xBF" "am", "SAM", true},                             // long s
                    AccountCase{"\xC4\xB0", "i", false},                                   // İ
                    AccountCase{"\xC4\xB1", "I", false},                                   // ı
                    AccountCase{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},             // Deseret
                    AccountCase{"a\xFF", "A\xFE", true},  // invalid bytes both read as U+FFFD
                    AccountCase{"a\xFF", "a" + kFFFD, true},
                    AccountCase{std::string("a\0b", 3), std::string("A\0B", 3), true},
                    AccountCase{std::string("a\0b", 3), "ab", false}));

// foldCase returns the folded UTF-8 text rather than a comparison. The rows show that folding can
// change the byte length.
TEST(FoldCase, WholeTexts) {
  EXPECT_EQ(foldCase("Mario.ROSSI@Example.COM"), "mario.rossi@example.com");
  EXPECT_EQ(foldCase("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x83");
  // One invalid byte becomes three bytes of replacement, so the output is longer than the input.
  EXPECT_EQ(foldCase("x\xFFy"), "x" + kFFFD + "y");
  EXPECT_EQ(foldCase(""), "");
  // u8(0x212A) is three bytes, since it is below 0x10000, yet it folds to the single ASCII byte k,
  // while the four-byte Deseret letter stays four bytes.
  EXPECT_EQ(foldCase(u8(0x10400) + u8(0x212A)), u8(0x10428) + "k");
}

// --- The blob encoding ------------------------------------------------------------------

struct BlobCase {
  // Becomes the test's own name through the lambda passed to INSTANTIATE_TEST_SUITE_P, so it must
  // be unique and a valid identifier.
  std::string name;
  std::string text;
  Bytes bytes;
};

class ToBlob : public testing::TestWithParam<BlobCase> {};

// Each UTF-16 unit comes out low byte first, so U+FFFD is the pair 0xFD, 0xFF. In the malformed
// rows every byte of a bad sequence gets its own replacement unit: two bytes give two, four bytes
// give four.
TEST_P(ToBlob, EncodesUtf16LittleEndian) { EXPECT_EQ(utf16LEBytes(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    All, ToBlob,
    testing::Values(BlobCase{"Empty", "", {}}, BlobCase{"Ascii", "Ab1", {0x41, 0, 0x62, 0, 0x31, 0}},
                    BlobCase{"Latin1", "\xC3\xA9", {0xE9, 0x00}}, BlobCase{"Euro", "\xE2\x82\xAC", {0xAC, 0x20}},
                    BlobCase{"NonBmp", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},
                    BlobCase{"Highest", "\xF4\x8F\xBF\xBF", {0xFF, 0xDB, 0xFF, 0xDF}},
                    BlobCase{"Nul", std::string("a\0b", 3), {0x61, 0, 0, 0, 0x62, 0}},
                    BlobCase{"InvalidByte", "a\xFF", {0x61, 0, 0xFD, 0xFF}},
                    BlobCase{"CutSequence", "\xE2\x82", {0xFD, 0xFF, 0xFD, 0xFF}},
                    BlobCase{"EncodedSurrogate", "\xED\xA0\x80", {0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}},
                    BlobCase{"AboveUnicode", "\xF4\x90\x80\x80", {0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}},
                    BlobCase{"Overlong", "\xC0\xAF", {0xFD, 0xFF, 0xFD, 0xFF}}),
    [](const auto& p) { return p.param.name; });

class FromBlob : public testing::TestWithParam<BlobCase> {};

// The bytes are read in pairs. A lone last byte is dropped, so one byte gives an empty string and
// three bytes give one character. Zero units are kept as NUL characters, not treated as a
// terminator. Any surrogate that does not start a valid high-low pair becomes U+FFFD on its own.
// In the HighHighLow row only the first high unit is replaced and the next two still pair up.
TEST_P(FromBlob, DecodesPairsLowByteFirst) { EXPECT_EQ(fromUTF16LEBytes(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    All, FromBlob,
    testing::Values(BlobCase{"Empty", "", {}}, BlobCase{"OneByte", "", {0x41}},
                    BlobCase{"OddByteIgnored", "A", {0x41, 0x00, 0x42}}, BlobCase{"Ascii", "Ab", {0x41, 0, 0x62, 0}},
                    BlobCase{"LowByteFirst", "\xE2\x82\xAC", {0xAC, 0x20}},
                    BlobCase{"Pair", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},
                    BlobCase{"TrailingZeroKept", std::string("abc\0", 4), {0x61, 0, 0x62, 0, 0x63, 0, 0, 0}},
                    BlobCase{"OnlyZero", std::string("\0", 1), {0, 0}},
                    BlobCase{"LoneHigh", kFFFD, {0x3D, 0xD8}},
                    BlobCase{"LoneLow", kFFFD, {0x00, 0xDE}},
                    BlobCase{"Reversed", kFFFD + kFFFD, {0x00, 0xDE, 0x3D, 0xD8}},
                    BlobCase{"HighThenLetter", kFFFD + "A", {0x3D, 0xD8, 0x41, 0x00}},
                    BlobCase{"HighHighLow", kFFFD + "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}}),
    [](const auto& p) { return p.param.name; });

TEST(Blob, RoundTripsValidText) {
  // The braced list holds string literals, and each one is converted to a std::string as the loop
  // takes it.
  for (const std::string s : {"", "password", "p\xC3\xA4ssw\xC3\xB6rd", "\xF0\x9F\x94\x90\xF0\x9F\x98\x80 ok",
                              "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xCE\xA3\xCE\xB5\xCF\x81\xCE\xB2",
                              "tab\tand\nnewline"}) {
    const Bytes b = utf16LEBytes(s);
    // Every output is made of whole 16-bit units, so its size must be even.
    EXPECT_EQ(b.size() % 2, 0u);
    // The round trip is exact only for valid UTF-8. Invalid input would come back with U+FFFD in
    // place of the bad bytes.
    EXPECT_EQ(fromUTF16LEBytes(b), s);
  }
}

// --- Errors -------------------------------------------------------------------------------

TEST(NotStored, IsRecognisedAlsoWhenWrapped) {
  // isNotStored matches on the message: the exact text, or that text reached through any depth of
  // Error::wrap.
  EXPECT_EQ(ErrNotStored.message(), "no stored password");
  EXPECT_TRUE(isNotStored(ErrNotStored));
  EXPECT_TRUE(isNotStored(Error("no stored password")));
  EXPECT_TRUE(isNotStored(Error::wrap("reading the password: ", ErrNotStored)));
  EXPECT_TRUE(isNotStored(Error::wrap("a: ", Error::wrap("b: ", ErrNotStored))));
  // A message that merely contains the phrase does not count, so the match is not a substring
  // search.
  EXPECT_FALSE(isNotStored(Error("keyring read failed: no stored password yet")));
  EXPECT_FALSE(isNotStored(Error("CredRead failed: Access is denied.")));
  // A default-constructed Error is not taken as not-stored.
  EXPECT_FALSE(isNotStored(Error()));
}

TEST(CheckName, RefusesNul) {
  EXPECT_TRUE(checkName("mario"));
  // An empty name passes. The only refusal shown is for an embedded NUL.
  EXPECT_TRUE(checkName(""));
  // The explicit length 6 keeps the NUL inside the string, which a plain literal would cut off.
  const Status st = checkName(std::string("ma\0rio", 6));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid argument");
}

// Has is Get succeeding, whatever the store.
class ScriptedStore final : public CredentialStore {
 public:
  // The Result that Get returns for every name. It defaults to success, so Has starts out true.
  Result<std::string> next = std::string("pw");
  // Set and Delete succeed without doing anything, and Available is always true. Only Get affects
  // Has.
  Status Set(std::string_view, std::string_view) override { return {}; }
  Result<std::string> Get(std::string_view) override { return next; }
  Status Delete(std::string_view) override { return {}; }
  bool Available() override { return true; }
};

TEST(Has, IsTrueExactlyWhenGetSucceeds) {
  ScriptedStore s;
  EXPECT_TRUE(s.Has("u"));
  s.next = fail(ErrNotStored);
  EXPECT_FALSE(s.Has("u"));
  // Any failure from Get makes Has false, not just the not-stored error.
  s.next = fail("keyring read failed: the keyring is locked");
  EXPECT_FALSE(s.Has("u"));
}

}  // namespace
}  // namespace orva::secret
