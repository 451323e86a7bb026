/*
 * Normalises path text under Windows or POSIX rules without touching the disk. A leading volume is
 * split off and kept, the rest is split on separators into elements, "." and ".." are resolved on
 * a stack, and the pieces are rejoined with the platform separator. joinPath builds a path from a
 * folder and two names and sends it through the same cleaning.
 */
#include "config/clean_path.hpp"

#include <vector>

namespace orva::config {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a leading volume: "C:", or "\\server\share" (also with '/').
std::size_t volumeLength(std::string_view p, bool win) {
  if (!win) return 0;
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
  // Example: "\\srv\sh\x" stops at the separator after the share and gives 8, the length of
  // "\\srv\sh".
  if (p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    std::size_t i = 2;
    while (i < p.size() && !sep(p[i])) ++i;  // the server
    if (i == p.size()) return i;
    ++i;
    while (i < p.size() && !sep(p[i])) ++i;  // the share
    return i;
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, bool windowsRules) {
  const bool win = windowsRules;
  const char separator = win ? '\\' : '/';
  const auto isSep = [&](char c) { return c == '/' || (win && c == '\\'); };

  const std::size_t volLen = volumeLength(path, win);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  const std::string_view rest = path.substr(volLen);
  const bool rooted = !rest.empty() && isSep(rest[0]);

  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < rest.size();) {
    if (isSep(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    const std::string_view part = rest.substr(i, j - i);
    i = j;
    if (part == ".") continue;
    if (part == "..") {
      // A ".." with nothing to cancel is kept only when unrooted: "a/../../b" gives "../b", while
      // "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out = volume;
  if (rooted) out.push_back(separator);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(separator);
    out.append(parts[k]);
  }
  // Here "" becomes "." and "C:" becomes "C:.", while a UNC volume is left without a dot.
  if (parts.empty() && !rooted) {
    // "C:" stays a drive's current folder, "\\server\share" stays the share.
    if (volume.empty() || volume.size() == 2) out += ".";
  }
  return out;
}

std::string joinPath(std::string_view dir, std::string_view a, std::string_view b, bool windowsRules) {
  const char separator = windowsRules ? '\\' : '/';
  // An empty dir becomes ".", so ("", "orva", "vpn.json") joins to "./orva/vpn.json" and cleans to
  // "orva/vpn.json".
  std::string joined = dir.empty() ? std::string(".") : std::string(dir);
  // "C:" + name is a name in the drive's current folder, not at its root.
  const bool driveOnly = windowsRules && joined.size() == 2 && isLetter(joined[0]) && joined[1] == ':';
  if (!driveOnly) joined.push_back(separator);
  joined.append(a);
  joined.push_back(separator);
  joined.append(b);
  return cleanPath(joined, windowsRules);
}

}  // namespace orva::config
