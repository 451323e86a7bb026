// Installing and removing the systemd unit, run as a user would. Every scenario runs in
// a private mount namespace with an empty tmpfs over /etc/systemd/system and a
// systemctl stand-in first on PATH that logs its arguments, so the host is never touched.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "service/systemd_linux.hpp"
#include "support/test_support.hpp"

// Children started through runProgram get this environment, so variables the tests set just before
// a run, such as ORVA_SANDBOX and ORVA_EXE, reach the shell script and the product.
extern char** environ;

namespace orva::service {
namespace {

namespace fs = std::filesystem;

// Runs argv (no shell of ours in between) and gives its exit code, -1 when it could
// not be started or did not end normally.
int runProgram(const std::vector<std::string>& args) {
  // posix_spawnp takes char* const[], hence the const_cast; the pointers stay valid because args
  // lives until the function returns.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Spawning with an empty signal mask means a signal blocked in the test process is not also
  // blocked in unshare, the shell and the product.
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], so bare names like "unshare" and "sh" work. It returns
  // an error number instead of setting errno. With no file actions, the child shares the test's
  // standard input, output and error.
  int rc = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried only when a signal interrupts it; any other failure reads as -1, the same
  // as an abnormal end.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1. An exit code such as the script's 99 after a failed
  // mount passes through unchanged.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// execStart is already in its written form. For example, "\"/t/with space/orva-vpn-gui\"" gives
// the line ExecStart="/t/with space/orva-vpn-gui" service. The whole text must match the file byte
// for byte.
std::string unitFor(const std::string& execStart) {
  return "[Unit]\n"
         "Description=ORVA VPN service\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + execStart + " service\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// The product's standard output on success, compared exactly, newline included.
const std::string kInstalled = "orva-vpn service installed\n";
const std::string kRemoved = "orva-vpn service removed\n";
const std::string kInstallCalls = "daemon-reload\nenable orva-vpn\nrestart orva-vpn\n";
// Disable runs first and reload last, so removal is expected between the two calls.
const std::string kUninstallCalls = "disable --now orva-vpn\ndaemon-reload\n";

// One scenario: steps run in order inside one namespace; each step's exit code, output,
// the unit file and the folder listing afterwards are kept under results/.
class Sandbox {
 public:
  // Each Sandbox has its own temporary folder, so scenarios never share a call log, results or
  // product copies.
  Sandbox() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "results");
    test::writeFile(dir_.path() / "bin" / "systemctl",
                    "#!/bin/sh\n"
                    "echo \"$*\" >> \"$ORVA_CTL_LOG\"\n"
                    "case \" $ORVA_CTL_FAIL \" in *\" $1 \"*)\n"
                    "  echo 'Job for orva-vpn.service failed because the control process exited with error code.' >&2\n"
                    "  echo 'See \"systemctl status orva-vpn.service\" for details.' >&2\n"
                    "  exit 1;;\n"
                    "esac\n");
    fs::permissions(dir_.path() / "bin" / "systemctl", fs::perms::owner_all | fs::perms::group_read |
                                                            fs::perms::group_exec | fs::perms::others_read |
                                                            fs::perms::others_exec);
    // The sandbox's folder must be reachable by the unprivileged user of some steps.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  }

  // A copy of the product at folder/orva-vpn-gui under the sandbox; gives its path.
  std::string placeProduct(const std::string& folder) {
    auto d = dir_.path() / folder;
    fs::create_directories(d);
    // Every folder on the way to the copy needs execute permission for others, or setpriv's user
    // 65534 could not start it.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    auto exe = d / "orva-vpn-gui";
    // overwrite_existing lets a test place the same folder twice without failing.
    fs::copy_file(test::productPath(), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // The returned path keeps the folder name verbatim, spaces and "%" included, which the
    // expected ExecStart is built from.
    return exe.string();
  }

  // Shell lines run after the tmpfs is in place; `step NAME command...` runs one step.
  bool run(const std::string& lines) {
    // Everything runs in the namespace that unshare creates. The tmpfs therefore covers
    // /etc/systemd/system only for this shell and its children, and exit 99 stops the script
    // before any step if the mount fails. step() reads from /dev/null and keeps the exit code. It
    // copies the call log and then empties it, so each step's .calls holds only its own calls. The
    // unit and its octal mode are copied only when the unit exists.
    std::string script =
        "set -u\n"
        "mount -t tmpfs -o mode=0755 orva-test /etc/systemd/system || exit 99\n"
        "R=\"$ORVA_SANDBOX/results\"\n"
        "export ORVA_CTL_LOG=\"$ORVA_SANDBOX/calls.log\"\n"
        "export PATH=\"$ORVA_SANDBOX/bin:$PATH\"\n"
        "touch \"$ORVA_CTL_LOG\"\n"
        "step() {\n"
        "  name=$1; shift\n"
        "  \"$@\" >\"$R/$name.out\" 2>\"$R/$name.err\" </dev/null\n"
        "  echo $? >\"$R/$name.rc\"\n"
        "  cp \"$ORVA_CTL_LOG\" \"$R/$name.calls\"; : >\"$ORVA_CTL_LOG\"\n"
        "  ls -A /etc/systemd/system >\"$R/$name.ls\"\n"
        "  u=/etc/systemd/system/orva-vpn.service\n"
        "  if [ -f $u ]; then cp $u \"$R/$name.unit\"; stat -c %a $u >\"$R/$name.mode\"; fi\n"
        "}\n" +
        lines;
    // The script finds the sandbox through $ORVA_SANDBOX in its environment, so the path is never
    // spliced into the script text.
    test::setEnv("ORVA_SANDBOX", dir_.str());
    // Without set -e, a failing step does not end the script; its code is kept in the step's .rc.
    // run's result therefore mostly reflects the mount, or the shell itself.
    int rc = runProgram({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
    return rc == 0;
  }

  // Fields hold raw file text with trailing newlines; for example, rc is "0\n" and mode is
  // "644\n".
  struct Step {
    std::string rc, out, err, calls, listing, unit, mode;
    bool hasUnit = false;
  };
  Step step(const std::string& name) const {
    auto r = dir_.path() / "results";
    Step s;
    s.rc = test::readFile(r / (name + ".rc"));
    s.out = test::readFile(r / (name + ".out"));
    s.err = test::readFile(r / (name + ".err"));
    s.calls = test::readFile(r / (name + ".calls"));
    s.listing = test::readFile(r / (name + ".ls"));
    // hasUnit comes from the unit file's existence, which tells "no unit" apart from the unit's
    // text.
    s.hasUnit = fs::exists(r / (name + ".unit"));
    s.unit = test::readFile(r / (name + ".unit"));
    s.mode = test::readFile(r / (name + ".mode"));
    return s;
  }

  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
};

// The static result means the probe runs once per test process. Its tmpfs disappears with the
// namespace when the shell exits.
bool namespacesWork() {
  static const int rc = runProgram({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                    "mount -t tmpfs orva-test /etc/systemd/system"});
  return rc == 0;
}

// GTEST_SKIP returns from the enclosing test body, so this macro must be used directly in a test,
// not in a helper.
#define NEED_NAMESPACES()                                                                                 \
  if (!namespacesWork())                                                                                  \
  GTEST_SKIP() << "needs root and unshare -m with tmpfs mounts, to keep the host's systemd folder untouched"

// name becomes the test-name suffix. quoted and percent describe how the expected ExecStart is
// derived from the real path.
struct PathCase {
  const char* name;
  const char* folder;  // under the sandbox
  bool quoted;         // the path is written in double quotes
  bool percent;        // "%" is doubled
};

// gtest prints the folder in failure messages instead of the struct's bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.folder; }

class InstallPaths : public testing::TestWithParam<PathCase> {};

TEST_P(InstallPaths, WritesTheUnitThenReloadsEnablesAndRestarts) {
  NEED_NAMESPACES();
  Sandbox box;
  const auto& c = GetParam();
  std::string exe = box.placeProduct(c.folder);
  std::string written = exe;
  // Only the first "%" is doubled, which covers these cases because each folder has one. For
  // example, ".../100%done/orva-vpn-gui" becomes ".../100%%done/orva-vpn-gui".
  if (c.percent) {
    auto at = written.find('%');
    written.insert(at, "%");
  }
  // Quoting is applied after doubling, the same order the ExecPath table expects: "/opt/%%/x y"
  // becomes "\"/opt/%%%%/x y\"".
  if (c.quoted) written = "\"" + written + "\"";

  test::setEnv("ORVA_EXE", exe);
  // The extra words after install-service are passed on purpose; the expected output shows they
  // are ignored.
  ASSERT_TRUE(box.run("step install \"$ORVA_EXE\" install-service extra words\n"));
  auto s = box.step("install");
  EXPECT_EQ(s.rc, "0\n") << s.err;
  EXPECT_EQ(s.out, kInstalled);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.calls, kInstallCalls);
  EXPECT_EQ(s.listing, "orva-vpn.service\n") << "only the unit, no leftovers";
  EXPECT_EQ(s.unit, unitFor(written));
  EXPECT_EQ(s.mode, "644\n");
}

// The dollar case expects "$" written as it is and unquoted, matching the ExecPath table.
INSTANTIATE_TEST_SUITE_P(Folders, InstallPaths,
                         testing::Values(PathCase{"plain", "plain", false, false},
                                         PathCase{"space", "with space", true, false},
                                         PathCase{"percent", "100%done", false, true},
                                         PathCase{"spaceAndPercent", "a b%c", true, true},
                                         PathCase{"dollar", "cost$HOME", false, false}),
                         [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// The second install writes a unit naming the second path and repeats all three calls, including
// the restart.
TEST(Install, TwiceReplacesTheUnitAndRestarts) {
  NEED_NAMESPACES();
  Sandbox box;
  test::setEnv("ORVA_EXE", box.placeProduct("first"));
  test::setEnv("ORVA_EXE2", box.placeProduct("second place"));
  ASSERT_TRUE(box.run("step one \"$ORVA_EXE\" install-service\n"
                      "step two \"$ORVA_EXE2\" install-service\n"));
  auto one = box.step("one"), two = box.step("two");
  EXPECT_EQ(one.rc, "0\n");
  EXPECT_EQ(two.rc, "0\n") << two.err;
  EXPECT_EQ(two.out, kInstalled);
  EXPECT_EQ(two.calls, kInstallCalls);
  EXPECT_EQ(two.listing, "orva-vpn.service\n");
  // The second folder has a space, so the expected path is quoted even though the first one was
  // not.
  EXPECT_EQ(two.unit, unitFor("\"" + box.dir().str() + "/second place/orva-vpn-gui\""));
}

// The second uninstall runs with no unit present and is still expected to report removal and make
// the same two calls.
TEST(Uninstall, StopsRemovesAndReloadsAndASecondRunSucceeds) {
  NEED_NAMESPACES();
  Sandbox box;
  test::setEnv("ORVA_EXE", box.placeProduct("bin dir"));
  ASSERT_TRUE(box.run("step install \"$ORVA_EXE\" install-service\n"
                      "step remove \"$ORVA_EXE\" uninstall-service\n"
                      "step again \"$ORVA_EXE\" uninstall-service\n"));
  EXPECT_EQ(box.step("install").rc, "0\n");
  for (const char* name : {"remove", "again"}) {
    SCOPED_TRACE(name);
    auto s = box.step(name);
    EXPECT_EQ(s.rc, "0\n") << s.err;
    EXPECT_EQ(s.out, kRemoved);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.calls, kUninstallCalls);
    EXPECT_EQ(s.listing, "");
    EXPECT_FALSE(s.hasUnit);
  }
}

// Only disable fails, yet the command still succeeds, still runs daemon-reload, and removes the
// unit.
TEST(Uninstall, IgnoresAFailingDisable) {
  NEED_NAMESPACES();
  Sandbox box;
  test::setEnv("ORVA_EXE", box.placeProduct("p"));
  ASSERT_TRUE(box.run("step install \"$ORVA_EXE\" install-service\n"
                      "ORVA_CTL_FAIL=disable step remove \"$ORVA_EXE\" uninstall-service\n"));
  auto s = box.step("remove");
  EXPECT_EQ(s.rc, "0\n") << s.err;
  EXPECT_EQ(s.out, kRemoved);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.calls, kUninstallCalls);
  EXPECT_FALSE(s.hasUnit);
}

// A failing step ends the command with systemctl's own words after the "error: ".
struct CtlFailure {
  const char* name;
  const char* failing;
  const char* words;
  const char* calls;
  bool unitLeft;
};

void PrintTo(const CtlFailure& c, std::ostream* os) { *os << c.words << " with " << c.failing << " failing"; }

class SystemctlFails : public testing::TestWithParam<CtlFailure> {};

TEST_P(SystemctlFails, EndsWithItsMessage) {
  NEED_NAMESPACES();
  Sandbox box;
  const auto& c = GetParam();
  test::setEnv("ORVA_EXE", box.placeProduct("p"));
  test::setEnv("ORVA_WORDS", c.words);
  // $ORVA_WORDS is left unquoted so the shell splits it into arguments.
  ASSERT_TRUE(box.run("ORVA_CTL_FAIL=" + std::string(c.failing) + " step cmd \"$ORVA_EXE\" $ORVA_WORDS\n"));
  auto s = box.step("cmd");
  EXPECT_EQ(s.rc, "1\n");
  EXPECT_EQ(s.out, "");
  // The message names the failing call with its arguments, followed by systemctl's two stderr
  // lines joined by one space.
  EXPECT_EQ(s.err, "error: systemctl " + std::string(c.failing == std::string("enable") ? "enable orva-vpn"
                                                    : c.failing == std::string("restart") ? "restart orva-vpn"
                                                                                          : "daemon-reload") +
                       ": Job for orva-vpn.service failed because the control process exited with error code. "
                       "See \"systemctl status orva-vpn.service\" for details.\n");
  EXPECT_EQ(s.calls, c.calls);
  EXPECT_EQ(s.hasUnit, c.unitLeft);
}

// installReload shows that the unit is written before the first call. uninstallReload shows that
// the unit is already gone when the final reload fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, SystemctlFails,
    testing::Values(CtlFailure{"installReload", "daemon-reload", "install-service", "daemon-reload\n", true},
                    CtlFailure{"installEnable", "enable", "install-service", "daemon-reload\nenable orva-vpn\n", true},
                    CtlFailure{"installRestart", "restart", "install-service", kInstallCalls.c_str(), true},
                    CtlFailure{"uninstallReload", "daemon-reload", "uninstall-service", kUninstallCalls.c_str(),
                               false}),
    [](const testing::TestParamInfo<CtlFailure>& i) { return std::string(i.param.name); });

// setpriv runs the product as user and group 65534 with no extra groups. Both refusals must happen
// before any systemctl call and leave the installed unit, its listing and its mode unchanged.
TEST(Install, WithoutRootChangesNothing) {
  NEED_NAMESPACES();
  Sandbox box;
  test::setEnv("ORVA_EXE", box.placeProduct("p"));
  // An installed unit that the refused removal must leave alone.
  ASSERT_TRUE(box.run("step install \"$ORVA_EXE\" install-service\n"
                      "step add setpriv --reuid=65534 --regid=65534 --clear-groups \"$ORVA_EXE\" install-service\n"
                      "step remove setpriv --reuid=65534 --regid=65534 --clear-groups \"$ORVA_EXE\" "
                      "uninstall-service\n"));
  auto before = box.step("install");
  ASSERT_EQ(before.rc, "0\n");
  struct {
    const char* step;
    const char* message;
  } cases[] = {{"add", "error: installing the service needs root \u2014 run it with sudo\n"},
               {"remove", "error: removing the service needs root \u2014 run it with sudo\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto s = box.step(c.step);
    EXPECT_EQ(s.rc, "1\n");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, c.message);
    EXPECT_EQ(s.calls, "") << "systemctl must not be run";
    EXPECT_EQ(s.listing, before.listing);
    EXPECT_EQ(s.unit, before.unit);
    EXPECT_EQ(s.mode, before.mode);
  }
}

TEST(Install, WithoutSystemctlChangesNothing) {
  NEED_NAMESPACES();
  Sandbox box;
  test::setEnv("ORVA_EXE", box.placeProduct("p"));
  ASSERT_TRUE(box.run("step add env PATH=/nonexistent \"$ORVA_EXE\" install-service\n"));
  auto s = box.step("add");
  EXPECT_EQ(s.rc, "1\n");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "error: systemctl not found \u2014 the service needs systemd\n");
  EXPECT_EQ(s.listing, "");
}

TEST(Install, FromAPathSystemdCannotRunChangesNothing) {
  NEED_NAMESPACES();
  Sandbox box;
  // The folder name holds an apostrophe, which execPath refuses; the error repeats the full path.
  std::string exe = box.placeProduct("it's here");
  test::setEnv("ORVA_EXE", exe);
  ASSERT_TRUE(box.run("step add \"$ORVA_EXE\" install-service\n"));
  auto s = box.step("add");
  EXPECT_EQ(s.rc, "1\n");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "error: systemd cannot run a program whose path holds a quote, a backslash or a control "
                   "character: " + exe + "\n");
  EXPECT_EQ(s.calls, "");
  EXPECT_EQ(s.listing, "");
}

// The quoting itself, for paths that are awkward to create.
struct QuoteCase {
  const char* path;
  const char* written;  // nullptr: refused
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.path)); }

class ExecPath : public testing::TestWithParam<QuoteCase> {};

TEST_P(ExecPath, QuotesOrRefuses) {
  auto r = systemd::execPath(GetParam().path);
  if (GetParam().written) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, GetParam().written);
  } else {
    // The streamed *r is evaluated only when the expectation fails, that is, when r holds a value.
    EXPECT_FALSE(r) << *r;
  }
}

// Quoting is added only for spaces. "%" is always doubled. "$", ";" and non-ASCII letters pass
// unchanged. Quotes, backslashes, tabs, newlines, DEL, relative paths and the empty path are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecPath,
    testing::Values(QuoteCase{"/usr/bin/orva-vpn-gui", "/usr/bin/orva-vpn-gui"},
                    QuoteCase{"/opt/ORVA VPN/orva-vpn-gui", "\"/opt/ORVA VPN/orva-vpn-gui\""},
                    QuoteCase{"/opt/a  b/x", "\"/opt/a  b/x\""}, QuoteCase{"/opt/50%/x", "/opt/50%%/x"},
                    QuoteCase{"/opt/%%/x y", "\"/opt/%%%%/x y\""}, QuoteCase{"/opt/$HOME/x", "/opt/$HOME/x"},
                    QuoteCase{"/opt/;/x", "/opt/;/x"}, QuoteCase{"/opt/caf\u00e9/x", "/opt/caf\u00e9/x"},
                    QuoteCase{"/opt/a\"b/x", nullptr}, QuoteCase{"/opt/a'b/x", nullptr},
                    QuoteCase{"/opt/a\\b/x", nullptr}, QuoteCase{"/opt/a\tb/x", nullptr},
                    QuoteCase{"/opt/a\nb/x", nullptr}, QuoteCase{"/opt/a\x7f/x", nullptr},
                    QuoteCase{"relative/x", nullptr}, QuoteCase{"", nullptr}));

// systemd's own parser agrees: the unit for a program in awkward folders verifies,
// which needs the program path to come out exactly as the file that exists.
TEST(Unit, SystemdReadsTheProgramPathBack) {
  // command -v is a shell builtin, so it is run through sh.
  if (runProgram({"sh", "-c", "command -v systemd-analyze >/dev/null"}) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  test::TempDir dir;
  for (const char* folder : {"plain", "with space", "100%", "a b%c d", "x$y"}) {
    SCOPED_TRACE(folder);
    auto d = dir.path() / folder;
    fs::create_directories(d);
    // /bin/true gives the verifier a real executable at the path the unit names.
    fs::copy_file("/bin/true", d / "orva-vpn-gui", fs::copy_options::overwrite_existing);
    auto text = systemd::unitText((d / "orva-vpn-gui").string());
    ASSERT_TRUE(text) << text.error().message();
    test::writeFile(dir.path() / "orva-vpn.service", *text);
    // A program path systemd reads differently names a file that does not exist.
    EXPECT_EQ(runProgram({"sh", "-c", "systemd-analyze verify \"$0\" >/dev/null 2>&1",
                          (dir.path() / "orva-vpn.service").string()}),
              0)
        << *text;
  }
}

}  // namespace
}  // namespace orva::service
#endif
