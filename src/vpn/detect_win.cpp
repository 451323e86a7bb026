// Windows: openconnect.exe in the "openconnect" folder beside the executable (where the
// installer puts it), then in its folder under Program Files.
#include <windows.h>

#include <vector>

#include "common/win.hpp"
#include "vpn/detect.hpp"

namespace orva::vpn {
namespace {

// Joins with backslashes and tidies the separators ("C:\Program Files\" + "OpenConnect").
std::string join(std::initializer_list<std::string_view> parts) {
  // A backslash is added between parts only when out does not already end in one, and empty parts
  // are skipped. So "C:\Program Files\", "OpenConnect" and "openconnect.exe" give C:\Program
  // Files\OpenConnect\openconnect.exe.
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '\\') out.push_back('\\');
    for (char c : p) {
      if (c == '/') c = '\\';
      // Keep a leading "\\" (a UNC path); collapse doubled separators elsewhere.
      if (c == '\\' && out.size() > 1 && out.back() == '\\') continue;
      out.push_back(c);
    }
  }
  return out;
}

// Any existing entry that is not a folder counts as a match; no check is made that it can run.
bool isFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(win::wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The buffer is doubled until the path fits: a result equal to the buffer size means the path was
// cut off, so the sizes tried are 260, 520, 1040 and so on.
Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(win::lastError("GetModuleFileName"));
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string parentDir(std::string_view path) {
  auto sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  return std::string(path.substr(0, sep));
}

std::vector<std::string> openconnectCandidates(const std::string& exeDir, const char* programFiles) {
  std::vector<std::string> out;
  if (!exeDir.empty()) out.push_back(join({exeDir, "openconnect", "openconnect.exe"}));
  if (programFiles && *programFiles) out.push_back(join({programFiles, "OpenConnect", "openconnect.exe"}));
  // This fixed place is tried last even when ProgramFiles already names the same folder.
  out.push_back("C:\\Program Files\\OpenConnect\\openconnect.exe");
  return out;
}

Result<std::string> findOpenconnect() {
  auto exe = executablePath();
  std::string programFiles;
  wchar_t buf[32768];
  // 32768 characters holds the longest value an environment variable can have. A return of 0
  // (unset) or one that is too large leaves programFiles empty, and that candidate is then
  // skipped.
  DWORD n = ::GetEnvironmentVariableW(L"ProgramFiles", buf, 32768);
  if (n > 0 && n < 32768) programFiles = win::narrow(std::wstring_view(buf, n));
  for (const auto& c : openconnectCandidates(exe ? parentDir(*exe) : "", programFiles.empty() ? nullptr : programFiles.c_str())) {
    if (isFile(c)) return c;
  }
  return fail("openconnect.exe not found \u2014 reinstall ORVA Lanestrider (the installer bundles it)");
}

}  // namespace orva::vpn
