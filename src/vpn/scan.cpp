#include "vpn/scan.hpp"

#include <array>

namespace orva::vpn {
namespace {

// Matches `word` (lower case) at s[pos] without regard to case. Case folding also maps
// the long s (U+017F) to "s", as Unicode simple folding does.
std::optional<std::size_t> matchWord(std::string_view s, std::size_t pos, std::string_view word) {
  for (char w : word) {
    if (pos >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[pos]);
    if (w == 's' && c == 0xC5 && pos + 1 < s.size() && static_cast<unsigned char>(s[pos + 1]) == 0xBF) {
      pos += 2;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(w)) return std::nullopt;
    ++pos;
  }
  return pos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to three digits, greedily. Shorter takes never help: what follows a part is
// either a dot (which a digit can't be) or nothing.
std::size_t digits(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (n < 3 && pos + n < s.size() && isDigit(s[pos + n])) ++n;
  return n;
}

// White space and a dotted quad starting at pos; the quad's end, or nullopt.
std::optional<std::size_t> matchTail(std::string_view s, std::size_t pos, std::size_t& quadStart) {
  std::size_t p = pos;
  while (p < s.size() && isSpace(s[p])) ++p;
  if (p == pos) return std::nullopt;
  quadStart = p;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p >= s.size() || s[p] != '.') return std::nullopt;
      ++p;
    }
    std::size_t n = digits(s, p);
    if (n == 0) return std::nullopt;
    p += n;
  }
  return p;
}

constexpr std::array<std::string_view, 3> kWords{"connected as", "configured as", "assigned"};

}  // namespace

std::optional<std::string> findAddress(std::string_view line) {
  for (std::size_t start = 0; start < line.size(); ++start) {
    for (auto word : kWords) {
      auto end = matchWord(line, start, word);
      if (!end) continue;
      std::size_t quadStart = 0;
      if (auto quadEnd = matchTail(line, *end, quadStart)) {
        return std::string(line.substr(quadStart, *quadEnd - quadStart));
      }
    }
  }
  return std::nullopt;
}

void scanLines(OutputReader& r, const std::function<void(std::string_view)>& onLine) {
  std::string pending;  // bytes of the current, unfinished line
  std::array<char, 4096> buf{};
  bool lookingAtLines = true;
  for (;;) {
    auto n = r.read(buf);
    if (!n || *n == 0) break;
    if (!lookingAtLines) continue;  // draining
    std::string_view chunk(buf.data(), *n);
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      // The line and its line feed must fit in kMaxLine bytes.
      if (pending.size() + part.size() + 1 > kMaxLine) {
        lookingAtLines = false;
        break;
      }
      pending.append(part);
      if (nl == std::string_view::npos) break;
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      onLine(pending);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  // Text after the last line feed is a last line of its own.
  if (lookingAtLines && !pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    onLine(pending);
  }
}

}  // namespace orva::vpn
