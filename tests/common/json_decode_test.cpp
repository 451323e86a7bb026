/*
 * Exercises decodeInto, decodeOptions and decodeSnapshot through GoogleTest suites, each case
 * feeding JSON text and checking both the returned Status and what ended up in the target fields.
 * decodeInto takes a list of name-to-pointer bindings, so a field that keeps its starting value
 * ("before", "kept", "-" or the Record defaults) proves nothing was written to it. The suites go
 * from syntax and nesting depth, to the kind of the top-level value, to member-name matching, to
 * per-field kind and range checks, and then to string unescaping and UTF-8 repair. They end with
 * round trips through http::encodeJSON and vpn::toJSON.
 */
#include "common/json_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "http/json_reply.hpp"

namespace orva::json {
namespace {

// Expected whenever input runs out before one value is complete; messages are compared verbatim,
// so any change of wording in the decoder breaks these tests.
const std::string kEOF = "unexpected end of JSON input";
// The UTF-8 bytes of U+FFFD, which the decoder puts in place of each bad byte or unpaired
// surrogate inside string values.
const std::string kFFFD = "\xEF\xBF\xBD";

// Gives an empty string on success and the error message on failure, so one EXPECT_EQ checks both
// and a failing check prints the message.
std::string outcome(const Status& st) { return st ? std::string() : st.error().message(); }

// Builds deep nesting by concatenation; e.g. repeat("[", 3) gives "[[[", and zero times gives an
// empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// --- Syntax: what counts as one readable value ---------------------------------------------

struct SyntaxCase {
  std::string name;
  std::string text;
  // Whether decodeInto must succeed; every failing case also expects server to stay "before".
  bool ok;
  std::string server;  // the field afterwards; it starts as "before"
};

class JsonSyntax : public testing::TestWithParam<SyntaxCase> {};

// Only "server" is bound, so every other member must be skipped yet still checked for syntax.
// Success depends on the first complete value alone.
TEST_P(JsonSyntax, ReadsOnlyTheFirstWellFormedValue) {
  const auto& c = GetParam();
  std::string server = "before";
  const Status st = decodeInto(c.text, {{"server", &server}});
  EXPECT_EQ(st.has_value(), c.ok) << outcome(st);
  EXPECT_EQ(server, c.server);
}

// Passing cases show that text after the first value is never examined, even invalid bytes or half
// a value, and that a top-level null stores nothing. Failing cases cover truncation, grammar JSON
// forbids (single quotes, bare keys, comments, leading zeros, plus signs, hex, a byte order mark)
// and raw control characters inside strings. The last argument names each instance after
// SyntaxCase::name, so those names must be unique and valid test names.
INSTANTIATE_TEST_SUITE_P(
    All, JsonSyntax,
    testing::Values(
        SyntaxCase{"Plain", R"({"server":"a"})", true, "a"},
        SyntaxCase{"Whitespace", " \t\r\n{ \"server\" :\t\"a\" \n}\n ", true, "a"},
        SyntaxCase{"EmptyObject", "{}", true, "before"},
        SyntaxCase{"JunkAfter", R"({"server":"a"} trailing junk)", true, "a"},
        SyntaxCase{"SecondValueIgnored", R"({"server":"a"}{"server":"b"})", true, "a"},
        SyntaxCase{"ExtraClosers", R"({"server":"a"}}]])", true, "a"},
        SyntaxCase{"HalfValueAfter", R"({"server":"a"} {"server":)", true, "a"},
        SyntaxCase{"BadBytesAfter", "{\"server\":\"a\"}\xFF\xFE", true, "a"},
        SyntaxCase{"NullThenJunk", "nullx", true, "before"},
        SyntaxCase{"NestedIgnoredMembers",
                   R"({"x":[1,-2.5e-3,{"y":[true,false,null,"s\"}"]}],"z":{},"w":[],"server":"a"})", true, "a"},
        SyntaxCase{"Empty", "", false, "before"},
        SyntaxCase{"OnlySpace", " \n\t ", false, "before"},
        SyntaxCase{"OpenBrace", "{", false, "before"},
        SyntaxCase{"Unterminated", R"({"server":"a")", false, "before"},
        SyntaxCase{"UnterminatedAfterComma", R"({"server":"a",)", false, "before"},
        SyntaxCase{"UnterminatedString", R"({"server":"a)", false, "before"},
        SyntaxCase{"UnterminatedEscape", R"({"server":"a\)", false, "before"},
        SyntaxCase{"UnterminatedLiteral", "nul", false, "before"},
        SyntaxCase{"TrailingComma", R"({"server":"a",})", false, "before"},
        SyntaxCase{"MissingColon", R"({"server" "a"})", false, "before"},
        SyntaxCase{"MissingComma", R"({"server":"a" "x":1})", false, "before"},
        SyntaxCase{"SingleQuotes", R"({'server':'a'})", false, "before"},
        SyntaxCase{"BareKey", R"({server:"a"})", false, "before"},
        SyntaxCase{"ByteOrderMark", "\xEF\xBB\xBF{\"server\":\"a\"}", false, "before"},
        SyntaxCase{"BadByteOutsideString", "{\xFF\"server\":\"a\"}", false, "before"},
        SyntaxCase{"ControlCharInString", "{\"server\":\"a\x01\"}", false, "before"},
        SyntaxCase{"RawTabInString", "{\"server\":\"a\tb\"}", false, "before"},
        SyntaxCase{"RawNewlineInString", "{\"server\":\"a\nb\"}", false, "before"},
        SyntaxCase{"UnknownEscape", R"({"server":"a\x"})", false, "before"},
        SyntaxCase{"ShortUnicodeEscape", R"({"server":"\u12"})", false, "before"},
        SyntaxCase{"BadHexEscape", R"({"server":"\u12G4"})", false, "before"},
        SyntaxCase{"LeadingZero", R"({"x":01,"server":"a"})", false, "before"},
        SyntaxCase{"BareMinus", R"({"x":-,"server":"a"})", false, "before"},
        SyntaxCase{"PlusSign", R"({"x":+1,"server":"a"})", false, "before"},
        SyntaxCase{"NoIntegerPart", R"({"x":.5,"server":"a"})", false, "before"},
        SyntaxCase{"NoFraction", R"({"x":1.,"server":"a"})", false, "before"},
        SyntaxCase{"NoExponent", R"({"x":1e,"server":"a"})", false, "before"},
        SyntaxCase{"Hex", R"({"x":0x10,"server":"a"})", false, "before"},
        SyntaxCase{"NaN", R"({"x":NaN,"server":"a"})", false, "before"},
        SyntaxCase{"BadLiteral", R"({"x":tru,"server":"a"})", false, "before"},
        SyntaxCase{"CapitalLiteral", R"({"x":True,"server":"a"})", false, "before"},
        SyntaxCase{"Comment", R"({"server":"a" /* c */})", false, "before"},
        SyntaxCase{"UnclosedArray", R"({"x":[1,2,"server":"a"})", false, "before"},
        SyntaxCase{"MismatchedBracket", R"({"x":[1,2},"server":"a"})", false, "before"},
        SyntaxCase{"ArrayTrailingComma", R"({"x":[1,],"server":"a"})", false, "before"},
        // Stored nothing although the first member was fine: the whole value is checked first.
        SyntaxCase{"ErrorAfterGoodMember", R"({"server":"a","x":})", false, "before"}),
    [](const auto& p) { return p.param.name; });

// Running out of input, even with only whitespace or an unclosed object, gives kEOF; a wrong byte
// is quoted in the message, with a control byte written as an escape.
TEST(JsonSyntaxMessages, EndOfInputAndBadCharacterAreTold) {
  std::string s;
  EXPECT_EQ(outcome(decodeInto("", {{"server", &s}})), kEOF);
  EXPECT_EQ(outcome(decodeInto("  ", {{"server", &s}})), kEOF);
  EXPECT_EQ(outcome(decodeInto(R"({"server":"a")", {{"server", &s}})), kEOF);
  EXPECT_EQ(outcome(decodeInto("<html>", {{"server", &s}})),
            "invalid character '<' looking for beginning of value");
  EXPECT_EQ(outcome(decodeInto("{\"a\":\"\x01\"}", {{"server", &s}})),
            "invalid character '\\x01' in string literal");
}

// Every object or array counts as a level: 1 + 9999 brackets is 10000 levels and succeeds, while 1
// + 10000 is 10001 and fails with its own message.
TEST(JsonSyntaxDepth, TenThousandLevelsAreTheLimit) {
  std::string s;
  // The outer object is the first level.
  const std::string deepest = R"({"x":)" + repeat("[", 9999) + repeat("]", 9999) + R"(,"server":"a"})";
  EXPECT_TRUE(decodeInto(deepest, {{"server", &s}}));
  EXPECT_EQ(s, "a");

  // Reset so the next check proves that the failing decode wrote nothing.
  s = "before";
  const std::string tooDeep = R"({"x":)" + repeat("[", 10000) + repeat("]", 10000) + R"(,"server":"a"})";
  EXPECT_EQ(outcome(decodeInto(tooDeep, {{"server", &s}})), "exceeded max depth");
  EXPECT_EQ(s, "before");
}

// --- The value must be an object (or null) -------------------------------------------------

struct TopCase {
  std::string text;
  bool ok;
};

class JsonTopLevel : public testing::TestWithParam<TopCase> {};

// None of the texts sets a server member, so Server must stay "kept" whether the top-level kind is
// accepted or refused.
TEST_P(JsonTopLevel, OnlyObjectsAndNullDecodeIntoARecord) {
  const auto& c = GetParam();
  vpn::Options o;
  o.Server = "kept";
  const Status st = decodeOptions(c.text, o);
  EXPECT_EQ(st.has_value(), c.ok) << outcome(st);
  EXPECT_EQ(o.Server, "kept");
}

// Only an object or null decodes into a record. An array is refused even when it holds an object
// with a matching member, and a string equal to a member name is refused too.
INSTANTIATE_TEST_SUITE_P(All, JsonTopLevel,
                         testing::Values(TopCase{"null", true}, TopCase{"  null  ", true}, TopCase{"{}", true},
                                         TopCase{"true", false}, TopCase{"false", false}, TopCase{"0", false},
                                         TopCase{"-1.5e3", false}, TopCase{R"("server")", false},
                                         TopCase{"[]", false}, TopCase{R"([{"server":"a"}])", false}));

// The message names the kind of JSON value found (array, string, number), not its text.
TEST(JsonTopLevelMessages, NamesTheKindFound) {
  vpn::Options o;
  EXPECT_EQ(outcome(decodeOptions("[1]", o)), "json: cannot decode array into object");
  EXPECT_EQ(outcome(decodeOptions(R"("x")", o)), "json: cannot decode string into object");
  EXPECT_EQ(outcome(decodeOptions("12", o)), "json: cannot decode number into object");
}

// --- Member names ---------------------------------------------------------------------------

struct NameCase {
  std::string name;
  std::string text;
  std::string want;  // the field afterwards; it starts as "before"
};

class JsonMemberNames : public testing::TestWithParam<NameCase> {};

// Both "server" and "link" are bound, and whichever one left "before" is compared, so one table
// covers names that match either field. ASSERT ends a case early because every text here is valid.
TEST_P(JsonMemberNames, MatchWithoutRegardToCase) {
  const auto& c = GetParam();
  std::string server = "before";
  std::string link = "before";
  ASSERT_TRUE(decodeInto(c.text, {{"server", &server}, {"link", &link}}));
  EXPECT_EQ(server == "before" ? link : server, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    All, JsonMemberNames,
    testing::Values(
        NameCase{"Exact", R"({"server":"v"})", "v"},
        NameCase{"Upper", R"({"SERVER":"v"})", "v"},
        NameCase{"Mixed", R"({"SeRvEr":"v"})", "v"},
        NameCase{"LongS", "{\"\xC5\xBF" "erver\":\"v\"}", "v"},
        NameCase{"LongSEscaped", R"({"\u017fERVER":"v"})", "v"},
        NameCase{"Kelvin", "{\"lin\xE2\x84\xAA\":\"v\"}", "v"},
        NameCase{"EscapedAscii", R"({"\u0073erver":"v"})", "v"},
        NameCase{"Longer", R"({"servers":"v"})", "before"},
        NameCase{"Shorter", R"({"serve":"v"})", "before"},
        NameCase{"Space", R"({"server ":"v"})", "before"},
        NameCase{"OtherNonAscii", "{\"s\xC3\xA9rver\":\"v\"}", "before"},
        NameCase{"InvalidByteInName", "{\"serv\xFF" "er\":\"v\"}", "before"},
        NameCase{"LastWins", R"({"server":"a","server":"b"})", "b"},
        NameCase{"LastWinsAcrossCase", R"({"server":"a","SERVER":"b"})", "b"},
        NameCase{"LastWinsAcrossCaseReversed", R"({"SERVER":"a","server":"b"})", "b"},
        NameCase{"NullKeeps", R"({"server":null})", "before"},
        NameCase{"NullAfterValueKeeps", R"({"server":"a","server":null})", "a"},
        NameCase{"UnknownMembersIgnored", R"({"other":5,"x":{"server":"no"},"server":"v","y":[]})", "v"}),
    [](const auto& p) { return p.param.name; });

// With both "name" and "NAME" bound, an exact match picks its own field. A name that matches
// neither exactly goes to the first binding, as "Name" does, and in the last case each member has
// its exact field, so both are set.
TEST(JsonMemberNamesPrecedence, ExactNameBeatsAFoldedOne) {
  struct Case {
    std::string text;
    std::string lower, upper;
  };
  const std::vector<Case> cases = {
      {R"({"name":"1"})", "1", "-"},
      {R"({"NAME":"1"})", "-", "1"},
      {R"({"Name":"1"})", "1", "-"},  // no exact match: the first field that folds alike
      {R"({"NAME":"1","name":"2"})", "2", "1"},
  };
  for (const auto& c : cases) {
    std::string lower = "-", upper = "-";
    ASSERT_TRUE(decodeInto(c.text, {{"name", &lower}, {"NAME", &upper}})) << c.text;
    EXPECT_EQ(lower, c.lower) << c.text;
    EXPECT_EQ(upper, c.upper) << c.text;
  }
}

// --- Field kinds ------------------------------------------------------------------------

struct Record {
  // Non-zero defaults for i, u and d let a stored 0 be told apart from an untouched field; b
  // starts false, so storing false cannot be seen.
  std::string s = "s0";
  bool b = false;
  std::int64_t i = 7;
  std::uint64_t u = 7;
  double d = 7;
};

// Binds each Record field to a member whose name is spelled the same as the field.
Status decodeRecord(std::string_view text, Record& r) {
  return decodeInto(text, {{"s", &r.s}, {"b", &r.b}, {"i", &r.i}, {"u", &r.u}, {"d", &r.d}});
}

struct KindCase {
  std::string member;  // a JSON member
  bool ok;
  Record want;  // compared field by field with the default record as the start
};

// Builds an expected Record from the defaults plus one change; e.g. with([](Record& r) { r.i = 42;
// }) differs only in i. The auto parameter makes it an abbreviated function template.
Record with(auto change) {
  Record r;
  change(r);
  return r;
}

class JsonFieldKinds : public testing::TestWithParam<KindCase> {};

// All five fields are compared, so a failing case or a null case must leave every default
// untouched. The signbit check tells -0.0 from 0.0, which compare equal.
TEST_P(JsonFieldKinds, ValuesMustFitTheirField) {
  const auto& c = GetParam();
  Record r;
  const Status st = decodeRecord("{" + c.member + "}", r);
  EXPECT_EQ(st.has_value(), c.ok) << c.member << ": " << outcome(st);
  EXPECT_EQ(r.s, c.want.s);
  EXPECT_EQ(r.b, c.want.b);
  EXPECT_EQ(r.i, c.want.i);
  EXPECT_EQ(r.u, c.want.u);
  EXPECT_EQ(r.d, c.want.d);
  EXPECT_EQ(std::signbit(r.d), std::signbit(c.want.d));
}

// Boundary values for the cases below: 9223372036854775807 is i64max and one more fails,
// -9223372036854775808 is i64min and one less fails, and 18446744073709551615 is u64max and one
// more fails.
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();

// Integer fields take only numbers written without a fraction or exponent, so 1.0 and 1e3 fail; -0
// reads as 0 for int64, but any minus sign fails for uint64. Double fields take any number:
// 12345678901234567890 is past int64 yet reads as a double, underflow gives zero with its sign
// kept, and overflow such as 1e400 fails. null succeeds and changes nothing for every kind. Names
// come from the index because member text is not a valid test name.
INSTANTIATE_TEST_SUITE_P(
    All, JsonFieldKinds,
    testing::Values(
        // strings
        KindCase{R"("s":"text")", true, with([](Record& r) { r.s = "text"; })},
        KindCase{R"("s":"")", true, with([](Record& r) { r.s = ""; })},
        KindCase{R"("s":5)", false, {}}, KindCase{R"("s":true)", false, {}},
        KindCase{R"("s":{})", false, {}}, KindCase{R"("s":["a"])", false, {}},
        KindCase{R"("s":null)", true, {}},
        // booleans
        KindCase{R"("b":true)", true, with([](Record& r) { r.b = true; })},
        KindCase{R"("b":false)", true, {}}, KindCase{R"("b":"true")", false, {}},
        KindCase{R"("b":1)", false, {}}, KindCase{R"("b":null)", true, {}},
        // signed integers
        KindCase{R"("i":42)", true, with([](Record& r) { r.i = 42; })},
        KindCase{R"("i":-42)", true, with([](Record& r) { r.i = -42; })},
        KindCase{R"("i":0)", true, with([](Record& r) { r.i = 0; })},
        KindCase{R"("i":-0)", true, with([](Record& r) { r.i = 0; })},
        KindCase{R"("i":9223372036854775807)", true, with([](Record& r) { r.i = i64max; })},
        KindCase{R"("i":-9223372036854775808)", true, with([](Record& r) { r.i = i64min; })},
        KindCase{R"("i":9223372036854775808)", false, {}},
        KindCase{R"("i":-9223372036854775809)", false, {}},
        KindCase{R"("i":1.5)", false, {}}, KindCase{R"("i":1.0)", false, {}},
        KindCase{R"("i":1e3)", false, {}}, KindCase{R"("i":1E3)", false, {}},
        KindCase{R"("i":"5")", false, {}}, KindCase{R"("i":true)", false, {}},
        KindCase{R"("i":[5])", false, {}}, KindCase{R"("i":null)", true, {}},
        // unsigned integers
        KindCase{R"("u":18446744073709551615)", true, with([](Record& r) { r.u = u64max; })},
        KindCase{R"("u":0)", true, with([](Record& r) { r.u = 0; })},
        KindCase{R"("u":18446744073709551616)", false, {}},
        KindCase{R"("u":-1)", false, {}}, KindCase{R"("u":-0)", false, {}},
        KindCase{R"("u":2.0)", false, {}}, KindCase{R"("u":2e2)", false, {}},
        KindCase{R"("u":"1")", false, {}},
        // doubles
        KindCase{R"("d":1.5)", true, with([](Record& r) { r.d = 1.5; })},
        KindCase{R"("d":0.1)", true, with([](Record& r) { r.d = 0.1; })},
        KindCase{R"("d":3)", true, with([](Record& r) { r.d = 3; })},
        KindCase{R"("d":-2.5E+2)", true, with([](Record& r) { r.d = -250; })},
        KindCase{R"("d":1e3)", true, with([](Record& r) { r.d = 1000; })},
        KindCase{R"("d":-0)", true, with([](Record& r) { r.d = -0.0; })},
        KindCase{R"("d":12345678901234567890)", true, with([](Record& r) { r.d = 12345678901234567890.0; })},
        KindCase{R"("d":1.7976931348623157e308)", true,
                 with([](Record& r) { r.d = std::numeric_limits<double>::max(); })},
        KindCase{R"("d":4.9e-324)", true,
                 with([](Record& r) { r.d = std::numeric_limits<double>::denorm_min(); })},
        // Too small to represent reads as zero; too large is an error.
        KindCase{R"("d":1e-400)", true, with([](Record& r) { r.d = 0; })},
        KindCase{R"("d":-0.0000001e-400)", true, with([](Record& r) { r.d = -0.0; })},
        KindCase{R"("d":1e400)", false, {}}, KindCase{R"("d":-1e400)", false, {}},
        KindCase{R"("d":1e999999999999999999999)", false, {}},
        KindCase{R"("d":"1")", false, {}}, KindCase{R"("d":false)", false, {}},
        KindCase{R"("d":null)", true, {}}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// The message quotes the field's binding name, not the member as written, so "S" reports field
// "s". A number refused by an integer field has its text included; other mismatches name only the
// JSON kind.
TEST(JsonFieldKindsMessages, NameTheFieldAndTheValue) {
  Record r;
  EXPECT_EQ(outcome(decodeRecord(R"({"s":5})", r)), R"(json: cannot decode number into string field "s")");
  EXPECT_EQ(outcome(decodeRecord(R"({"b":"x"})", r)), R"(json: cannot decode string into bool field "b")");
  EXPECT_EQ(outcome(decodeRecord(R"({"i":1.5})", r)), R"(json: cannot decode number 1.5 into int64 field "i")");
  EXPECT_EQ(outcome(decodeRecord(R"({"u":-1})", r)), R"(json: cannot decode number -1 into uint64 field "u")");
  EXPECT_EQ(outcome(decodeRecord(R"({"d":[]})", r)), R"(json: cannot decode array into double field "d")");
  EXPECT_EQ(outcome(decodeRecord(R"({"S":{}})", r)), R"(json: cannot decode object into string field "s")");
}

// A kind mismatch does not stop decoding: s and d are still stored, i and u keep 7, and only the
// first mismatch, on i, is reported. A syntax error, by contrast, stores nothing.
TEST(JsonFieldKindsMismatch, OtherMembersAreStillStoredAndTheFirstErrorTold) {
  Record r;
  const Status st = decodeRecord(R"({"i":"x","s":"stored","u":-5,"d":2.5})", r);
  EXPECT_EQ(outcome(st), R"(json: cannot decode string into int64 field "i")");
  EXPECT_EQ(r.s, "stored");
  EXPECT_EQ(r.i, 7);
  EXPECT_EQ(r.u, 7u);
  EXPECT_EQ(r.d, 2.5);
}

// --- String contents --------------------------------------------------------------------

struct TextCase {
  std::string name;
  std::string literal;  // the JSON string, quotes included
  std::string want;
};

class JsonStrings : public testing::TestWithParam<TextCase> {};

// Wraps the literal as the value of member s; ASSERT because every literal here is valid JSON.
TEST_P(JsonStrings, DecodeToUtf8) {
  const auto& c = GetParam();
  std::string s;
  ASSERT_TRUE(decodeInto(R"({"s":)" + c.literal + "}", {{"s", &s}}));
  EXPECT_EQ(s, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    All, JsonStrings,
    testing::Values(
        TextCase{"Ascii", R"("plain text")", "plain text"},
        TextCase{"Utf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        TextCase{"ShortEscapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        TextCase{"UnicodeEscape", R"("\u00e9\u20AC\u0000")", std::string("\xC3\xA9\xE2\x82\xAC\0", 6)},
        TextCase{"SurrogatePair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        TextCase{"LoneHighSurrogate", R"("\ud800")", kFFFD},
        TextCase{"LoneLowSurrogate", R"("a\udc00b")", "a" + kFFFD + "b"},
        TextCase{"HighThenLetterEscape", R"("\ud800\u0041")", kFFFD + "A"},
        TextCase{"HighThenPair", R"("\ud800\ud83d\ude00")", kFFFD + "\xF0\x9F\x98\x80"},
        TextCase{"HighThenText", R"("\ud800x")", kFFFD + "x"},
        TextCase{"ReversedPair", R"("\ude00\ud83d")", kFFFD + kFFFD},
        TextCase{"InvalidByte", "\"a\xFF" "b\"", "a" + kFFFD + "b"},
        TextCase{"Continuation", "\"\x80\"", kFFFD},
        TextCase{"TruncatedSequence", "\"\xE2\x82\"", kFFFD + kFFFD},
        TextCase{"Overlong", "\"\xC0\xAF\"", kFFFD + kFFFD},
        TextCase{"EncodedSurrogate", "\"\xED\xA0\x80\"", kFFFD + kFFFD + kFFFD},
        TextCase{"AboveMax", "\"\xF4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},
        TextCase{"RealReplacementChar", "\"\xEF\xBF\xBD\"", kFFFD},
        TextCase{"Delete", "\"\x7F\"", "\x7F"}),
    [](const auto& p) { return p.param.name; });

// --- The product's records ------------------------------------------------------------------

TEST(JsonOptions, AllFiveMembers) {
  // All five members are bound; the password also checks that \" escapes decode to plain quotes.
  vpn::Options o;
  ASSERT_TRUE(decodeOptions(
      R"({"server":"vpn.example.com:8443","username":"mrossi","password":"pw \"q\"","otp":"123456",)"
      R"("serverCert":"pin-sha256:abc="})",
      o));
  EXPECT_EQ(o.Server, "vpn.example.com:8443");
  EXPECT_EQ(o.Username, "mrossi");
  EXPECT_EQ(o.Password, "pw \"q\"");
  EXPECT_EQ(o.OTP, "123456");
  EXPECT_EQ(o.ServerCert, "pin-sha256:abc=");
}

TEST(JsonOptions, NamesInAnyCaseAndAbsentMembersStayEmpty) {
  vpn::Options o;
  // Mixed-case names still reach their fields, and members not present leave the
  // default-constructed strings empty.
  ASSERT_TRUE(decodeOptions(R"({"SERVERCERT":"sha1:00","OTP":"1","UserName":"u"})", o));
  EXPECT_EQ(o.Server, "");
  EXPECT_EQ(o.Username, "u");
  EXPECT_EQ(o.Password, "");
  EXPECT_EQ(o.OTP, "1");
  EXPECT_EQ(o.ServerCert, "sha1:00");
}

// Round trip through vpn::toJSON and http::encodeJSON and back. Non-ASCII text, HTML-sensitive
// characters, a quote, a backslash, a newline and an empty string all need the encoder's escaping
// and the decoder's unescaping to agree.
TEST(JsonOptions, EncodedOptionsReadBack) {
  vpn::Options in{"h\xC3\xA9st", "user<&>", "p\"w\\\n", "000000", ""};
  vpn::Options out;
  ASSERT_TRUE(decodeOptions(http::encodeJSON(vpn::toJSON(in)), out));
  EXPECT_EQ(out.Server, in.Server);
  EXPECT_EQ(out.Username, in.Username);
  EXPECT_EQ(out.Password, in.Password);
  EXPECT_EQ(out.OTP, in.OTP);
  EXPECT_EQ(out.ServerCert, in.ServerCert);
}

// Compares member by member so a failure names the member that differs; doubles are compared
// exactly, which the round-trip test depends on.
void expectSnapshotsEqual(const vpn::Snapshot& got, const vpn::Snapshot& want) {
  EXPECT_EQ(got.State, want.State);
  EXPECT_EQ(got.Server, want.Server);
  EXPECT_EQ(got.Username, want.Username);
  EXPECT_EQ(got.IP, want.IP);
  EXPECT_EQ(got.Error, want.Error);
  EXPECT_EQ(got.Since, want.Since);
  EXPECT_EQ(got.Uptime, want.Uptime);
  EXPECT_EQ(got.DownBps, want.DownBps);
  EXPECT_EQ(got.UpBps, want.UpBps);
  EXPECT_EQ(got.RxBytes, want.RxBytes);
  EXPECT_EQ(got.TxBytes, want.TxBytes);
  EXPECT_EQ(got.LatencyMs, want.LatencyMs);
}

TEST(JsonSnapshot, AllTwelveMembers) {
  vpn::Snapshot s;
  // Mixes kinds: since and uptime take integers (uptime a negative one), rxBytes is u64max, and
  // downBps and latencyMs have fractions. txBytes is 2^53 + 1, whose nearest double is 2^53. error
  // is present but empty.
  ASSERT_TRUE(decodeSnapshot(R"({"state":"connected","server":"vpn.example.com","username":"mrossi",)"
                             R"("ip":"10.1.2.3","error":"","since":1700000000,"uptime":-5,)"
                             R"("downBps":1234.5,"upBps":0,"rxBytes":18446744073709551615,)"
                             R"("txBytes":9007199254740993,"latencyMs":12.25})",
                             s));
  vpn::Snapshot want;
  want.State = "connected";
  want.Server = "vpn.example.com";
  want.Username = "mrossi";
  want.IP = "10.1.2.3";
  want.Since = 1700000000;
  want.Uptime = -5;
  want.DownBps = 1234.5;
  want.UpBps = 0;
  want.RxBytes = 18446744073709551615u;
  want.TxBytes = 9007199254740993u;  // not exact as a double: read as an integer
  want.LatencyMs = 12.25;
  expectSnapshotsEqual(s, want);
}

// The doubles need every digit to survive the round trip: 0.1 + 0.2 is not 0.3, and 1e22 and 3e-7
// are written with exponents. 1ull << 60 is far beyond 2^53, and the server string holds brackets
// and colons.
TEST(JsonSnapshot, EncodedSnapshotReadsBack) {
  vpn::Snapshot in;
  in.State = "error";
  in.Server = "[2001:db8::1]:443";
  in.Username = "m.rossi";
  in.IP = "";
  in.Error = "openconnect exited \xE2\x80\x94 \"auth failed\"";
  in.Since = 0;
  in.Uptime = 42;
  in.DownBps = 0.1 + 0.2;
  in.UpBps = 1e22;
  in.RxBytes = 5;
  in.TxBytes = 1ull << 60;
  in.LatencyMs = 3e-7;
  vpn::Snapshot out;
  out.State = "";
  // The appended newline checks that whitespace after the value is accepted.
  ASSERT_TRUE(decodeSnapshot(http::encodeJSON(vpn::toJSON(in)) + "\n", out));
  expectSnapshotsEqual(out, in);
}

// Each body has one member of the wrong kind for its field: a fraction or exponent for an integer,
// a string, boolean or array for a double, a negative value for an unsigned count, and a number
// for a string. Each body must fail on its own.
TEST(JsonSnapshot, NumericMembersOfTheWrongKindFail) {
  const std::vector<std::string> bodies = {
      R"({"since":1.5})",  R"({"uptime":"3"})",  R"({"rxBytes":-1})", R"({"txBytes":1e3})",
      R"({"downBps":"1"})", R"({"upBps":true})", R"({"latencyMs":[]})", R"({"state":1})",
  };
  for (const auto& body : bodies) {
    vpn::Snapshot s;
    EXPECT_FALSE(decodeSnapshot(body, s)) << body;
  }
}

}  // namespace
}  // namespace orva::json
