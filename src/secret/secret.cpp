#include "secret/secret.hpp"

#include <algorithm>
#include <iterator>

#include "common/utf8.hpp"

namespace orva::secret {
namespace {

struct FoldRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

// Every code point with a simple case folding other than itself, Unicode-wide (Latin,
// Greek, Cyrillic, Armenian, Georgian, Cherokee, Glagolitic, Coptic, Deseret, Osage,
// Adlam and the rest, including the compatibility letters such as U+212A KELVIN SIGN).
constexpr FoldRun kFolds[] = {
#include "secret/casefold_table.inc"
};


}  // namespace

const Error ErrNotStored("no stored password");

bool isNotStored(const Error& e) {
  for (const Error* p = &e; p; p = p->cause()) {
    if (*p == ErrNotStored) return true;
  }
  return false;
}

char32_t simpleFold(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  // The last run that starts at or before r.
  const auto* it = std::upper_bound(std::begin(kFolds), std::end(kFolds), r,
                                    [](char32_t v, const FoldRun& run) { return v < run.first; });
  if (it == std::begin(kFolds)) return r;
  const FoldRun& run = *std::prev(it);
  if (r > run.last || (r - run.first) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + run.delta);
}

std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decodeAt(text, i);
    utf8::append(out, simpleFold(d.rune));
    i += d.width;
  }
  return out;
}

bool SameAccount(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

std::vector<std::uint8_t> utf16LEBytes(std::string_view text) {
  const std::u16string units = utf8::toUtf16(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (const char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string fromUTF16LEBytes(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return utf8::fromUtf16(units);
}

Status checkName(std::string_view user) {
  if (user.find('\0') != std::string_view::npos) return fail("invalid argument");
  return {};
}

}  // namespace orva::secret
