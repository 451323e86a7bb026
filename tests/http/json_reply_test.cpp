/*
 * Checks that encodeJSON turns a JSON value into compact text, and that writeJSON and writeErr
 * wrap that text into a Response. Each EncodeCase pairs a value with the exact text expected, and
 * the three instantiations cover scalars, strings and containers. Number cases pin down where
 * plain decimal gives way to exponent form. String cases pin down which characters are escaped,
 * which pass through, and how bad UTF-8 is replaced. The last tests check the status, the single
 * Content-Type header and the trailing line feed of a reply.
 */
#include "http/json_reply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace orva::http {
namespace {

using Json = nlohmann::ordered_json;

// The name becomes the test's suffix through the lambda given to each INSTANTIATE_TEST_SUITE_P.
struct EncodeCase {
  std::string name;
  Json value;
  std::string want;
};

class EncodeJSON : public testing::TestWithParam<EncodeCase> {};

// The comparison is on the exact text, so any extra space or different digit count fails.
TEST_P(EncodeJSON, WritesCompactText) { EXPECT_EQ(encodeJSON(GetParam().value), GetParam().want); }

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whole doubles lose their fraction, so 1500.0 gives 1500. Plain decimal is used up to 1e20 and
// the exponent form from 1e21. Small values are plain down to 1e-6 and switch to the exponent form
// at 1e-7. NaN and either infinity become null.
INSTANTIATE_TEST_SUITE_P(
    Scalars, EncodeJSON,
    testing::Values(
        EncodeCase{"Null", nullptr, "null"}, EncodeCase{"True", true, "true"},
        EncodeCase{"False", false, "false"}, EncodeCase{"Int", -42, "-42"},
        EncodeCase{"IntMin", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        EncodeCase{"UintMax", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        EncodeCase{"Zero", 0.0, "0"}, EncodeCase{"NegativeZero", -0.0, "-0"},
        EncodeCase{"Whole", 1500.0, "1500"}, EncodeCase{"Fraction", 1500.5, "1500.5"},
        EncodeCase{"Shortest", 0.1, "0.1"}, EncodeCase{"Sum", 0.1 + 0.2, "0.30000000000000004"},
        EncodeCase{"Nine", 123456789.0, "123456789"},
        EncodeCase{"BelowExponent", 1e20, "100000000000000000000"},
        EncodeCase{"LargeExponent", 1e21, "1e+21"}, EncodeCase{"Large", -2.5e300, "-2.5e+300"},
        EncodeCase{"Max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        EncodeCase{"SmallPlain", 1e-6, "0.000001"}, EncodeCase{"SmallExponent", 1e-7, "1e-7"},
        EncodeCase{"SmallTwoDigits", 1.5e-10, "1.5e-10"},
        EncodeCase{"Denormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
        EncodeCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "null"},
        EncodeCase{"Infinity", -kInf, "null"}),
    [](const auto& p) { return p.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Strings, EncodeJSON,
    testing::Values(EncodeCase{"Plain", "vpn.example.com/x", "\"vpn.example.com/x\""},
                    EncodeCase{"QuoteBackslash", "a\"b\\c", R"("a\"b\\c")"},
                    EncodeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    EncodeCase{"Controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
                    EncodeCase{"Html", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
                    EncodeCase{"Delete", "\x7F", "\"\x7F\""},
                    EncodeCase{"Utf8", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
                               "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
                    EncodeCase{"Separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
                    EncodeCase{"InvalidUtf8", "a\xFF\xC3(", R"("a\ufffd\ufffd(")"}),
    [](const auto& p) { return p.param.name; });

// ordered_json keeps insertion order, so z, a, m come out as written, and an object key is escaped
// like any string.
INSTANTIATE_TEST_SUITE_P(
    Containers, EncodeJSON,
    testing::Values(EncodeCase{"EmptyObject", Json::object(), "{}"},
                    EncodeCase{"EmptyArray", Json::array(), "[]"},
                    EncodeCase{"KeepsOrder", Json{{"z", 1}, {"a", "x"}, {"m", nullptr}}, R"({"z":1,"a":"x","m":null})"},
                    EncodeCase{"Nested", Json{{"k<", Json::array({1, 2.5, Json::object(), Json::array({true})})}},
                               R"({"k\u003c":[1,2.5,{},[true]]})"}),
    [](const auto& p) { return p.param.name; });

// A plain nlohmann::json stores its keys sorted, so the text comes out as a then b whatever order
// they were written in.
TEST(EncodeJSONPlain, SortedObjectsConvert) {
  nlohmann::json j = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(encodeJSON(j), R"({"a":2,"b":1})");
}

// The reply has exactly one header and a body ending in a line feed, and 0.0 is written as 0.
TEST(WriteJSON, OneTextAndALineFeedTypedAsJSON) {
  const Response r = writeJSON(202, Json{{"state", "connecting"}, {"rx", 0.0}});
  EXPECT_EQ(r.status, 202);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"state\":\"connecting\",\"rx\":0}\n");
}

// The message becomes the only member "error", and the non-ASCII dash is written as raw UTF-8, not
// escaped.
TEST(WriteErr, CarriesTheMessageAsItsOneMember) {
  const Response r = writeErr(409, "already connected \xE2\x80\x94 disconnect first");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"error\":\"already connected \xE2\x80\x94 disconnect first\"}\n");
}

}  // namespace
}  // namespace orva::http
