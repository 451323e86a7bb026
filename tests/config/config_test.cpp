/*
 * Tests the package's settings file: the exact JSON text written for a Config, the decoding rules
 * (case-insensitive keys, strict whole-document checks, partial results on error), how the file
 * path is built from a configuration folder, and loading and saving. Saving goes through
 * fileio::replaceFile, which writes a temporary file in the target folder and renames it over the
 * old one. Table-driven suites pair inputs with expected outputs. The SettingsFile fixture gives
 * each test a fresh temporary tree. Failure tests check the error text ("op path: reason"), that
 * the old file is unchanged and that no temporary file is left. Tests that change environment
 * variables, limits or the current directory put them back.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/json_decode.hpp"
#include "config/clean_path.hpp"
#include "config/file_io.hpp"
#include "support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "common/win.hpp"
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace orva::config {
namespace {

namespace fs = std::filesystem;

// The message decode gives for empty, blank or cut-off input; the decode table and the empty-file
// test both use it.
const std::string kEOF = "unexpected end of JSON input";

// Maps success to "" and failure to its message, so a single string column can expect either
// outcome with one EXPECT_EQ.
std::string outcome(const Status& st) { return st ? std::string() : st.error().message(); }

// A path of the test folder as the package takes it (UTF-8).
std::string pathOf(const fs::path& p) { return fileio::fromPath(p); }

// The names in a folder, to see that no temporary file was left behind.
std::set<std::string> namesIn(const fs::path& dir) {
  // A set, so the result does not depend on the order the directory iterator returns names.
  std::set<std::string> names;
  // Names are turned into UTF-8 with fileio::fromPath so they compare against plain string
  // literals on both platforms.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(fileio::fromPath(e.path().filename()));
  return names;
}

// --- The file's text ----------------------------------------------------------------------

struct EncodeCase {
  // Becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it must be
  // letters and digits only.
  std::string name;
  // Built in the order Server, Username, ServerCert, the same order the decode test reads the
  // fields back.
  Config config;
  // The whole expected output byte for byte: two-space indent, member order and the final newline
  // all count.
  std::string text;
};

// Empty fixture; it exists only to carry the EncodeCase parameter.
class Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesTheExactText) {
  // The whole text is compared, so any change to spacing, member order or escaping fails here.
  const auto& c = GetParam();
  EXPECT_EQ(encode(c.config), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    All, Encode,
    testing::Values(
        EncodeCase{"AllThree", {"vpn.example.com", "mario.rossi", "pin-sha256:AbC="},
                   "{\n  \"server\": \"vpn.example.com\",\n  \"username\": \"mario.rossi\",\n"
                   "  \"serverCert\": \"pin-sha256:AbC=\"\n}\n"},
        EncodeCase{"NoPin", {"vpn.example.com:8443", "mario", ""},
                   "{\n  \"server\": \"vpn.example.com:8443\",\n  \"username\": \"mario\"\n}\n"},
        EncodeCase{"Empty", {}, "{\n  \"server\": \"\",\n  \"username\": \"\"\n}\n"},
        EncodeCase{"PinOnly", {"", "", "x"}, "{\n  \"server\": \"\",\n  \"username\": \"\",\n  \"serverCert\": \"x\"\n}\n"},
        EncodeCase{"QuoteAndBackslash", {"a\"b", "DOMAIN\\user", ""},
                   "{\n  \"server\": \"a\\\"b\",\n  \"username\": \"DOMAIN\\\\user\"\n}\n"},
        EncodeCase{"ControlCharacters", {"a\nb\tc\rd", std::string("e\x01\x1f\b\f", 5), ""},
                   "{\n  \"server\": \"a\\nb\\tc\\rd\",\n  \"username\": \"e\\u0001\\u001f\\b\\f\"\n}\n"},
        EncodeCase{"HtmlCharacters", {"<a>&", "x", ""},
                   "{\n  \"server\": \"\\u003ca\\u003e\\u0026\",\n  \"username\": \"x\"\n}\n"},
        EncodeCase{"NonAsciiKept", {"h\xC3\xB4te", "Zo\xC3\xAB \xF0\x9F\x98\x80", ""},
                   "{\n  \"server\": \"h\xC3\xB4te\",\n  \"username\": \"Zo\xC3\xAB \xF0\x9F\x98\x80\"\n}\n"},
        EncodeCase{"LineSeparators", {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "x", ""},
                   "{\n  \"server\": \"a\\u2028b\\u2029\",\n  \"username\": \"x\"\n}\n"},
        EncodeCase{"InvalidUtf8", {"a\xFF" "b", "x", ""},
                   "{\n  \"server\": \"a\\ufffdb\",\n  \"username\": \"x\"\n}\n"},
        EncodeCase{"SlashNotEscaped", {"a/b", "x", ""}, "{\n  \"server\": \"a/b\",\n  \"username\": \"x\"\n}\n"}),
    [](const auto& p) { return p.param.name; });

struct DecodeCase {
  // Used as the test name through the lambda at the end of the instantiation.
  std::string name;
  std::string text;
  std::string error;  // "" for success
  Config config;      // what comes back either way
};

// Empty fixture; it exists only to carry the DecodeCase parameter.
class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsAWholeDocument) {
  const auto& c = GetParam();
  // Starts default-constructed, so a field that decode never sets is compared as an empty string.
  Config got;
  // The config is checked whether or not decoding failed, because a failed decode still returns
  // what it had read.
  const Status st = decode(c.text, got);
  EXPECT_EQ(outcome(st), c.error);
  // Each field is compared on its own, so a failure names the field that differs.
  EXPECT_EQ(got.Server, c.config.Server);
  EXPECT_EQ(got.Username, c.config.Username);
  EXPECT_EQ(got.ServerCert, c.config.ServerCert);
}

// The rows fix these rules. Keys match in any letter case. Unknown members are skipped, even
// nested ones. Null leaves a field empty, and when a key appears twice the last one wins. A
// wrong-typed member is reported by name while the other members are still filled in. Text after
// the value, a byte order mark, or a top-level value that is not an object fails and leaves every
// field empty.
INSTANTIATE_TEST_SUITE_P(
    All, Decode,
    testing::Values(
        DecodeCase{"AsWritten", "{\n  \"server\": \"s\",\n  \"username\": \"u\",\n  \"serverCert\": \"c\"\n}\n", "",
                   {"s", "u", "c"}},
        DecodeCase{"Compact", R"({"server":"s","username":"u"})", "", {"s", "u", ""}},
        DecodeCase{"Capitals", R"({"SERVER":"s","USERNAME":"u","SERVERCERT":"c"})", "", {"s", "u", "c"}},
        DecodeCase{"MixedCase", R"({"Server":"s","userName":"u","ServerCert":"c"})", "", {"s", "u", "c"}},
        DecodeCase{"UnknownMembersIgnored", R"({"server":"s","extra":[1,{"a":null}],"username":"u","n":5})", "",
                   {"s", "u", ""}},
        DecodeCase{"NullLeavesEmpty", R"({"server":null,"username":"u","serverCert":null})", "", {"", "u", ""}},
        DecodeCase{"MissingMembers", R"({"username":"u"})", "", {"", "u", ""}},
        DecodeCase{"EmptyObject", "{}", "", {}},
        DecodeCase{"LastOfTwiceWins", R"({"server":"a","Server":"b"})", "", {"b", "", ""}},
        DecodeCase{"Escapes", R"({"server":"\u003c\"\\\/\ud83d\ude00","username":"\u00e9"})", "",
                   {"<\"\\/\xF0\x9F\x98\x80", "\xC3\xA9", ""}},
        DecodeCase{"CarriageReturnsAndSpaceAround", "\r\n {\"server\":\"s\"}\r\n\t \n", "", {"s", "", ""}},
        DecodeCase{"NumberForServer", R"({"server":5,"username":"u"})",
                   "json: cannot decode number into string field \"server\"", {"", "u", ""}},
        DecodeCase{"OtherMembersStillRead", R"({"username":"u","server":true,"serverCert":"c"})",
                   "json: cannot decode bool into string field \"server\"", {"", "u", "c"}},
        DecodeCase{"ObjectForUsername", R"({"server":"s","username":{}})",
                   "json: cannot decode object into string field \"username\"", {"s", "", ""}},
        DecodeCase{"Empty", "", kEOF, {}},
        DecodeCase{"OnlySpace", " \n\t", kEOF, {}},
        DecodeCase{"CutOff", R"({"server":"s","username":"u")", kEOF, {}},
        DecodeCase{"CutOffInString", R"({"server":"s","username":"u)", kEOF, {}},
        DecodeCase{"TextAfter", R"({"server":"s"} x)", "invalid character 'x' after top-level value", {}},
        DecodeCase{"SecondObject", R"({"server":"s"}{"server":"t"})", "invalid character '{' after top-level value", {}},
        DecodeCase{"ExtraBrace", "{\"server\":\"s\"}\n}\n", "invalid character '}' after top-level value", {}},
        DecodeCase{"NulAfter", std::string("{\"server\":\"s\"}\0", 15), "invalid character '\\x00' after top-level value",
                   {}},
        DecodeCase{"Malformed", R"({"server":"s",})", "invalid character '}' looking for beginning of object key string",
                   {}},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{\"server\":\"s\"}",
                   "invalid character '\\xef' looking for beginning of value", {}},
        DecodeCase{"Array", R"([{"server":"s"}])", "json: cannot decode array into object", {}},
        DecodeCase{"String", R"("s")", "json: cannot decode string into object", {}},
        DecodeCase{"Number", "12", "json: cannot decode number into object", {}},
        DecodeCase{"Null", "null", "json: cannot decode null into object", {}},
        DecodeCase{"NullThenText", "null x", "invalid character 'x' after top-level value", {}}),
    [](const auto& p) { return p.param.name; });

// The document rules are an option of the one decoder: without it, the body rules still
// hold (first value only, null accepted), as every request body needs.
TEST(StrictDecoding, IsOffUnlessAsked) {
  // The one field target, reused across the calls below.
  std::string server;
  // Without Strict, text after the first value is ignored and the member is still stored.
  EXPECT_TRUE(json::decodeInto(R"({"server":"a"} junk)", {{"server", &server}}));
  EXPECT_EQ(server, "a");
  // Without Strict, a bare null is accepted as well.
  EXPECT_TRUE(json::decodeInto("null", {{"server", &server}}));
  // A default Strict{} turns on neither rule, so it behaves like the call without it.
  EXPECT_TRUE(json::decodeInto(R"({"server":"b"} junk)", {{"server", &server}}, json::Strict{}));
  EXPECT_EQ(server, "b");

  // Set beforehand to show that a failed whole-text check stores nothing, not even members that
  // parsed.
  server = "before";
  EXPECT_EQ(outcome(json::decodeInto(R"({"server":"c"} junk)", {{"server", &server}}, json::Strict{.wholeText = true})),
            "invalid character 'j' after top-level value");
  EXPECT_EQ(server, "before");
  // wholeText alone still accepts null, and trailing whitespace does not count as extra text.
  EXPECT_TRUE(json::decodeInto("null  ", {{"server", &server}}, json::Strict{.wholeText = true}));
  // objectOnly refuses a top-level null with the same message the config decoder gives.
  EXPECT_EQ(outcome(json::decodeInto("null", {{"server", &server}}, json::Strict{.objectOnly = true})),
            "json: cannot decode null into object");
  // objectOnly alone does not check what follows the value.
  EXPECT_TRUE(json::decodeInto(R"({"server":"d"} junk)", {{"server", &server}}, json::Strict{.objectOnly = true}));
  EXPECT_EQ(server, "d");
}

// --- Where the file is ------------------------------------------------------------------

struct PathCase {
  std::string name;
  std::string dir;
  std::string path;
};

// Empty fixture; it carries the PathCase parameter.
class PathIn : public testing::TestWithParam<PathCase> {};

// pathIn joins "orva" and "vpn.json" under the folder and normalises the result with the
// platform's rules.
TEST_P(PathIn, JoinsAndNormalises) { EXPECT_EQ(pathIn(GetParam().dir), GetParam().path); }

#ifdef _WIN32
// On Windows, forward slashes become backslashes, doubled separators collapse, "." and ".." are
// resolved, and the \\server\share prefix is kept. An empty folder or "." gives a path relative to
// the current directory.
INSTANTIATE_TEST_SUITE_P(
    All, PathIn,
    testing::Values(PathCase{"Roaming", "C:\\Users\\ana\\AppData\\Roaming", "C:\\Users\\ana\\AppData\\Roaming\\orva\\vpn.json"},
                    PathCase{"TrailingSeparator", "C:\\Users\\ana\\AppData\\Roaming\\",
                             "C:\\Users\\ana\\AppData\\Roaming\\orva\\vpn.json"},
                    PathCase{"DoubledSeparators", "C:\\\\Users\\\\ana\\\\", "C:\\Users\\ana\\orva\\vpn.json"},
                    PathCase{"ForwardSlashes", "C:/Users/ana/AppData/Roaming/", "C:\\Users\\ana\\AppData\\Roaming\\orva\\vpn.json"},
                    PathCase{"DotAndDotDot", "C:\\Users\\.\\ana\\x\\..\\cfg", "C:\\Users\\ana\\cfg\\orva\\vpn.json"},
                    PathCase{"Share", "\\\\srv\\home\\ana", "\\\\srv\\home\\ana\\orva\\vpn.json"},
                    PathCase{"NonAscii", "C:\\Users\\Zo\xC3\xAB\\\xE6\x95\xB0", "C:\\Users\\Zo\xC3\xAB\\\xE6\x95\xB0\\orva\\vpn.json"},
                    PathCase{"Unset", "", "orva\\vpn.json"},
                    PathCase{"Dot", ".", "orva\\vpn.json"},
                    PathCase{"Relative", "cfg\\", "cfg\\orva\\vpn.json"}),
    [](const auto& p) { return p.param.name; });
#else
// On POSIX, a leading "//" collapses to one slash like any other doubled separator. An empty
// folder, "." or "./" gives a relative path.
INSTANTIATE_TEST_SUITE_P(
    All, PathIn,
    testing::Values(PathCase{"Config", "/home/ana/.config", "/home/ana/.config/orva/vpn.json"},
                    PathCase{"TrailingSeparator", "/home/ana/.config/", "/home/ana/.config/orva/vpn.json"},
                    PathCase{"DoubledSeparators", "//home//ana///.config//", "/home/ana/.config/orva/vpn.json"},
                    PathCase{"DotAndDotDot", "/home/./ana/x/../.config", "/home/ana/.config/orva/vpn.json"},
                    PathCase{"Root", "/", "/orva/vpn.json"},
                    PathCase{"NonAscii", "/home/zo\xC3\xAB", "/home/zo\xC3\xAB/orva/vpn.json"},
                    PathCase{"Unset", "", "orva/vpn.json"},
                    PathCase{"Dot", ".", "orva/vpn.json"},
                    PathCase{"DotSlash", "./", "orva/vpn.json"},
                    PathCase{"Relative", "cfg/", "cfg/orva/vpn.json"}),
    [](const auto& p) { return p.param.name; });
#endif

struct CleanCase {
  // The input text, resolved without touching the file system.
  std::string path;
  // Chooses the Windows rules (both separators, drive and share prefixes) instead of the POSIX
  // ones, whatever platform runs the test.
  bool windows;
  std::string clean;
};

class CleanPath : public testing::TestWithParam<CleanCase> {};

// This suite has no name lambda, so cases are numbered and the message below identifies the
// failing input and rule set.
TEST_P(CleanPath, ResolvesOnTheTextAlone) {
  EXPECT_EQ(cleanPath(GetParam().path, GetParam().windows), GetParam().clean)
      << GetParam().path << (GetParam().windows ? " (Windows)" : " (Linux)");
}

// Both sets of rules are plain text work, so both are checked on both platforms.
INSTANTIATE_TEST_SUITE_P(
    All, CleanPath,
    testing::Values(
        CleanCase{"", false, "."}, CleanCase{"abc", false, "abc"}, CleanCase{"abc/def", false, "abc/def"},
        CleanCase{".", false, "."}, CleanCase{"..", false, ".."}, CleanCase{"../..", false, "../.."},
        CleanCase{"/", false, "/"}, CleanCase{"/abc", false, "/abc"}, CleanCase{"abc/", false, "abc"},
        CleanCase{"//abc//", false, "/abc"}, CleanCase{"abc//def//ghi", false, "abc/def/ghi"},
        CleanCase{"abc/./def", false, "abc/def"}, CleanCase{"/./abc/def", false, "/abc/def"},
        CleanCase{"abc/.", false, "abc"}, CleanCase{"abc/def/ghi/../jkl", false, "abc/def/jkl"},
        CleanCase{"abc/def/../ghi/../jkl", false, "abc/jkl"}, CleanCase{"abc/def/../..", false, "."},
        CleanCase{"/abc/def/../..", false, "/"}, CleanCase{"abc/def/../../..", false, ".."},
        CleanCase{"/abc/def/../../..", false, "/"}, CleanCase{"/../abc", false, "/abc"},
        CleanCase{"abc/def/../../../ghi/jkl/../../../mno", false, "../../mno"},
        CleanCase{"a\\b/../c", false, "c"},  // a backslash is a plain character here
        CleanCase{"c:", true, "c:."}, CleanCase{"c:\\", true, "c:\\"}, CleanCase{"c:\\abc\\", true, "c:\\abc"},
        CleanCase{"c:/abc//def/", true, "c:\\abc\\def"}, CleanCase{"c:abc\\..\\..\\.\\.\\..\\def", true, "c:..\\..\\def"},
        CleanCase{"c:\\abc\\def\\..\\..", true, "c:\\"}, CleanCase{"c:\\..\\abc", true, "c:\\abc"},
        CleanCase{"\\", true, "\\"}, CleanCase{"/", true, "\\"}, CleanCase{"a/b\\c", true, "a\\b\\c"},
        CleanCase{"", true, "."}, CleanCase{"..\\x", true, "..\\x"},
        CleanCase{"\\\\host\\share", true, "\\\\host\\share"},
        CleanCase{"\\\\host\\share\\", true, "\\\\host\\share\\"},
        CleanCase{"\\\\host\\share\\foo\\..\\bar", true, "\\\\host\\share\\bar"},
        CleanCase{"//host/share/foo/../baz", true, "\\\\host\\share\\baz"},
        CleanCase{"\\\\host\\share\\..\\..\\bar", true, "\\\\host\\share\\bar"},
        CleanCase{"\\\\host\\share\\\\a\\\\", true, "\\\\host\\share\\a"},
        CleanCase{"\\\\.\\C:\\a\\..\\b", true, "\\\\.\\C:\\b"}));

// The separator comes from the flag, not the platform. An empty folder gives a relative path. "C:"
// is joined with no separator so the path stays relative to that drive's current folder.
TEST(JoinPath, PutsTheNamesUnderTheFolder) {
  EXPECT_EQ(joinPath("/home/ana/.config", "orva", "vpn.json", false), "/home/ana/.config/orva/vpn.json");
  EXPECT_EQ(joinPath("", "orva", "vpn.json", false), "orva/vpn.json");
  EXPECT_EQ(joinPath("C:\\x", "orva", "vpn.json", true), "C:\\x\\orva\\vpn.json");
  EXPECT_EQ(joinPath("\\\\srv\\home", "orva", "vpn.json", true), "\\\\srv\\home\\orva\\vpn.json");
  EXPECT_EQ(joinPath("C:", "orva", "vpn.json", true), "C:orva\\vpn.json");  // the drive's current folder
  EXPECT_EQ(joinPath("", "orva", "vpn.json", true), "orva\\vpn.json");
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Records each variable's current value, or nullopt when unset, at the same index as its name.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      // The value is copied into a string at once, before the test changes the variable.
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Puts each variable back. One that was unset before is unset again rather than left empty.
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        test::setEnv(names_[i], *saved_[i]);
      } else {
        test::unsetEnv(names_[i]);
      }
    }
  }

 private:
  // Parallel to saved_: index i of both refers to the same variable.
  std::vector<std::string> names_;
  // nullopt marks a variable that was unset, which is different from one set to "".
  std::vector<std::optional<std::string>> saved_;
};

#ifdef _WIN32
// On Windows, the folder is AppData exactly as set, non-ASCII included, and "" when it is unset.
TEST(ConfigFolder, IsAppData) {
  EnvGuard env({"AppData"});
  test::setEnv("AppData", "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming");
  EXPECT_EQ(fileio::configDirFromEnv(), "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming");
  test::unsetEnv("AppData");
  EXPECT_EQ(fileio::configDirFromEnv(), "");
}
#else
// XDG_CONFIG_HOME is used when it is non-empty. Otherwise HOME plus "/.config" is used when HOME
// is non-empty. Otherwise the result is "". An empty XDG_CONFIG_HOME counts as unset.
TEST(ConfigFolder, IsXdgConfigHomeElseHomeConfig) {
  EnvGuard env({"XDG_CONFIG_HOME", "HOME"});
  struct Case {
    const char* xdg;
    const char* home;
    std::string dir;
  };
  for (const auto& c : {Case{"/x/cfg", "/home/ana", "/x/cfg"}, Case{"", "/home/ana", "/home/ana/.config"},
                        Case{nullptr, "/home/ana", "/home/ana/.config"}, Case{nullptr, "", ""}, Case{nullptr, nullptr, ""},
                        Case{"", "", ""}}) {
    // nullptr unsets the variable while "" sets it empty; the table covers both states.
    c.xdg ? test::setEnv("XDG_CONFIG_HOME", c.xdg) : test::unsetEnv("XDG_CONFIG_HOME");
    c.home ? test::setEnv("HOME", c.home) : test::unsetEnv("HOME");
    EXPECT_EQ(fileio::configDirFromEnv(), c.dir) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}
#endif

TEST(DefaultPath, IsFixedWhenTheProgramStarts) {
  // Taken before any variable is changed, so it reflects the environment the process started with.
  const std::string atStart = defaultPath();
  EXPECT_EQ(atStart, pathIn(fileio::configDirFromEnv()));
#ifdef _WIN32
  EnvGuard env({"AppData"});
  test::setEnv("AppData", "C:\\elsewhere");
#else
  EnvGuard env({"XDG_CONFIG_HOME"});
  test::setEnv("XDG_CONFIG_HOME", "/elsewhere");
#endif
  // Changing the environment later does not move the default path.
  EXPECT_EQ(defaultPath(), atStart);
  // Every call returns a reference to the same stored string, so it is computed only once.
  EXPECT_EQ(&defaultPath(), &defaultPath());
}

// With no configuration folder the file is orva/vpn.json under the current directory
// of the moment.
TEST(DefaultPath, WithoutAFolderUsesTheCurrentDirectory) {
  // The current directory moves into the temporary folder and is put back before any assertion. A
  // failing ASSERT therefore cannot leave the process inside a folder that TempDir will delete.
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // pathIn("") gives the relative "orva/vpn.json", which SaveTo and LoadFrom resolve against the
  // current directory at the time of the call.
  const std::string path = pathIn("");
  const Status saved = SaveTo(path, {"s", "u", ""});
  const Loaded loaded = LoadFrom(path);
  fs::current_path(before);
  ASSERT_TRUE(saved) << outcome(saved);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "orva" / "vpn.json"));
  EXPECT_EQ(test::readFile(dir.path() / "orva" / "vpn.json"), "{\n  \"server\": \"s\",\n  \"username\": \"u\"\n}\n");
  EXPECT_TRUE(loaded.status);
  EXPECT_EQ(loaded.config, (Config{"s", "u", ""}));
}

// --- Loading and saving -----------------------------------------------------------------

class SettingsFile : public testing::Test {
 protected:
  // Members initialise in declaration order, so dir must come before folder, file and path, which
  // are built from it.
  test::TempDir dir;
  // Two levels deep and not created here, so a save must make both cfg and orva.
  fs::path folder = dir.path() / "cfg" / "orva";
  fs::path file = folder / "vpn.json";
  // The UTF-8 form that SaveTo and LoadFrom take.
  std::string path = pathOf(file);
};

TEST_F(SettingsFile, MissingFileIsNotConfigured) {
  // A missing file is a success with an empty Config, not an error.
  const Loaded l = LoadFrom(path);
  EXPECT_TRUE(l.status) << outcome(l.status);
  EXPECT_EQ(l.config, Config{});
  // Loading a missing file makes no folders.
  EXPECT_FALSE(fs::exists(folder));  // loading creates nothing
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndTheFile) {
  const Config c{"vpn.example.com", "mario.rossi", "pin-sha256:x"};
  ASSERT_TRUE(SaveTo(path, c));
  EXPECT_EQ(test::readFile(file), encode(c));
  // Only vpn.json is left, so the temporary file was renamed rather than copied and left behind.
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
  const Loaded l = LoadFrom(path);
  EXPECT_TRUE(l.status) << outcome(l.status);
  EXPECT_EQ(l.config, c);
#ifndef _WIN32
  // POSIX: the folder must be 0700 and the file 0600. Masking with 07777 keeps the permission and
  // special bits and drops the file type.
  struct stat st {};
  ASSERT_EQ(::stat(pathOf(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The renamed file must be a regular file.
  EXPECT_TRUE(S_ISREG(st.st_mode));
#else
  // Windows has no mode bits to check; only the read-only attribute is checked.
  const DWORD attrs = ::GetFileAttributesW(file.wstring().c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY);
#endif
}

TEST_F(SettingsFile, EmptyPinIsLeftOutAndReadsBackEmpty) {
  ASSERT_TRUE(SaveTo(path, {"s", "u", ""}));
  const std::string text = test::readFile(file);
  EXPECT_EQ(text, "{\n  \"server\": \"s\",\n  \"username\": \"u\"\n}\n");
  // No carriage return, so the text is written in binary mode on Windows too.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const Loaded l = LoadFrom(path);
  EXPECT_TRUE(l.status);
  EXPECT_EQ(l.config, (Config{"s", "u", ""}));
}

TEST_F(SettingsFile, SaveReplacesALongerFileWhole) {
  // The first text is over 1500 characters. After the short second save, an exact read-back shows
  // that no tail of the old content remains.
  ASSERT_TRUE(SaveTo(path, {std::string(500, 'a'), std::string(500, 'b'), std::string(500, 'c')}));
  ASSERT_TRUE(SaveTo(path, {"s", "u", ""}));
  EXPECT_EQ(test::readFile(file), "{\n  \"server\": \"s\",\n  \"username\": \"u\"\n}\n");
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

TEST_F(SettingsFile, ExistingFolderIsFine) {
  fs::create_directories(folder);
  // A file already in the folder must survive the save untouched.
  test::writeFile(folder / "other.txt", "keep");
  ASSERT_TRUE(SaveTo(path, {"s", "u", ""}));
  EXPECT_EQ(test::readFile(folder / "other.txt"), "keep");
}

TEST_F(SettingsFile, NonAsciiFolderAndText) {
  // fileio::toPath turns the UTF-8 name into a native path, so the folder really has non-ASCII
  // characters on disk.
  const fs::path odd = dir.path() / fileio::toPath("Zo\xC3\xAB \xE6\x95\xB0") / "orva" / "vpn.json";
  const Config c{"h\xC3\xB4te.example", "\xF0\x9F\x98\x80user", ""};
  ASSERT_TRUE(SaveTo(pathOf(odd), c));
  EXPECT_TRUE(fs::is_regular_file(odd));
  EXPECT_EQ(LoadFrom(pathOf(odd)).config, c);
}

// An empty file is decoded and gives the end-of-input error, unlike a missing file, which is a
// success.
TEST_F(SettingsFile, EmptyFileIsUnexpectedEnd) {
  fs::create_directories(folder);
  test::writeFile(file, "");
  const Loaded l = LoadFrom(path);
  EXPECT_EQ(outcome(l.status), kEOF);
  EXPECT_EQ(l.config, Config{});
}

TEST_F(SettingsFile, DecodingErrorComesWithWhatWasRead) {
  fs::create_directories(folder);
  // "USERNAME" is matched without regard to case, and serverCert comes after the bad member.
  test::writeFile(file, R"({"USERNAME": "u", "server": 5, "serverCert": "c"})");
  const Loaded l = LoadFrom(path);
  // The error names the wrong-typed member while the other two fields still come back.
  EXPECT_EQ(outcome(l.status), "json: cannot decode number into string field \"server\"");
  EXPECT_EQ(l.config, (Config{"", "u", "c"}));
}

TEST_F(SettingsFile, TextAfterTheObjectIsAnError) {
  fs::create_directories(folder);
  // The whole-text rule applies to files too: a second object is an error and all fields stay
  // empty.
  test::writeFile(file, "{\"server\": \"s\"}\n{\"server\": \"t\"}\n");
  const Loaded l = LoadFrom(path);
  EXPECT_EQ(outcome(l.status), "invalid character '{' after top-level value");
  EXPECT_EQ(l.config, Config{});
}

// A directory sits where the file goes. POSIX opens it and fails at the read; Windows fails at the
// open.
TEST_F(SettingsFile, AFolderInsteadOfTheFileIsAFileError) {
  fs::create_directories(file);
  const Loaded l = LoadFrom(path);
  ASSERT_FALSE(l.status);
#ifdef _WIN32
  EXPECT_EQ(l.status.error().message(), "open " + path + ": " + win::errorText(ERROR_ACCESS_DENIED));
#else
  // Messages take the form "<operation> <path>: <reason>".
  EXPECT_EQ(l.status.error().message(), "read " + path + ": is a directory");
#endif
  EXPECT_EQ(l.config, Config{});
}

TEST_F(SettingsFile, AFileWhereTheFolderGoesFailsBeforeWriting) {
  fs::create_directories(folder.parent_path());
  // A regular file named orva is where the folder should be made.
  test::writeFile(folder, "not a folder");
  const Status st = SaveTo(path, {"s", "u", ""});
  ASSERT_FALSE(st);
#ifdef _WIN32
  EXPECT_EQ(st.error().message(), "mkdir " + pathOf(folder) + ": " + win::errorText(ERROR_DIRECTORY));
#else
  EXPECT_EQ(st.error().message(), "mkdir " + pathOf(folder) + ": not a directory");
#endif
  // The save stops at mkdir: the blocking file is unchanged and nothing else is created beside it.
  EXPECT_EQ(test::readFile(folder), "not a folder");
  EXPECT_EQ(namesIn(folder.parent_path()), std::set<std::string>{"orva"});
}

// A folder where the file goes cannot be replaced: the save fails at the rename, the
// folder stays and the temporary file is gone.
TEST_F(SettingsFile, RenameFailureLeavesNoTemporaryFile) {
  // A non-empty directory at the file's path, which the rename cannot replace.
  fs::create_directories(file / "inside");
  const Status st = SaveTo(path, {"s", "u", ""});
  ASSERT_FALSE(st);
  // Only the start and the target path are checked, because the temporary name in between varies.
  EXPECT_EQ(st.error().message().rfind("rename ", 0), 0u) << st.error().message();
  EXPECT_NE(st.error().message().find(" " + path + ": "), std::string::npos) << st.error().message();
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

#ifdef _WIN32
// Detected through an export that only Wine's ntdll has.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Windows does not replace a read-only file: the old one stays as it was.
TEST_F(SettingsFile, ReadOnlyFileIsLeftIntact) {
  // Wine lets the rename replace a read-only file, so the expected failure would not happen there.
  if (underWine()) GTEST_SKIP() << "Wine replaces read-only files on rename; Windows refuses";
  const Config old{"old.example", "old", ""};
  ASSERT_TRUE(SaveTo(path, old));
  // The attribute is cleared again before the assertions, so TempDir can delete the file even when
  // the test fails.
  ASSERT_TRUE(::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  const Status st = SaveTo(path, {"new.example", "new", "pin"});
  ::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("rename ", 0), 0u) << st.error().message();
  // The failed save left the old text exactly as encoded.
  EXPECT_EQ(test::readFile(file), encode(old));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

// Another program holds the file open without delete sharing: Windows cannot replace it,
// so the save fails (after trying for a short while) and the old file stays.
TEST_F(SettingsFile, FileHeldOpenByAnotherProgramIsLeftIntact) {
  const Config old{"old.example", "old", ""};
  ASSERT_TRUE(SaveTo(path, old));
  // Sharing read and write but not delete is what stops the rename from replacing the file while
  // this handle is open.
  win::Handle held(::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  const Status st = SaveTo(path, {"new.example", "new", "pin"});
  // Closed before the assertions, so a failure cannot keep the file held.
  held.reset();
  ASSERT_FALSE(st);
  // The message names the temporary file, .vpn.json.<something>.tmp in the same folder, and then
  // the target path.
  EXPECT_EQ(st.error().message().rfind("rename " + pathOf(folder) + "\\.vpn.json.", 0), 0u) << st.error().message();
  EXPECT_NE(st.error().message().find(".tmp " + path + ": "), std::string::npos) << st.error().message();
  EXPECT_EQ(test::readFile(file), encode(old));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
  // Once it is closed, saving works again.
  ASSERT_TRUE(SaveTo(path, {"new.example", "new", "pin"}));
  // The earlier failure leaves nothing behind that blocks later saves.
  EXPECT_EQ(LoadFrom(path).config, (Config{"new.example", "new", "pin"}));
}
#else
// A write that the system refuses half-way (the file size limit here, as a full disk
// would): the old file stays as it was.
TEST_F(SettingsFile, FailedWriteLeavesTheOldFile) {
  const Config old{"old.example", "old", ""};
  ASSERT_TRUE(SaveTo(path, old));

  // The current file size limit, put back after the save.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going over the limit makes the write fail with an error instead of
  // ending the process.
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 64 bytes is below the size of the new text, whose server alone is 200 characters, so the write
  // fails part-way.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal are restored right after the save, before any assertion can return
  // early.
  const Status st = SaveTo(path, {std::string(200, 's'), "new", ""});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  ASSERT_FALSE(st);
  const std::string& m = st.error().message();
  // The failure is reported at the write of the temporary file, with the system's text at the end.
  EXPECT_EQ(m.rfind("write " + pathOf(folder) + "/.vpn.json.", 0), 0u) << m;
  EXPECT_EQ(m.substr(m.size() - std::string(".tmp: file too large").size()), ".tmp: file too large") << m;
  EXPECT_EQ(test::readFile(file), encode(old));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

// Runs fn with the rights of an ordinary user: as itself when it is one, otherwise (root
// is not held back by permission bits) in a child process that gives up root first. The
// texts fn gives come back either way.
std::vector<std::string> asOrdinaryUser(const fs::path& tree, const std::function<std::vector<std::string>()>& fn) {
  // A non-root user is already held back by permission bits, so fn runs in this process.
  if (::geteuid() != 0) return fn();
  // The user and group the child switches to; the tree is handed to them below.
  constexpr uid_t kNobody = 65534;
  // lchown changes symbolic links themselves rather than their targets. The iterator does not
  // include the root, so it is changed on its own below.
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return {"chown failed"};
  }
  if (::chown(tree.c_str(), kNobody, kNobody) != 0) return {"chown failed"};
  // fn runs in a separate process, so its result strings come back through this pipe as
  // newline-ended lines.
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Supplementary groups and the group go first, because after setuid the process can no longer
    // change them. Exit codes 3 and 4 tell a failed switch from a failed write.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    std::string out;
    // Each string ends with '\n', so a string containing a newline would come back as two lines.
    for (const auto& line : fn()) out += line + '\n';
    // write may take only part of the buffer, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // The parent closed its write end above, so read returns 0 once the child has closed the pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any child failure becomes a single "child failed" line, which the caller's size check then
  // reports.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  // Splits the text at each newline written by the child, dropping the newlines.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t nl = text.find('\n', i);
    lines.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  return lines;
}

// Runs as an ordinary user, so the permission bits set below really deny access even when the
// suite runs as root.
TEST_F(SettingsFile, PermissionErrorsNameTheOperationAndPath) {
  const Config old{"old.example", "old", ""};
  const fs::path locked = dir.path() / "locked";
  fs::create_directories(folder);
  fs::create_directories(locked);
  // cfg is narrowed to owner-only access before the tree is handed over.
  fs::permissions(dir.path() / "cfg", fs::perms::owner_all);
  const auto got = asOrdinaryUser(dir.path(), [&]() -> std::vector<std::string> {
    if (!SaveTo(path, old)) return {"first save failed"};
    // The file cannot be read.
    fs::permissions(file, fs::perms::none);
    const Loaded l = LoadFrom(path);
    // Made readable again so the "intact" check below can read it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // The folder cannot be written: no temporary file can be made.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const Status st = SaveTo(path, {"new.example", "new", ""});
    fs::permissions(folder, fs::perms::owner_all);
    // The folder cannot be made.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const Status mk = SaveTo(pathOf(locked / "orva" / "vpn.json"), {"s", "u", ""});
    fs::permissions(locked, fs::perms::owner_all);
    // Five plain strings are returned, because the results must cross the process boundary; the
    // parent checks them.
    return {outcome(l.status), l.config == Config{} ? "empty" : "filled", outcome(st),
            test::readFile(file) == encode(old) ? "intact" : "changed", outcome(mk)};
  });
  // When the child fails, got[0] holds the one-line reason.
  ASSERT_EQ(got.size(), 5u) << (got.empty() ? "" : got[0]);
  EXPECT_EQ(got[0], "open " + path + ": permission denied");
  EXPECT_EQ(got[1], "empty");
  // The open of the temporary file fails, and the message names that file rather than vpn.json.
  EXPECT_EQ(got[2].rfind("open " + pathOf(folder) + "/.vpn.json.", 0), 0u) << got[2];
  EXPECT_NE(got[2].find(".tmp: permission denied"), std::string::npos) << got[2];
  EXPECT_EQ(got[3], "intact");
  EXPECT_EQ(got[4], "mkdir " + pathOf(locked / "orva") + ": permission denied");
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}
#endif

// A failure at any step of the replacement leaves the old file as it was and no
// temporary file behind.
class FailedStep : public SettingsFile, public testing::WithParamInterface<fileio::Step> {};

// The hook runs before each step with that step and the temporary path. A failing Status from it
// aborts replaceFile, which returns that Status.
TEST_P(FailedStep, LeavesThePreviousFileIntact) {
  const Config old{"old.example", "old", "old-pin"};
  ASSERT_TRUE(SaveTo(path, old));
  const std::string before = test::readFile(file);

  std::vector<fileio::Step> seen;
  std::string tempSeen;
  const Status st = fileio::replaceFile(path, encode({"new.example", "new", ""}),
                                        [&](fileio::Step s, const std::string& temp) -> Status {
                                          seen.push_back(s);
                                          tempSeen = temp;
                                          // Fails only the step under test and lets every earlier
                                          // step run normally.
                                          if (s == GetParam()) return fail("injected failure");
                                          return {};
                                        });
  EXPECT_EQ(outcome(st), "injected failure");
  ASSERT_FALSE(seen.empty());
  // No further step ran after the injected failure.
  EXPECT_EQ(seen.back(), GetParam());
  // Whichever step failed, the old text is still there byte for byte.
  EXPECT_EQ(test::readFile(file), before);
  // The temporary file is removed on every failure path, including before the rename.
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
  // The temporary file lives in the target's folder, so the final rename stays within one folder.
  EXPECT_EQ(fileio::toPath(tempSeen).parent_path(), folder) << tempSeen;
  const Loaded l = LoadFrom(path);
  EXPECT_TRUE(l.status);
  // The old settings still load cleanly.
  EXPECT_EQ(l.config, old);
}

// Each step that replaceFile passes to its hook is failed once.
INSTANTIATE_TEST_SUITE_P(All, FailedStep,
                         testing::Values(fileio::Step::Create, fileio::Step::Write, fileio::Step::Flush,
                                         fileio::Step::Rename),
                         [](const auto& p) {
                           // Readable test names in place of the numbered defaults.
                           switch (p.param) {
                             case fileio::Step::Create: return std::string("Create");
                             case fileio::Step::Write: return std::string("Write");
                             case fileio::Step::Flush: return std::string("Flush");
                             case fileio::Step::Rename: return std::string("Rename");
                           }
                           // Reached only for a value outside the listed steps; it also gives the
                           // lambda a return on every path.
                           return std::string("Unknown");
                         });

// Stopped between the write and the rename (as by a crash): the new text is complete in
// the temporary file, while the settings file still reads as before.
TEST_F(SettingsFile, InterruptedBeforeTheRenameStillReadsTheOldFile) {
  const Config old{"old.example", "old", ""};
  const Config next{"new.example", "new", "pin"};
  ASSERT_TRUE(SaveTo(path, old));
  bool checked = false;
  const Status st = fileio::replaceFile(path, encode(next), [&](fileio::Step s, const std::string& temp) -> Status {
    // Lets every step before the rename run normally.
    if (s != fileio::Step::Rename) return {};
    checked = true;
    // At the rename step, the temporary file already holds the complete new text.
    EXPECT_EQ(test::readFile(fileio::toPath(temp)), encode(next));
    // A load at that moment still sees the old settings, unharmed by the finished temporary file.
    const Loaded l = LoadFrom(path);
    EXPECT_TRUE(l.status) << outcome(l.status);
    EXPECT_EQ(l.config, old);
    // Stopping here stands in for a crash between the write and the rename.
    return fail("stopped");
  });
  // Proves the hook reached the rename step and the checks inside it ran.
  EXPECT_TRUE(checked);
  EXPECT_FALSE(st);
  EXPECT_EQ(LoadFrom(path).config, old);
}

// Loads running during many saves see the old or the new file, whole, every time.
TEST_F(SettingsFile, LoadsDuringSavesNeverSeeATornFile) {
  const Config a{"a.example", "anna", ""};
  // b is far longer than a, so a read of a half-replaced file would not match either config.
  const Config b{std::string(3000, 'b') + ".example", "bruno-with-a-longer-name", "pin-sha256:" + std::string(100, 'x')};
  ASSERT_TRUE(SaveTo(path, a));

  std::atomic<bool> saving{true};
  std::atomic<int> loads{0};
  std::vector<std::string> bad;
  std::thread reader([&] {
    // Keeps loading until the saves finish, and at least once even if they finish first.
    while (saving.load() || loads.load() == 0) {
      const Loaded l = LoadFrom(path);
      ++loads;
      if (!l.status) {
        // Only this thread touches bad while it runs; the main thread reads it after join.
        bad.push_back(l.status.error().message());
      } else if (!(l.config == a) && !(l.config == b)) {
        bad.push_back("unexpected record: " + l.config.Server.substr(0, 20));
      }
      // Stops after a few problems to keep the output short.
      if (bad.size() > 5) break;
#ifdef _WIN32
      // Windows cannot replace a file while it is open, so a save waits for the load
      // to close it; a reader that never lets go would hold every save back.
      ::Sleep(1);
#endif
    }
  });
  std::vector<std::string> saveErrors;
  // Saves alternate starting with b, since i = 0 is even. The last one, i = 199, is odd and saves
  // a, which the final load expects.
  for (int i = 0; i < 200; ++i) {
    if (auto st = SaveTo(path, i % 2 ? a : b); !st) saveErrors.push_back(st.error().message());
  }
  saving = false;
  reader.join();

  // gtest builds the streamed message only on failure, so front() is reached only when the vector
  // is non-empty.
  EXPECT_TRUE(saveErrors.empty()) << saveErrors.front();
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_GT(loads.load(), 0);
  // The file ends holding the last save, a.
  EXPECT_EQ(LoadFrom(path).config, a);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

// Two saves at once (from two processes, say) each replace the file whole.
TEST_F(SettingsFile, ConcurrentSavesEachWriteAWholeFile) {
  const Config a{"a.example", "anna", ""};
  const Config b{"b.example", "bruno", "pin"};
  // Atomic because both threads add to it.
  std::atomic<int> failures{0};
  std::thread t1([&] {
    // Each thread saves 50 times; every save must succeed even while the other thread is replacing
    // the same file.
    for (int i = 0; i < 50; ++i) failures += SaveTo(path, a) ? 0 : 1;
  });
  std::thread t2([&] {
    for (int i = 0; i < 50; ++i) failures += SaveTo(path, b) ? 0 : 1;
  });
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const Loaded l = LoadFrom(path);
  EXPECT_TRUE(l.status);
  // The survivor must be one config whole, whichever thread saved last.
  EXPECT_TRUE(l.config == a || l.config == b);
  // No temporary file from either thread is left over.
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"vpn.json"});
}

}  // namespace
}  // namespace orva::config
