// Linux: openconnect beside the executable, then on PATH, then in the usual places.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "vpn/detect.hpp"

namespace orva::vpn {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> executablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return fail("cannot read /proc/self/exe");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string parentDir(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::vector<std::string> openconnectCandidates(const std::string& exeDir, const char* path) {
  std::vector<std::string> candidates;
  if (!exeDir.empty()) candidates.push_back(exeDir + "/openconnect");
  if (path) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // Only absolute folders: the service runs as root, and a relative PATH entry
      // would make the choice depend on its working folder.
      while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
      if (!dir.empty() && dir.front() == '/') candidates.push_back(std::string(dir) + "/openconnect");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  candidates.push_back("/usr/sbin/openconnect");
  candidates.push_back("/usr/bin/openconnect");
  return candidates;
}

Result<std::string> findOpenconnect() {
  auto exe = executablePath();
  for (const auto& c : openconnectCandidates(exe ? parentDir(*exe) : "", std::getenv("PATH"))) {
    if (isExecutableFile(c)) return c;
  }
  return fail("openconnect not found \u2014 install the openconnect package");
}

}  // namespace orva::vpn
