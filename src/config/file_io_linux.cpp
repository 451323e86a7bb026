/*
 * Implements the settings file layer with POSIX calls: reading a whole file, creating folders and
 * their parents, and replacing a file through a uniquely named temporary sibling that is written,
 * fsynced, closed and then renamed over the target. Fd owns a descriptor so that every early
 * return closes it, and fileError gives each failure the form "op path: message". Before each
 * replace step the optional fault hook is consulted, so tests can make any step fail.
 */
#include "config/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace orva::config::fileio {
namespace {

// The system's message in lower case, as every message of the product is written
// ("permission denied", "is a directory").
std::string sysText(int err) {
  char buf[256];
  std::string text = ::strerror_r(err, buf, sizeof buf);
  // Only the first letter is lowered: "Permission denied" becomes "permission denied".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error fileError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + sysText(err));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes whatever descriptor was held before taking the new one; a failed open's -1 simply
  // leaves the object empty.
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor over so the destructor does not close it a second time, for callers that
  // check close themselves.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Examples: "vpn.json" gives ".", "/vpn.json" gives "/", "/h/c/vpn.json" gives "/h/c".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for the temporary file that no other save (of this or another process) picks.
std::string tempName() {
  // Seeded once per process; the atomic step gives every call in any thread a different value, and
  // the process id in the upper 32 bits keeps processes apart.
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  std::uint64_t v = counter.fetch_add(0x9E3779B97F4A7C15ULL) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  char buf[17];
  // Sixteen hex digits plus the terminating NUL fill buf exactly.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on from the remainder, and a call
    // interrupted by a signal is simply tried again.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes a finished rename durable. A failure here changes nothing about the outcome:
// the new file is in place either way.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string configDirFromEnv() {
  // An empty variable counts as unset, so XDG_CONFIG_HOME="" falls back to HOME.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
  return "";
}

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
std::string fromPath(const std::filesystem::path& p) { return p.string(); }

Result<std::optional<std::string>> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOENT, for a missing file or a missing folder, means "not there" and is no error; every
    // other errno, such as EACCES, is.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(fileError("open", path, errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Status makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, ENOTDIR));
  }
  // The parents first; "/" and the current directory always exist.
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (const auto slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
    if (auto made = makeDirs(trimmed.substr(0, slash)); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Someone else may have made it in the meantime.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, err));
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view data, const FaultHook& fault) {
  const std::string folder = folderOf(path);
  const auto step = [&](Step s, const std::string& temp) -> Status { return fault ? fault(s, temp) : Status{}; };

  std::string temp;
  Fd fd;
  for (int attempt = 0;; ++attempt) {
    // For "/h/c/vpn.json" this is "/h/c/.vpn.json.<16 hex digits>.tmp"; with folder "/", the empty
    // prefix avoids "//".
    temp = (folder == "/" ? "" : folder) + "/." + baseOf(path) + "." + tempName() + ".tmp";
    if (auto f = step(Step::Create, temp); !f) return f;
    // O_EXCL makes the open fail if the name already exists, so a clash with EEXIST draws a new
    // name, for at most 101 tries.
    fd.adopt(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() >= 0) break;
    if (errno != EEXIST || attempt == 100) return fail(fileError("open", temp, errno));
  }

  // From here on the temporary file goes away on every way out but success.
  const auto abandon = [&](Error e) -> Status {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };

  if (auto f = step(Step::Write, temp); !f) return abandon(f.error());
  if (auto w = writeAll(fd.get(), data, temp); !w) return abandon(w.error());

  if (auto f = step(Step::Flush, temp); !f) return abandon(f.error());
  // The data reaches the disk before the name points at it, so a crash after the rename cannot
  // leave an empty or partial file under path.
  if (::fsync(fd.get()) != 0) return abandon(fileError("sync", temp, errno));
  // close is checked because it can report a write error that was delayed; release keeps Fd from
  // closing the descriptor again.
  if (::close(fd.release()) != 0) return abandon(fileError("close", temp, errno));

  if (auto f = step(Step::Rename, temp); !f) return abandon(f.error());
  // Because the temporary file sits in the target's folder, both are on one file system, which
  // rename needs to replace path in one step.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is saved at once, since the calls that build the message and abandon's unlink may
    // change it.
    const int err = errno;
    return abandon(Error("rename " + temp + " " + path + ": " + sysText(err)));
  }
  syncFolder(folder);
  return {};
}

}  // namespace orva::config::fileio
