/*
 * Checks the option validators (ValidateServer, validHostName, ValidateUsername,
 * ValidateServerCert, Options::Validate) and toJSON by comparing each result's exact error text
 * with the message constants below. outcome turns a Status into that text, with the empty string
 * meaning success, so every table row is a single string comparison. Most tables are
 * value-parameterised suites of Case rows, and PrintTo makes failing rows readable. The
 * free-standing tests cover the length limit, the order in which Options checks its fields, and
 * the key order of the JSON record.
 */
#include "vpn/options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace orva::vpn {
namespace {

const std::string kOK;  // expected outcome of a valid input
// The comparisons are exact, so any change to a validator's wording must be copied here. Otherwise
// every row that expects that message fails.
const std::string kServerRequired = "the server is required";
const std::string kHostName = "the server is not a valid host name";
const std::string kBrackets = "an IPv6 server must be written in brackets, e.g. [2001:db8::1]";
const std::string kIPv6 = "the server is not a valid IPv6 address";
const std::string kPort = "the server's port must be a number between 1 and 65535";
const std::string kUserRequired = "the username is required";
const std::string kUser = "the username is not valid";
const std::string kPin =
    "the certificate pin is not in a form openconnect accepts "
    "(pin-sha256:\xE2\x80\xA6, sha256:\xE2\x80\xA6, sha1:\xE2\x80\xA6 or a hex SHA-1)";

// The message of a failed check, or the empty text when it passed.
std::string outcome(const Status& st) { return st ? std::string() : st.error().message(); }

// Makes a byte string printable for failure output. Printable ASCII other than backslash passes
// through unchanged, and every other byte becomes an uppercase \xHH escape. For example, "a\n"
// prints as a\x0A and a backslash prints as \x5C, so a literal backslash can never be mistaken for
// an escape.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The cast to unsigned char makes bytes of 0x80 and above compare and format as 0x80 to 0xFF
    // rather than as negative values where char is signed.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      // "\xHH" is four characters plus the terminating NUL, so eight bytes leave room to spare.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// A host name of exactly n bytes made of labels of at most 63 letters.
std::string hostOfLength(std::size_t n) {
  // Each pass adds a dot (except the first) and then up to 63 letters, stopping once n bytes are
  // reached. For n = 253, that gives three 63-letter labels with their dots (192 bytes) and then a
  // final label of 61 letters. When n is a multiple of 64, the last step adds a dot and no
  // letters, so the result ends with a dot.
  std::string h;
  while (h.size() < n) {
    if (!h.empty()) h.push_back('.');
    h.append(std::min<std::size_t>(63, n - h.size()), 'a');
  }
  return h;
}

// Builds multibyte strings whose byte length is known exactly, for the username length limit.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

struct Case {
  std::string input;
  std::string want;  // kOK or the exact message
};

// Found by gtest through argument-dependent lookup, so it prints each parameter in failure
// messages as its escaped input, its size in bytes and either "valid" or the expected message.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << escape(c.input) << "\" (" << c.input.size() << " bytes) -> "
      << (c.want.empty() ? "valid" : c.want);
}

// ---- ValidateServer ------------------------------------------------------------------

class ServerTest : public ::testing::TestWithParam<Case> {};

// One body serves every ServerTest instantiation below. Each row's input goes straight to
// ValidateServer.
TEST_P(ServerTest, GivesTheExpectedOutcome) {
  EXPECT_EQ(outcome(ValidateServer(GetParam().input)), GetParam().want);
}

// These rows show that a single trailing dot is allowed and not counted towards the 253-byte
// limit, and that an all-numeric dotted name is accepted as a host name. They also show that more
// than one unbracketed colon gives the bracket message, even for "gw.corp:443:443".
INSTANTIATE_TEST_SUITE_P(
    HostNames, ServerTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"gw.corp", kOK},
        {"gw.corp:443", kOK},
        {"gw.corp.", kOK},
        {"gw.corp.:443", kOK},
        {"10.0.0.1", kOK},
        {"999.1.1.1", kOK},
        {"localhost", kOK},
        {"a", kOK},
        {"VPN-01.Example.COM", kOK},
        {"xn--bcher-kva.example", kOK},
        {std::string(63, 'a') + ".corp", kOK},
        {hostOfLength(253), kOK},
        {hostOfLength(253) + ".", kOK},      // the trailing dot is not counted
        {hostOfLength(253) + ".:443", kOK},
        {"", kServerRequired},
        {"-gw.corp", kHostName},
        {"-", kHostName},
        {"-[::1]", kHostName},
        {" gw.corp", kHostName},
        {"gw.corp ", kHostName},
        {"gw.corp\n", kHostName},
        {"a..b", kHostName},
        {".gw.corp", kHostName},
        {"gw.corp..", kHostName},
        {".", kHostName},
        {"a_b.corp", kHostName},
        {"gw-.corp", kHostName},
        {"gw.-corp", kHostName},
        {"h\xC3\xA9llo.corp", kHostName},
        {"GW.CORP/path", kHostName},
        {std::string(64, 'a') + ".corp", kHostName},
        {hostOfLength(254), kHostName},
        {hostOfLength(253) + "..", kHostName},
        {":443", kHostName},                 // empty host before the port
        {std::string(262, 'a'), kHostName},
        {"2001:db8::1", kBrackets},
        {"::1", kBrackets},
        {"a:b:443", kBrackets},
        {"gw.corp:443:443", kBrackets},
        {"fe80::1%eth0", kBrackets},
    }));

// The port accepts ASCII decimal digits only, with at most one leading '+' and any number of
// leading zeros, and it must be from 1 to 65535. Values that would overflow a 64-bit integer still
// give the port message. The last row is 8 + 250 + 3 = 261 bytes and is still valid, so 261 is the
// longest accepted server.
INSTANTIATE_TEST_SUITE_P(
    Ports, ServerTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"gw.corp:1", kOK},
        {"gw.corp:65535", kOK},
        {"gw.corp:+443", kOK},
        {"gw.corp:0443", kOK},
        {"gw.corp:+1", kOK},
        {"1:2", kOK},                        // host "1", port 2
        {"gw.corp:", kPort},
        {"gw.corp:0", kPort},
        {"gw.corp:00", kPort},
        {"gw.corp:65536", kPort},
        {"gw.corp:-1", kPort},
        {"gw.corp:-0", kPort},
        {"gw.corp:-443", kPort},
        {"gw.corp:abc", kPort},
        {"gw.corp:+", kPort},
        {"gw.corp:-", kPort},
        {"gw.corp:++443", kPort},
        {"gw.corp:+-443", kPort},
        {"gw.corp: 443", kPort},
        {"gw.corp:443 ", kPort},
        {"gw.corp:443\n", kPort},
        {"gw.corp:4 43", kPort},
        {"gw.corp:0x1bb", kPort},
        {"gw.corp:1e3", kPort},
        {"gw.corp:443.0", kPort},
        {"gw.corp:\xD9\xA1", kPort},         // ARABIC-INDIC DIGIT ONE
        {"gw.corp:9223372036854775807", kPort},
        {"gw.corp:99999999999999999999", kPort},
        {"gw.corp:-9223372036854775809", kPort},
        {"gw.corp:" + std::string(250, '0') + "443", kOK},  // 261 bytes
    }));

// After ']' only the end of input or ':' with a port may follow, and anything else is a host-name
// error. The address inside the brackets is judged before the port. "[" + 256 + "]:443" is 1 + 256
// + 1 + 4 = 262 bytes, one past the limit. "[::1]:" (6 bytes) + 252 zeros + "443" makes 261 bytes
// and passes, while 253 zeros make 262 bytes and fail.
INSTANTIATE_TEST_SUITE_P(
    BracketedAddresses, ServerTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"[2001:db8::1]", kOK},
        {"[2001:db8::1]:443", kOK},
        {"[::1]", kOK},
        {"[::1]:+443", kOK},
        {"[2001:db8::1]:", kPort},
        {"[2001:db8::1]:0", kPort},
        {"[2001:db8::1]:65536", kPort},
        {"[2001:db8::1]:x", kPort},
        {"[2001:db8::1]443", kHostName},
        {"[2001:db8::1", kHostName},
        {"[", kHostName},
        {"[::1]]", kHostName},
        {"[::1] :443", kHostName},
        {"[10.0.0.1]", kIPv6},
        {"[::ffff:10.0.0.1]", kIPv6},
        {"[fe80::1%eth0]", kIPv6},
        {"[fe80::1%]", kIPv6},
        {"[10.0.0.1]:0", kIPv6},             // the address is judged before the port
        {"[gw.corp]:443", kIPv6},
        {"[]", kIPv6},
        {"[]:443", kIPv6},
        {"[" + std::string(256, '1') + "]:443", kHostName},  // 262 bytes
        {"[::1]:" + std::string(252, '0') + "443", kOK},      // 261 bytes
        {"[::1]:" + std::string(253, '0') + "443", kHostName},
    }));

// The address between the brackets, on its own.
INSTANTIATE_TEST_SUITE_P(
    IPv6Syntax, ServerTest,
    ::testing::ValuesIn([] {
      // Each address is tried only in brackets through ValidateServer. The rows accept the
      // "::ffff:0:" form but reject the IPv4-mapped prefix in both dotted and hex spelling, and
      // they reject zone suffixes. Embedded dotted parts may not have leading zeros or an octet
      // above 255, and "::" must take the place of at least one group.
      const std::vector<std::pair<std::string, bool>> addresses = {
          {"::", true},
          {"::1", true},
          {"1::", true},
          {"0::0", true},
          {"1:2:3:4:5:6:7:8", true},
          {"1:2:3:4:5:6:7::", true},
          {"::2:3:4:5:6:7:8", true},
          {"1::8", true},
          {"0:0:0:0:0:0:0:1", true},
          {"2001:DB8::ABCD", true},
          {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
          {"fFfF::", true},
          {"::1.2.3.4", true},
          {"::0.0.0.0", true},
          {"::255.255.255.255", true},
          {"1:2:3:4:5:6:1.2.3.4", true},
          {"1::6:1.2.3.4", true},
          {"::a:1.2.3.4", true},
          {"::fffe:1.2.3.4", true},
          {"::ffff:0:1.2.3.4", true},          // translated, not mapped
          {"1::ffff:1.2.3.4", true},
          {"0:0:0:0:1:ffff:a00:1", true},
          {":::", false},
          {"1::2::3", false},
          {"::1::", false},
          {"1:2:3:4:5:6:7:8:9", false},
          {"1::2:3:4:5:6:7:8:9", false},
          {"::1:2:3:4:5:6:7:8:9:a", false},
          {"1:2:3:4:5:6:7:8:1.2.3.4", false},
          {"1:2:3:4:5:6:7:8::", false},
          {"::1:2:3:4:5:6:7:8", false},
          {"1:2:3:4:5:6::7:8", false},        // eight groups plus "::"
          {"1:2:3:4:5::7:8", true},
          {"1::2:3:4:5:6:7:8", false},        // "::" must stand for a zero group
          {"1:2:3:4:5:6:7", false},
          {"1:2:3:4:5:6:7:", false},
          {":1:2:3:4:5:6:7", false},
          {":1::", false},
          {"1:", false},
          {"1:::2", false},
          {"12345::", false},
          {"::12345", false},
          {"g::1", false},
          {"::1 ", false},
          {" ::1", false},
          {"::ffff:1.2.3.4", false},           // IPv4-mapped
          {"::ffff:0:0", false},
          {"0:0:0:0:0:ffff:a00:1", false},
          {"::FFFF:10.0.0.1", false},
          {"1.2.3.4", false},                  // plain IPv4
          {"1.2.3.4::", false},
          {"::01.2.3.4", false},
          {"::1.02.3.4", false},
          {"::1.2.3", false},
          {"::1.2.3.4.5", false},
          {"::1.2.3.", false},
          {"::1..3.4", false},
          {"::256.1.1.1", false},
          {"::1.2.3.4:1", false},
          {"::1.2.3.4::", false},
          {"::1a.2.3.4", false},
          {"::1234.1.1.1", false},
          {"1:2:3:4:5:6:7:1.2.3.4", false},
          {"1:2:3:4:5:6:7::1.2.3.4", false},
          {"1:2:3:4:5:1.2.3.4", false},
          {"::1:2:3:4:5:6:1.2.3.4", false},
          {"fe80::1%1", false},
      };
      std::vector<Case> cases;
      // A true flag expects the empty outcome and a false one expects the IPv6 message, so this
      // table can only tell those two outcomes apart.
      for (const auto& [addr, ok] : addresses) cases.push_back({"[" + addr + "]", ok ? kOK : kIPv6});
      return cases;
    }()));

// Calls validHostName directly, with no port or brackets. The limits match ValidateServer: labels
// of 1 to 63 bytes that do not start or end with '-', and at most 253 bytes not counting one
// trailing dot. That is why 254 + "." still fails.
TEST(ValidHostName, BoundariesAndShapes) {
  const struct {
    std::string host;
    bool want;
  } cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"a", true},
      {"a.", true},
      {"999.1.1.1", true},
      {"1-2", true},
      {"a-", false},
      {"-a", false},
      {"a.b.", true},
      {"a.b..", false},
      {std::string(63, 'z'), true},
      {std::string(64, 'z'), false},
      {hostOfLength(253), true},
      {hostOfLength(253) + ".", true},
      {hostOfLength(254), false},
      {hostOfLength(254) + ".", false},
      {"a:b", false},
      {"a b", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) {
    // The streamed text names the escaped host and its byte count, since the row itself is not a
    // test parameter.
    EXPECT_EQ(validHostName(c.host), c.want) << '"' << escape(c.host) << "\" (" << c.host.size() << ")";
  }
}

// Each string is 262 bytes but shaped to draw a different message if it were shorter: the port,
// bracket or IPv6 message. Every one must give the host-name message, which shows that the length
// check comes before any parsing.
TEST(ServerLength, AnythingOver261BytesIsNotAHostName) {
  const std::vector<std::string> servers = {
      std::string(262, 'a'),
      "gw.corp:" + std::string(254, '1'),
      "[::1]:" + std::string(256, '1'),
      "[" + std::string(260, ':') + "]",
      std::string(261, ':') + "x",
      "2001:db8::1" + std::string(251, '1'),
  };
  for (const std::string& s : servers) {
    // Guards the table's own arithmetic, for example "gw.corp:" (8 bytes) + 254 digits = 262. This
    // stops a miscounted row from quietly testing a shorter length.
    ASSERT_EQ(s.size(), 262u);
    EXPECT_EQ(outcome(ValidateServer(s)), kHostName) << s;
  }
}

// ---- ValidateUsername ----------------------------------------------------------------

class UsernameTest : public ::testing::TestWithParam<Case> {};

TEST_P(UsernameTest, GivesTheExpectedOutcome) {
  EXPECT_EQ(outcome(ValidateUsername(GetParam().input)), GetParam().want);
}

// Controls from the C0 range and DEL are rejected anywhere in the name, while an ordinary space is
// allowed inside it. The NUL row passes an explicit length of 6 because a plain literal would end
// the string at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Content, UsernameTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"alice", kOK},
        {"CORP\\alice", kOK},
        {"alice smith", kOK},
        {"alice@corp.example", kOK},
        {"\xC3\xA9lodie", kOK},
        {"\xE5\xB1\xB1\xE7\x94\xB0", kOK},
        {"a", kOK},
        {"\xFF\xFE", kOK},                   // invalid UTF-8 reads as U+FFFD
        {"alice\xC3", kOK},
        {"\x80" "alice", kOK},
        {"a\xC0\x80" "b", kOK},              // overlong NUL is not a NUL
        {"a\xED\xA0\x80" "b", kOK},
        {"a\xC2\x80" "b", kOK},              // C1 controls are allowed
        {"a\xC2\x9F" "b", kOK},
        {"\xC2\x80" "alice\xC2\x9F", kOK},
        {"a\xC2\x85" "b", kOK},              // white space only matters at the ends
        {"a\xC2\xA0" "b", kOK},
        {"a\xE3\x80\x80" "b", kOK},
        {"alice\xE2\x80\x8B", kOK},          // U+200B is not white space
        {"\xEF\xBB\xBF" "alice", kOK},       // nor is U+FEFF
        {"alice\xE1\xA0\x8E", kOK},          // nor U+180E
        {"", kUserRequired},
        {" ", kUser},
        {"alice ", kUser},
        {" alice", kUser},
        {"\talice", kUser},
        {"alice\n", kUser},
        {"alice\r", kUser},
        {"alice\v", kUser},
        {"alice\f", kUser},
        {"al\tice", kUser},
        {"alice\x7F", kUser},
        {"\x7F" "alice", kUser},
        {"al\x7Fice", kUser},
        {std::string("al\0ice", 6), kUser},
        {"al\x1Fice", kUser},
        {"al\x1B" "ice", kUser},
        {"al\nice", kUser},
        {"\xC3\xA9\x01", kUser},
    }));

// Every White_Space character outside ASCII, at the start and at the end of a name.
INSTANTIATE_TEST_SUITE_P(
    UnicodeWhiteSpaceAtEnds, UsernameTest,
    ::testing::ValuesIn([] {
      // Each entry yields two rows, one at the start and one at the end of "alice", and both must
      // give the invalid-username message. With 11 entries that makes 22 rows.
      const std::vector<std::string> spaces = {
          "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85",
          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
          "\xE3\x80\x80",
      };
      std::vector<Case> cases;
      for (const std::string& sp : spaces) {
        cases.push_back({sp + "alice", kUser});
        cases.push_back({"alice" + sp, kUser});
      }
      return cases;
    }()));

// The limit is 256 bytes, counted in bytes rather than characters. For example, 85 three-byte
// characters (255 bytes) plus "u" make 256 bytes and pass, while one more "u" fails. The last row
// breaks both the length limit and the leading-space rule, and both give the same message.
INSTANTIATE_TEST_SUITE_P(
    LengthInBytes, UsernameTest,
    ::testing::ValuesIn(std::vector<Case>{
        {std::string(256, 'u'), kOK},
        {std::string(257, 'u'), kUser},
        {repeat("\xC3\xA9", 128), kOK},               // 128 characters, 256 bytes
        {repeat("\xC3\xA9", 128) + "u", kUser},       // 129 characters, 257 bytes
        {repeat("\xE2\x82\xAC", 85) + "u", kOK},      // 256 bytes
        {repeat("\xE2\x82\xAC", 85) + "uu", kUser},   // 257 bytes
        {repeat("\xE2\x82\xAC", 86), kUser},          // 86 characters, 258 bytes
        {repeat("\xF0\x9F\x98\x80", 64), kOK},        // 256 bytes
        {repeat("\xF0\x9F\x98\x80", 64) + "u", kUser},
        {" " + std::string(256, 'u'), kUser},
    }));

// ---- ValidateServerCert --------------------------------------------------------------

class ServerCertTest : public ::testing::TestWithParam<Case> {};

// One body for every ServerCertTest row, which passes the input to ValidateServerCert.
TEST_P(ServerCertTest, GivesTheExpectedOutcome) {
  EXPECT_EQ(outcome(ValidateServerCert(GetParam().input)), GetParam().want);
}

// Used bare, with one or two '=' after it, and with one extra letter. Only the extra-letter form
// is expected to fail.
const std::string kB64_43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/abcde";  // 43 characters

// The empty value passes. The prefixes are case-sensitive, while the hex digits may be in either
// case. Three hex digits are too few, and 41 bare or sha1 digits or 65 sha256 digits are too many.
// No surrounding white space or line end is allowed, and only one value may be given, so a
// comma-separated pair fails.
INSTANTIATE_TEST_SUITE_P(
    Forms, ServerCertTest,
    ::testing::ValuesIn(std::vector<Case>{
        {"", kOK},
        {"pin-sha256:abcd", kOK},
        {"pin-sha256:ab+/", kOK},
        {"pin-sha256:abcd=", kOK},
        {"pin-sha256:abcd==", kOK},
        {"pin-sha256:" + kB64_43, kOK},
        {"pin-sha256:" + kB64_43 + "=", kOK},
        {"pin-sha256:" + kB64_43 + "==", kOK},
        {"sha256:" + std::string(64, 'a'), kOK},
        {"sha256:ABCD", kOK},
        {"sha256:" + repeat("0123456789abcdefABCDEF", 2), kOK},
        {"sha1:" + std::string(40, 'F'), kOK},
        {"sha1:abcd", kOK},
        {std::string(40, 'a'), kOK},
        {"abcd", kOK},
        {"AbCd", kOK},
        {"0123456789abcdefABCDEF", kOK},
        {"SHA256:abcd", kPin},
        {"Sha1:abcd", kPin},
        {"PIN-SHA256:abcd", kPin},
        {"pin-SHA256:abcd", kPin},
        {"sha512:abcd", kPin},
        {"abc", kPin},
        {"ghij", kPin},
        {"0x1234", kPin},
        {std::string(41, 'a'), kPin},
        {"sha1:" + std::string(41, 'a'), kPin},
        {"sha1:abc", kPin},
        {"sha1:abcg", kPin},
        {"sha1:", kPin},
        {"sha256:" + std::string(65, 'a'), kPin},
        {"sha256:abc", kPin},
        {"sha256:", kPin},
        {"pin-sha256:abc", kPin},
        {"pin-sha256:abc=", kPin},
        {"pin-sha256:" + kB64_43 + "A", kPin},
        {"pin-sha256:abcd===", kPin},
        {"pin-sha256:ab=cd", kPin},
        {"pin-sha256:=abcd", kPin},
        {"pin-sha256:abc_", kPin},
        {"pin-sha256:ab-d", kPin},
        {"pin-sha256:", kPin},
        {"pin-sha256", kPin},
        {"abcd\n", kPin},
        {"sha256:abcd\n", kPin},
        {"pin-sha256:abcd=\n", kPin},
        {"\nabcd", kPin},
        {" abcd", kPin},
        {"abcd ", kPin},
        {"sha256: abcd", kPin},
        {"pin-sha256:abcd,sha1:abcd", kPin},
    }));

TEST(Messages, PinMessageUsesThreeEllipsisCharacters) {
  // "x" serves as any invalid pin, since the message does not depend on the input.
  const std::string msg = outcome(ValidateServerCert("x"));
  EXPECT_EQ(msg, kPin);
  std::size_t count = 0;
  // Searching again from at + 3 skips the three bytes just matched, so each occurrence is counted
  // once. The next check makes sure the message never uses three periods instead.
  for (std::size_t at = msg.find("\xE2\x80\xA6"); at != std::string::npos; at = msg.find("\xE2\x80\xA6", at + 3)) {
    ++count;
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(msg.find("..."), std::string::npos);
}

// ---- Options -------------------------------------------------------------------------

TEST(OptionsValidate, ReportsTheFirstFailingFieldInOrder) {
  // Options is filled positionally as server, username, password, otp and serverCert, the same
  // order the JSON test shows. Validate checks the server, then the username, then the certificate
  // pin, and reports only the first failure. That is why a row with all three bad expects only the
  // server message.
  const struct {
    Options opts;
    std::string want;
  } cases[] = {
      {{"gw.corp", "alice", "", "", ""}, kOK},                      // password and code unchecked
      {{"gw.corp", "alice", "\n\t", "not digits", ""}, kOK},
      {{"[2001:db8::1]:443", "CORP\\alice", "pw", "123456", "sha1:abcd"}, kOK},
      {{"", "", "", "", ""}, kServerRequired},
      {{"-gw", " alice", "", "", "bad"}, kHostName},                 // only the server's message
      {{"2001:db8::1", "", "", "", ""}, kBrackets},
      {{"gw.corp:0", "alice", "", "", "x"}, kPort},
      {{"gw.corp", "", "", "", "bad"}, kUserRequired},
      {{"gw.corp", "alice ", "", "", "bad"}, kUser},
      {{"gw.corp", "alice", "", "", "bad"}, kPin},
  };
  for (const auto& c : cases) {
    // Shows the three checked fields, escaped, so a failing row can be identified among the
    // others.
    SCOPED_TRACE(escape(c.opts.Server) + " / " + escape(c.opts.Username) + " / " + escape(c.opts.ServerCert));
    EXPECT_EQ(outcome(c.opts.Validate()), c.want);
  }
}

// toJSON's result goes into ordered_json, which keeps insertion order, so the dumped text must
// list the keys in record order. Empty fields are written as empty strings, not left out. The dump
// escapes the quote and backslash, and the third row expects non-ASCII bytes to be written
// unescaped.
TEST(OptionsJSON, WritesAllFiveKeysInRecordOrder) {
  const struct {
    Options opts;
    std::string want;
  } cases[] = {
      {{}, R"({"server":"","username":"","password":"","otp":"","serverCert":""})"},
      {{"gw.corp:443", "CORP\\alice", "p\"w", "123456", "sha1:abcd"},
       R"({"server":"gw.corp:443","username":"CORP\\alice","password":"p\"w","otp":"123456","serverCert":"sha1:abcd"})"},
      {{"", "\xC3\xA9lodie", "", "", ""},
       "{\"server\":\"\",\"username\":\"\xC3\xA9lodie\",\"password\":\"\",\"otp\":\"\",\"serverCert\":\"\"}"},
  };
  for (const auto& c : cases) {
    const nlohmann::ordered_json j = toJSON(c.opts);
    EXPECT_EQ(j.dump(), c.want);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
      keys.push_back(key);
      // Every value is a string, including an otp that holds only digits, such as "123456".
      EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "username", "password", "otp", "serverCert"}));
  }
}

}  // namespace
}  // namespace orva::vpn
