// Small helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"

namespace orva::fuzz {

// A property that does not hold: the input is reported and the run stops with a crash
// libFuzzer saves as a reproducer.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

// True when every byte sequence of s is well-formed UTF-8.
inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::decodeAt(s, i);
    if (d.rune == utf8::kReplacement && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

// Splits on NUL bytes: how several strings (arguments, fields) come out of one input.
inline std::vector<std::string> splitNul(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    auto at = s.find('\0');
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace orva::fuzz
