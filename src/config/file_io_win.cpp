#include "config/file_io.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "common/win.hpp"

namespace orva::config::fileio {
namespace {

Error fileError(std::string_view op, const std::wstring& path, DWORD code) {
  return Error(std::string(op) + " " + win::narrow(path) + ": " + win::errorText(code));
}

// A name for the temporary file that no other save (of this or another process) picks.
std::wstring tempName() {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  std::uint64_t v = counter.fetch_add(0x9E3779B97F4A7C15ULL) ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
  wchar_t buf[17];
  std::swprintf(buf, 17, L"%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool isFolder(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Errors of a rename that an open handle on either file causes for a moment (a load
// reading the old file, a virus scanner looking at the new one).
bool transient(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

}  // namespace

std::string configDirFromEnv() {
  std::wstring buf(256, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(L"AppData", buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";  // unset or empty
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(n);
  }
}

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(win::wide(utf8)); }
std::string fromPath(const std::filesystem::path& p) { return win::narrow(p.wstring()); }

Result<std::optional<std::string>> readFile(const std::string& path) {
  const std::wstring wpath = win::wide(path);
  // Shared in every way, so a load never locks others out; a save that finds the file
  // open tries its rename again until the load is done (replaceFile).
  win::Handle h(::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return fail(fileError("open", wpath, code));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return fail(fileError("read", wpath, ::GetLastError()));
    if (n == 0) break;
    text.append(buf, n);
  }
  return std::optional<std::string>(std::move(text));
}

Status makeDirs(const std::string& dir) {
  const std::wstring wdir = win::wide(dir);
  const DWORD a = ::GetFileAttributesW(wdir.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(fileError("mkdir", wdir, ERROR_DIRECTORY));
  }
  const std::filesystem::path self(wdir);
  const std::filesystem::path parent = self.parent_path();
  if (!parent.empty() && parent != self) {
    if (auto made = makeDirs(win::narrow(parent.wstring())); !made) return made;
  }
  if (!::CreateDirectoryW(wdir.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    if (isFolder(wdir)) return {};  // made by someone else in the meantime
    return fail(fileError("mkdir", wdir, code));
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view data, const FaultHook& fault) {
  const std::wstring wpath = win::wide(path);
  const std::filesystem::path target(wpath);
  const auto step = [&](Step s, const std::wstring& temp) -> Status {
    return fault ? fault(s, win::narrow(temp)) : Status{};
  };

  std::wstring temp;
  win::Handle h;
  for (int attempt = 0;; ++attempt) {
    temp = (target.parent_path() / (L"." + target.filename().wstring() + L"." + tempName() + L".tmp")).wstring();
    if (auto f = step(Step::Create, temp); !f) return f;
    h = win::Handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) break;
    const DWORD code = ::GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return fail(fileError("open", temp, code));
    }
  }

  // From here on the temporary file goes away on every way out but success.
  const auto abandon = [&](Error e) -> Status {
    h.reset();
    ::DeleteFileW(temp.c_str());
    return fail(std::move(e));
  };

  if (auto f = step(Step::Write, temp); !f) return abandon(f.error());
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!::WriteFile(h.get(), data.data(), chunk, &n, nullptr)) return abandon(fileError("write", temp, ::GetLastError()));
    data.remove_prefix(n);
  }

  if (auto f = step(Step::Flush, temp); !f) return abandon(f.error());
  if (!::FlushFileBuffers(h.get())) return abandon(fileError("sync", temp, ::GetLastError()));
  if (!::CloseHandle(h.release())) return abandon(fileError("close", temp, ::GetLastError()));

  if (auto f = step(Step::Rename, temp); !f) return abandon(f.error());
  // Windows does not replace a file that is open, even for a moment by a load: such
  // refusals are tried again for a short while before the save gives up.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  DWORD pause = 1;
  for (;;) {
    if (::MoveFileExW(temp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = ::GetLastError();
    if (!transient(code) || std::chrono::steady_clock::now() >= giveUp) {
      return abandon(Error("rename " + win::narrow(temp) + " " + path + ": " + win::errorText(code)));
    }
    ::Sleep(pause);
    pause = pause < 32 ? pause * 2 : pause;
  }
}

}  // namespace orva::config::fileio
