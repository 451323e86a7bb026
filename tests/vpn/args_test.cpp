// Windows command-line quoting must be the exact inverse of how a child splits its
// command line: these tests split by the documented C runtime rules and also start a
// real child with hostile arguments and read back its own argv.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"
#include "vpn/args.hpp"
#include "vpn/process.hpp"

namespace orva::vpn {
namespace {

// Splits the arguments after the program name: white space separates arguments
// outside quotes; 2n backslashes before a quote give n and the quote toggles quoting;
// 2n+1 give n and a literal quote; other backslashes are literal; "" inside quotes is a
// literal quote.
std::vector<std::string> splitWindowsArgs(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(s[i++]);
      }
    }
    out.push_back(arg);
  }
}

std::vector<std::string> roundTrip(const std::vector<std::string>& args) {
  std::string line = windowsCommandLine("C:\\x\\openconnect.exe", args);
  auto program = std::string("\"C:\\x\\openconnect.exe\"");
  EXPECT_TRUE(line.starts_with(program + (args.empty() ? "" : " ")));
  return splitWindowsArgs(std::string_view(line).substr(program.size()));
}

TEST(WindowsQuoting, KnownForms) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", R"("a\"b")"},
      {R"(a\b)", R"(a\b)"},  // no quoting needed: backslashes alone are literal
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {"--user=x\" --script=evil", R"("--user=x\" --script=evil")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted);
  }
}

TEST(WindowsQuoting, EveryArgumentListSurvivesSplitting) {
  const std::string alphabet[] = {"a", " ", "\t", "\"", "\\", "\\\\", "x", "\xC3\xA9", "=", "-"};
  std::mt19937 rng(20261215);
  for (int iter = 0; iter < 5000; ++iter) {
    std::vector<std::string> args(rng() % 5 + 1);
    for (auto& a : args) {
      for (auto n = static_cast<unsigned>(rng() % 9); n > 0; --n) a += alphabet[rng() % std::size(alphabet)];
    }
    ASSERT_EQ(roundTrip(args), args) << windowsCommandLine("p", args);
  }
}

TEST(OpenconnectArgs, WithAndWithoutPin) {
  Options o{"[2001:db8::1]:443", "bob", "pw", "1", ""};
  EXPECT_EQ(OpenconnectArgs(o, kInterfaceName),
            (std::vector<std::string>{"--protocol=anyconnect", "--user=bob", "--passwd-on-stdin", "--non-inter",
                                      "--interface=orvavpn", "--", "[2001:db8::1]:443"}));
  o.ServerCert = "pin-sha256:abcd";
  auto args = OpenconnectArgs(o, kInterfaceName);
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[5], "--servercert=pin-sha256:abcd");
  EXPECT_EQ(args[6], "--");
}

// The platform's real process start, with arguments no user name could even hold.
TEST(Launcher, ChildSeesEveryArgumentUnchanged) {
  test::TempDir dir;
  test::setEnv("ORVA_FAKE_RECORD_DIR", dir.str());
  test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "none").string());
  std::vector<std::string> args = {"",      "a b",        "tab\there", "q\"uote",   R"(\\server\share\)",
                                   R"(\")", R"(x\\\"y z)", "\"\"",      "--x=\"a b\"", "\xE2\x82\xAC \xF0\x9F\x94\x91"};
  auto launcher = systemLauncher();
  auto pipe = launcher->makeOutputPipe();
  ASSERT_TRUE(pipe);
  auto started = launcher->start({test::fakeOpenconnectPath(), args, dir.str(), ""}, std::move(*pipe));
  ASSERT_TRUE(started) << started.error().message();
  auto st = started->child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0u);
  std::vector<nlohmann::json> recs;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().extension() == ".json") recs.push_back(nlohmann::json::parse(test::readFile(e.path())));
  }
  ASSERT_EQ(recs.size(), 1u);
  auto argv = recs[0]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);
}

}  // namespace
}  // namespace orva::vpn
