// Linux: installing writes a systemd unit and has systemctl enable and (re)start it;
// removing disables and stops it and deletes the unit. Both need root, and both check
// everything they can before changing anything.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/service.hpp"
#include "service/systemd_linux.hpp"
#include "vpn/detect.hpp"

extern char** environ;

namespace orva::service {
namespace systemd {

Result<std::string> execPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return fail("the program path \"" + std::string(path) + "\" is not absolute");
  }
  bool space = false;
  std::string out;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'' || c == '\\' || u < 0x20 || u == 0x7f) {
      return fail("systemd cannot run a program whose path holds a quote, a backslash or a control character: " +
                  std::string(path));
    }
    if (c == ' ') space = true;
    if (c == '%') out += '%';  // "%%" is a literal percent sign, not a specifier
    out += c;
  }
  if (space) return "\"" + out + "\"";
  return out;
}

Result<std::string> unitText(std::string_view exePath) {
  auto exec = execPath(exePath);
  if (!exec) return fail(exec.error());
  return "[Unit]\n"
         "Description=ORVA VPN service\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + *exec + " service\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace systemd

namespace {

std::string errnoText(int err) { return std::strerror(err); }

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// systemctl from PATH (absolute folders only: this runs as root), or the usual places
// when PATH is not set.
Result<std::string> findSystemctl() {
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/systemctl";
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail("systemctl not found \u2014 the service needs systemd");
}

Status needRoot(std::string_view what) {
  if (::geteuid() == 0) return {};
  return fail(std::string(what) + " the service needs root \u2014 run it with sudo");
}

// Runs systemctl with the given arguments (no shell). Its output is kept and becomes
// the error text when it fails; on success it is dropped, so the command's own line is
// all that is printed.
Status systemctl(const std::string& program, const std::vector<std::string>& args) {
  std::string what = "systemctl";
  for (const auto& a : args) what += " " + a;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(what + ": pipe: " + errnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // The service blocks its stop signals; a child must start with a clean slate.
  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(what + ": " + errnoText(rc));
  }

  std::string output;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(what + ": wait: " + errnoText(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};

  // Its lines, joined, say best what went wrong; the exit status when it said nothing.
  std::string said;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      if (!said.empty()) said += ' ';
      said += line;
    }
    start = end + 1;
  }
  if (said.empty()) {
    said = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return fail(what + ": " + said);
}

// Replaces the unit file in one step, so a reader never sees half of it.
Status writeUnit(const std::string& text) {
  const std::string path(systemd::kUnitPath);
  const std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("writing " + path + ": " + errnoText(errno));
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("writing " + path + ": " + errnoText(err));
    }
    off += static_cast<std::size_t>(n);
  }
  // The mode is set explicitly: the process's umask must not decide who can read it.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("writing " + path + ": " + errnoText(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("writing " + path + ": " + errnoText(err));
  }
  return {};
}

const std::string kUnit(systemd::kUnitName);

}  // namespace

Status Install() {
  if (auto s = needRoot("installing"); !s) return s;
  auto exe = vpn::executablePath();
  if (!exe) return fail(exe.error());
  auto text = systemd::unitText(*exe);
  if (!text) return fail(text.error());
  auto ctl = findSystemctl();
  if (!ctl) return fail(ctl.error());

  if (auto s = writeUnit(*text); !s) return s;
  if (auto s = systemctl(*ctl, {"daemon-reload"}); !s) return s;
  if (auto s = systemctl(*ctl, {"enable", kUnit}); !s) return s;
  // restart, not start: a reinstall replaces a running service with the new program.
  return systemctl(*ctl, {"restart", kUnit});
}

Status Uninstall() {
  if (auto s = needRoot("removing"); !s) return s;
  auto ctl = findSystemctl();
  if (!ctl) return fail(ctl.error());

  (void)systemctl(*ctl, {"disable", "--now", kUnit});  // not installed or not running: fine
  const std::string path(systemd::kUnitPath);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("removing " + path + ": " + errnoText(errno));
  }
  return systemctl(*ctl, {"daemon-reload"});
}

}  // namespace orva::service
