// The command line: role words, the desktop client's flags, the version line and fatal exits.
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/fatal.hpp"

namespace orva::app {
namespace {

using Args = std::vector<std::string>;

// Stands in as args[0] in most cases; roleOf must never read it as a role word, and the usage text
// must name it back verbatim.
constexpr const char* kProg = "orva-vpn-gui";

// The full help block that parseDesktopFlags is expected to write for a given program path: the
// "Usage of PATH:" line, the -serve line, then its tab-led description. Only -serve is listed, so
// the help names -h and -help must work without appearing in it.
std::string usageOf(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -serve\n"
         "    \tserve the UI and print its URL without opening a window\n";
}

// Expected after every error line for kProg (exit 2) and as the whole output of a help request
// (exit 0).
const std::string kUsage = usageOf(kProg);

// An error is expected as exactly one line and its line feed, then the usage; e.g. failure("bad
// flag syntax: ---") is "bad flag syntax: ---\nUsage of orva-vpn-gui:\n  -serve\n..." with nothing
// else on err.
std::string failure(const std::string& line) { return line + "\n" + kUsage; }

// Takes the value already quoted and escaped as the parser must print it, so callers pass
// R"("yes")" rather than yes. The flag is always named with one dash, even for cases given as
// --serve.
std::string badValue(const std::string& quoted) {
  return failure("invalid boolean value " + quoted + " for -serve: parse error");
}

// Compares roles by name so a failing EXPECT_EQ prints readable words instead of enum integers;
// "?" only comes back for a value outside the five listed, and then the comparison fails visibly.
const char* roleName(Role r) {
  switch (r) {
    case Role::Version: return "Version";
    case Role::Service: return "Service";
    case Role::InstallService: return "InstallService";
    case Role::UninstallService: return "UninstallService";
    case Role::Desktop: return "Desktop";
  }
  return "?";
}

// Renders the arguments as a bracketed list of quoted strings for failure messages; bytes are not
// escaped, so control characters appear raw in the output.
std::string show(const Args& args) {
  std::string s = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    s += '"' + args[i] + '"';
  }
  return s + "]";
}

// ---------------------------------------------------------------------------------------------
// Role words

struct RoleCase {
  Args args;
  Role want;
};

// The table pins roleOf to an exact, case-sensitive comparison of args[1] alone: no trimming, no
// prefix match, later words ignored, and an empty list or a lone program path gives Desktop, so
// args[0] is never taken as a word.
TEST(RoleOf, OnlyTheFirstArgumentComparedExactly) {
  const RoleCase cases[] = {
      {{}, Role::Desktop},
      {{kProg}, Role::Desktop},
      {{kProg, "-v"}, Role::Version},
      {{kProg, "version"}, Role::Version},
      {{kProg, "--version"}, Role::Version},
      {{kProg, "service"}, Role::Service},
      {{kProg, "install-service"}, Role::InstallService},
      {{kProg, "uninstall-service"}, Role::UninstallService},
      // Case and spelling matter.
      {{kProg, "Version"}, Role::Desktop},
      {{kProg, "-V"}, Role::Desktop},
      {{kProg, "-version"}, Role::Desktop},
      {{kProg, "VERSION"}, Role::Desktop},
      {{kProg, "Service"}, Role::Desktop},
      {{kProg, "SERVICE"}, Role::Desktop},
      {{kProg, "Install-Service"}, Role::Desktop},
      {{kProg, "install_service"}, Role::Desktop},
      {{kProg, "uninstall"}, Role::Desktop},
      {{kProg, "help"}, Role::Desktop},
      {{kProg, "-h"}, Role::Desktop},
      {{kProg, "--serve"}, Role::Desktop},
      {{kProg, ""}, Role::Desktop},
      // No trimming, no prefixes.
      {{kProg, " version"}, Role::Desktop},
      {{kProg, "version "}, Role::Desktop},
      {{kProg, "versions"}, Role::Desktop},
      {{kProg, "-v=1"}, Role::Desktop},
      {{kProg, "--v"}, Role::Desktop},
      {{kProg, "service\n"}, Role::Desktop},
      // Words after the first are ignored.
      {{kProg, "service", "--serve", "bogus"}, Role::Service},
      {{kProg, "service", "-x"}, Role::Service},
      {{kProg, "install-service", "extra", "-h"}, Role::InstallService},
      {{kProg, "uninstall-service", "--nope"}, Role::UninstallService},
      {{kProg, "-v", "service"}, Role::Version},
      {{kProg, "version", "--serve"}, Role::Version},
      // A word anywhere but first is no word.
      {{kProg, "--serve", "-v"}, Role::Desktop},
      {{kProg, "--serve", "version"}, Role::Desktop},
      {{kProg, "--serve", "service"}, Role::Desktop},
      {{kProg, "x", "install-service"}, Role::Desktop},
      // The program path itself is never a word.
      {{"version"}, Role::Desktop},
      {{"service"}, Role::Desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roleName(roleOf(c.args)), std::string(roleName(c.want))) << show(c.args);
  }
}

// The expected text holds the version literally, so this test fails whenever the version changes.
TEST(VersionLine, IsProgramNameSpaceVersion) { EXPECT_EQ(versionLine(), "orva-vpn-gui 1.2.2"); }

// ---------------------------------------------------------------------------------------------
// Desktop flags

struct FlagCase {
  Args args;
  bool serve;
  bool exit;
  int code;
  std::string err;
};

// Each case gets a fresh stream, so output never carries over between cases, and SCOPED_TRACE tags
// every failure with the arguments. serve is compared only when no exit is expected, which leaves
// it unchecked for cases such as "--serve -h" that list true.
void runFlagCases(const std::vector<FlagCase>& cases) {
  for (const auto& c : cases) {
    std::ostringstream err;
    const FlagOutcome got = parseDesktopFlags(c.args, err);
    SCOPED_TRACE(show(c.args));
    EXPECT_EQ(got.exit, c.exit);
    EXPECT_EQ(got.exitCode, c.code);
    if (!c.exit) {
      EXPECT_EQ(got.serve, c.serve);
    }
    EXPECT_EQ(err.str(), c.err);
  }
}

// A later occurrence overrides an earlier one, whatever the form; e.g. "-serve=0 -serve=1
// -serve=f" ends false. One and two leading dashes behave the same.
TEST(DesktopFlags, SettingServe) {
  runFlagCases({
      {{kProg}, false, false, 0, ""},
      {{}, false, false, 0, ""},
      {{kProg, "-serve"}, true, false, 0, ""},
      {{kProg, "--serve"}, true, false, 0, ""},
      {{kProg, "-serve", "-serve"}, true, false, 0, ""},
      {{kProg, "--serve", "-serve=false"}, false, false, 0, ""},
      {{kProg, "-serve=false", "--serve"}, true, false, 0, ""},
      {{kProg, "-serve=0", "-serve=1", "-serve=f"}, false, false, 0, ""},
      {{kProg, "--serve=true", "--serve=false"}, false, false, 0, ""},
  });
}

// The accepted spellings are exactly 1, t, T, true, TRUE, True and their false counterparts 0, f,
// F, false, FALSE, False; other mixed case is rejected in the next test.
TEST(DesktopFlags, BooleanSpellingsAfterEquals) {
  runFlagCases({
      {{kProg, "-serve=1"}, true, false, 0, ""},
      {{kProg, "-serve=t"}, true, false, 0, ""},
      {{kProg, "-serve=T"}, true, false, 0, ""},
      {{kProg, "-serve=TRUE"}, true, false, 0, ""},
      {{kProg, "-serve=true"}, true, false, 0, ""},
      {{kProg, "-serve=True"}, true, false, 0, ""},
      {{kProg, "--serve=1"}, true, false, 0, ""},
      {{kProg, "--serve=True"}, true, false, 0, ""},
      {{kProg, "-serve=0"}, false, false, 0, ""},
      {{kProg, "-serve=f"}, false, false, 0, ""},
      {{kProg, "-serve=F"}, false, false, 0, ""},
      {{kProg, "-serve=FALSE"}, false, false, 0, ""},
      {{kProg, "-serve=false"}, false, false, 0, ""},
      {{kProg, "-serve=False"}, false, false, 0, ""},
      {{kProg, "--serve=0"}, false, false, 0, ""},
      {{kProg, "--serve=False"}, false, false, 0, ""},
  });
}

TEST(DesktopFlags, NonBooleanValuesAreRejected) {
  runFlagCases({
      {{kProg, "-serve="}, false, true, 2, badValue(R"("")")},
      {{kProg, "--serve="}, false, true, 2, badValue(R"("")")},
      {{kProg, "-serve=yes"}, false, true, 2, badValue(R"("yes")")},
      {{kProg, "-serve=no"}, false, true, 2, badValue(R"("no")")},
      {{kProg, "-serve=on"}, false, true, 2, badValue(R"("on")")},
      {{kProg, "-serve=tRUE"}, false, true, 2, badValue(R"("tRUE")")},
      {{kProg, "-serve=fALSE"}, false, true, 2, badValue(R"("fALSE")")},
      {{kProg, "-serve=TrUe"}, false, true, 2, badValue(R"("TrUe")")},
      {{kProg, "-serve=2"}, false, true, 2, badValue(R"("2")")},
      {{kProg, "-serve=01"}, false, true, 2, badValue(R"("01")")},
      {{kProg, "-serve= true"}, false, true, 2, badValue(R"(" true")")},
      {{kProg, "-serve=true "}, false, true, 2, badValue(R"("true ")")},
      {{kProg, "-serve==true"}, false, true, 2, badValue(R"("=true")")},
      {{kProg, "--serve=true=1"}, false, true, 2, badValue(R"("true=1")")},
      // The value is shown quoted, with escapes, so odd bytes stay visible.
      {{kProg, "-serve=a\"b"}, false, true, 2, badValue(R"("a\"b")")},
      {{kProg, "-serve=a\\b"}, false, true, 2, badValue(R"("a\\b")")},
      {{kProg, "-serve=\t\n\r"}, false, true, 2, badValue(R"("\t\n\r")")},
      {{kProg, std::string("-serve=\x01\x7f", 9)}, false, true, 2, badValue(R"("\x01\x7f")")},
      {{kProg, std::string("-serve=a\0b", 10)}, false, true, 2, badValue(R"("a\x00b")")},
      {{kProg, "-serve=s\xc3\xac"}, false, true, 2, badValue("\"s\xc3\xac\"")},
      {{kProg, "-serve=\xc2\xa0"}, false, true, 2, badValue(R"("\u00a0")")},
      {{kProg, "-serve=\xef\xbb\xbf"}, false, true, 2, badValue(R"("\ufeff")")},
      {{kProg, "-serve=\xff"}, false, true, 2, badValue(R"("\xff")")},
      {{kProg, "-serve=\xc3"}, false, true, 2, badValue(R"("\xc3")")},
      {{kProg, "-serve=\xe2\x82"}, false, true, 2, badValue(R"("\xe2\x82")")},
      {{kProg, "-serve=\xf0\x9f\x98\x80"}, false, true, 2, badValue("\"\xf0\x9f\x98\x80\"")},
      {{kProg, "-serve=\xf3\xa0\x80\x81"}, false, true, 2, badValue(R"("\U000e0001")")},
      {{kProg, "-serve=\xc0\xaf"}, false, true, 2, badValue(R"("\xc0\xaf")")},
      {{kProg, "-serve=\xed\xa0\x80"}, false, true, 2, badValue(R"("\xed\xa0\x80")")},
      // The first bad flag ends parsing; nothing after it is looked at.
      {{kProg, "-serve=maybe", "-nope"}, false, true, 2, badValue(R"("maybe")")},
      {{kProg, "--serve", "-serve=x", "-h"}, false, true, 2, badValue(R"("x")")},
  });
}

// A bare -serve always means true; a following "false" or "0" is a non-flag word, which ends
// parsing, so it never reaches the flag.
TEST(DesktopFlags, BooleanNeverTakesTheNextArgument) {
  runFlagCases({
      {{kProg, "--serve", "false"}, true, false, 0, ""},
      {{kProg, "-serve", "false"}, true, false, 0, ""},
      {{kProg, "-serve", "0"}, true, false, 0, ""},
      {{kProg, "--serve", "true"}, true, false, 0, ""},
      {{kProg, "-serve", "=false"}, true, false, 0, ""},
      // Only the equals form gives the flag the value false.
      {{kProg, "--serve=false"}, false, false, 0, ""},
  });
}

// Parsing ends without error at the first argument that is empty, does not start with a dash, or
// is a lone dash; that argument and everything after it are left unparsed. A lone "--" also ends
// parsing but is consumed itself.
TEST(DesktopFlags, ParsingStopsAtTheFirstNonFlag) {
  runFlagCases({
      {{kProg, "Version"}, false, false, 0, ""},
      {{kProg, "help"}, false, false, 0, ""},
      {{kProg, "Version", "-nope"}, false, false, 0, ""},
      {{kProg, "help", "-h"}, false, false, 0, ""},
      {{kProg, "--serve", "version"}, true, false, 0, ""},
      {{kProg, "--serve", "version", "-bad", "---x"}, true, false, 0, ""},
      {{kProg, "--serve", "false", "-serve=false"}, true, false, 0, ""},
      {{kProg, "anything", "--serve"}, false, false, 0, ""},
      {{kProg, "serve"}, false, false, 0, ""},
      {{kProg, ""}, false, false, 0, ""},
      {{kProg, "", "--serve"}, false, false, 0, ""},
      {{kProg, "-serve", "", "-x"}, true, false, 0, ""},
      // A lone dash is not a flag.
      {{kProg, "-"}, false, false, 0, ""},
      {{kProg, "-", "--serve"}, false, false, 0, ""},
      {{kProg, "--serve", "-", "-x"}, true, false, 0, ""},
      // A lone "--" ends the flags and is dropped; what follows is not parsed.
      {{kProg, "--"}, false, false, 0, ""},
      {{kProg, "--", "--serve"}, false, false, 0, ""},
      {{kProg, "--", "-nope"}, false, false, 0, ""},
      {{kProg, "--serve", "--", "-serve=false"}, true, false, 0, ""},
      {{kProg, "--serve", "--", "--", "-h"}, true, false, 0, ""},
      // A word only counts as a role word in first place; further on it just stops parsing.
      {{kProg, "-serve", "service"}, true, false, 0, ""},
      {{kProg, "-serve", "install-service"}, true, false, 0, ""},
  });
}

// -h and -help, with one or two dashes, write kUsage to err and exit 0. Flags before them are
// still applied: "--serve -h" lists serve true, though runFlagCases does not check it once exit is
// set.
TEST(DesktopFlags, HelpPrintsUsageAndEndsWithZero) {
  runFlagCases({
      {{kProg, "-h"}, false, true, 0, kUsage},
      {{kProg, "--h"}, false, true, 0, kUsage},
      {{kProg, "-help"}, false, true, 0, kUsage},
      {{kProg, "--help"}, false, true, 0, kUsage},
      // The name is looked up before any value is considered.
      {{kProg, "-h=1"}, false, true, 0, kUsage},
      {{kProg, "--help=nonsense"}, false, true, 0, kUsage},
      {{kProg, "-help="}, false, true, 0, kUsage},
      // Earlier flags are parsed first; later ones are never reached.
      {{kProg, "--serve", "-h"}, true, true, 0, kUsage},
      {{kProg, "-h", "-nope"}, false, true, 0, kUsage},
      {{kProg, "-help", "-serve=maybe"}, false, true, 0, kUsage},
      {{kProg, "--help", "---x"}, false, true, 0, kUsage},
  });
}

// Unknown names exit 2 and are reported with one dash however many were typed, e.g. "--version" as
// "-version". The name is everything before the first equals sign, so "-serve " with its trailing
// space is unknown rather than a bad value.
TEST(DesktopFlags, UnknownFlags) {
  runFlagCases({
      {{kProg, "-V"}, false, true, 2, failure("flag provided but not defined: -V")},
      {{kProg, "-version"}, false, true, 2, failure("flag provided but not defined: -version")},
      {{kProg, "--version"}, false, true, 2, failure("flag provided but not defined: -version")},
      {{kProg, "-v"}, false, true, 2, failure("flag provided but not defined: -v")},
      {{kProg, "--serve", "-v"}, false, true, 2, failure("flag provided but not defined: -v")},
      {{kProg, "-serve", "--version"}, false, true, 2,
       failure("flag provided but not defined: -version")},
      // Names are compared with case.
      {{kProg, "-Serve"}, false, true, 2, failure("flag provided but not defined: -Serve")},
      {{kProg, "--SERVE"}, false, true, 2, failure("flag provided but not defined: -SERVE")},
      {{kProg, "-H"}, false, true, 2, failure("flag provided but not defined: -H")},
      {{kProg, "-Help"}, false, true, 2, failure("flag provided but not defined: -Help")},
      {{kProg, "-helpme"}, false, true, 2, failure("flag provided but not defined: -helpme")},
      {{kProg, "-s"}, false, true, 2, failure("flag provided but not defined: -s")},
      {{kProg, "-serv"}, false, true, 2, failure("flag provided but not defined: -serv")},
      {{kProg, "-server"}, false, true, 2, failure("flag provided but not defined: -server")},
      // Only the name before the equals sign is reported; the value is not judged.
      {{kProg, "-nope=1"}, false, true, 2, failure("flag provided but not defined: -nope")},
      {{kProg, "--x=y=z"}, false, true, 2, failure("flag provided but not defined: -x")},
      {{kProg, "-x="}, false, true, 2, failure("flag provided but not defined: -x")},
      {{kProg, "- serve"}, false, true, 2, failure("flag provided but not defined: - serve")},
      {{kProg, "-serve "}, false, true, 2, failure("flag provided but not defined: -serve ")},
      {{kProg, "-unknown", "-h"}, false, true, 2, failure("flag provided but not defined: -unknown")},
  });
}

// Three or more leading dashes, or an empty name before the equals sign, is a syntax error; the
// whole argument is echoed as given, not just its name.
TEST(DesktopFlags, BadSyntax) {
  runFlagCases({
      {{kProg, "---serve"}, false, true, 2, failure("bad flag syntax: ---serve")},
      {{kProg, "---"}, false, true, 2, failure("bad flag syntax: ---")},
      {{kProg, "----h"}, false, true, 2, failure("bad flag syntax: ----h")},
      {{kProg, "-=x"}, false, true, 2, failure("bad flag syntax: -=x")},
      {{kProg, "--=x"}, false, true, 2, failure("bad flag syntax: --=x")},
      {{kProg, "-="}, false, true, 2, failure("bad flag syntax: -=")},
      {{kProg, "--="}, false, true, 2, failure("bad flag syntax: --=")},
      {{kProg, "-=serve=true"}, false, true, 2, failure("bad flag syntax: -=serve=true")},
      {{kProg, "--serve", "---x"}, false, true, 2, failure("bad flag syntax: ---x")},
      {{kProg, "---x", "-h"}, false, true, 2, failure("bad flag syntax: ---x")},
  });
}

// The usage line names args[0] byte for byte: backslashes, spaces and non-ASCII bytes are kept,
// and an empty path gives "Usage of :" with no placeholder.
TEST(DesktopFlags, UsageNamesTheProgramPathAsGiven) {
  const std::string windowsPath = "C:\\Program Files\\x\\orva-vpn-gui.exe";
  const std::string relative = ".\\orva-vpn-gui";
  const std::string spaced = "/opt/orva vpn/orva-vpn-gui";
  const std::string unicode = "C:\\Utenti\\Nicol\xc3\xb2\\orva-vpn-gui.exe";
  const std::string usageText =
      "  -serve\n"
      "    \tserve the UI and print its URL without opening a window\n";
  runFlagCases({
      {{windowsPath, "-h"}, false, true, 0,
       "Usage of C:\\Program Files\\x\\orva-vpn-gui.exe:\n" + usageText},
      {{windowsPath, "-nope"}, false, true, 2,
       "flag provided but not defined: -nope\n"
       "Usage of C:\\Program Files\\x\\orva-vpn-gui.exe:\n" +
           usageText},
      {{relative, "--help"}, false, true, 0, usageOf(relative)},
      {{spaced, "-serve=x"}, false, true, 2,
       "invalid boolean value \"x\" for -serve: parse error\n" + usageOf(spaced)},
      {{unicode, "---"}, false, true, 2, "bad flag syntax: ---\n" + usageOf(unicode)},
      {{"", "-h"}, false, true, 0, "Usage of :\n" + usageText},
  });
}

// ---------------------------------------------------------------------------------------------
// The whole command line: the role first, flags only for the desktop client

struct CommandCase {
  Args args;
  Role role;
  // Only looked at for the desktop role.
  bool serve;
  bool exit;
  int code;
  std::string err;
};

// Runs roleOf then parseDesktopFlags the way a caller would, so the two must agree: "-V" is no
// role word and then fails as an unknown flag, and "install-service -h" prints no help because its
// flags are never parsed.
TEST(CommandLine, RoleThenFlags) {
  const CommandCase cases[] = {
      {{kProg}, Role::Desktop, false, false, 0, ""},
      {{kProg, "-v"}, Role::Version, false, false, 0, ""},
      {{kProg, "version", "--bogus"}, Role::Version, false, false, 0, ""},
      {{kProg, "Version"}, Role::Desktop, false, false, 0, ""},
      {{kProg, "help"}, Role::Desktop, false, false, 0, ""},
      {{kProg, "-V"}, Role::Desktop, false, true, 2, failure("flag provided but not defined: -V")},
      {{kProg, "-version"}, Role::Desktop, false, true, 2,
       failure("flag provided but not defined: -version")},
      {{kProg, "service", "--serve", "junk"}, Role::Service, false, false, 0, ""},
      {{kProg, "install-service", "-h"}, Role::InstallService, false, false, 0, ""},
      {{kProg, "uninstall-service", "---"}, Role::UninstallService, false, false, 0, ""},
      {{kProg, "--serve", "-v"}, Role::Desktop, false, true, 2,
       failure("flag provided but not defined: -v")},
      {{kProg, "--serve", "version"}, Role::Desktop, true, false, 0, ""},
      {{kProg, "--serve", "false"}, Role::Desktop, true, false, 0, ""},
      {{kProg, "--serve=false"}, Role::Desktop, false, false, 0, ""},
      {{kProg, "-h"}, Role::Desktop, false, true, 0, kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    const Role role = roleOf(c.args);
    // ASSERT_EQ returns from the whole test on failure, so one wrong role hides the results of
    // every later case.
    ASSERT_EQ(roleName(role), std::string(roleName(c.role)));
    // Non-desktop roles skip flag parsing, so their serve, exit, code and err fields are never
    // checked and are left as zero or empty.
    if (role != Role::Desktop) continue;
    std::ostringstream err;
    const FlagOutcome got = parseDesktopFlags(c.args, err);
    EXPECT_EQ(got.exit, c.exit);
    EXPECT_EQ(got.exitCode, c.code);
    if (!c.exit) {
      EXPECT_EQ(got.serve, c.serve);
    }
    EXPECT_EQ(err.str(), c.err);
  }
}

// ---------------------------------------------------------------------------------------------
// Fatal exits

TEST(FatalDeathTest, WritesTheErrorLineAndExitsWithOne) {
  // fatal must write "error: ", the message and one line feed, then exit with 1; the ^ and $
  // anchors require nothing else on stderr. Error::wrap puts its prefix before the inner message,
  // and an empty message still yields "error: " and the line feed.
  EXPECT_EXIT(fatal(Error("access is denied")), ::testing::ExitedWithCode(1),
              "^error: access is denied\n$");
  EXPECT_EXIT(fatal(Error::wrap("starting openconnect: ", Error("file not found"))),
              ::testing::ExitedWithCode(1), "^error: starting openconnect: file not found\n$");
  EXPECT_EXIT(fatal(Error("")), ::testing::ExitedWithCode(1), "^error: \n$");
}

TEST(FatalDeathTest, FatalIfExitsOnlyOnError) {
  // A failing status from fail() makes fatalIf behave exactly as fatal does, with the same line
  // and exit code.
  EXPECT_EXIT(fatalIf(fail("the service did not start")), ::testing::ExitedWithCode(1),
              "^error: the service did not start\n$");
}

TEST(Fatal, FatalIfWithoutErrorReturns) {
  // A default Status counts as success, so fatalIf must return; reaching SUCCEED shows the process
  // kept running.
  fatalIf(Status{});
  SUCCEED();
}

}  // namespace
}  // namespace orva::app
