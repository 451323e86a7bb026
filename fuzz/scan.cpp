// openconnect's output scan: any bytes, in reads of any sizes, give lines that hold no
// line end and no more than the longest line looked at, and only dotted quads (one to three digits a part) as addresses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzz_support.hpp"
#include "vpn/scan.hpp"

using namespace orva;

namespace {

// Hands out the input in reads of sizes the input picks; may fail part way.
struct Reader final : vpn::OutputReader {
  Reader(std::string t, std::vector<std::size_t> s, bool f) : text(std::move(t)), sizes(std::move(s)), failAtEnd(f) {}
  Result<std::size_t> read(std::span<char> buf) override {
    ++reads;
    if (pos == text.size()) {
      if (failAtEnd && !failed) {
        failed = true;
        return fail("read failed");
      }
      return std::size_t{0};
    }
    std::size_t n = sizes.empty() ? 4096 : sizes[next++ % sizes.size()];
    n = std::min({n, buf.size(), text.size() - pos});
    if (n == 0) n = std::min<std::size_t>(1, buf.size());
    std::memcpy(buf.data(), text.data() + pos, n);
    pos += n;
    return n;
  }
  std::string text;
  std::vector<std::size_t> sizes;
  bool failAtEnd;
  bool failed = false;
  std::size_t pos = 0, next = 0, reads = 0;
};

bool dottedQuad(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return false;
    ++parts;
    s.remove_prefix(digits);
    if (s.empty()) return parts == 4;
    if (s.front() != '.' || parts == 4) return false;
    s.remove_prefix(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> sizes;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) sizes.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 9000));
  const bool failAtEnd = in.ConsumeBool();
  const auto repeat = in.ConsumeIntegralInRange<std::size_t>(1, 40);
  std::string chunk = in.ConsumeRemainingBytesAsString();
  // Repeating the input reaches the long-line limit without long inputs.
  std::string text;
  for (std::size_t i = 0; i < repeat; ++i) text += chunk;

  Reader r(text, sizes, failAtEnd);
  std::size_t seen = 0;
  vpn::scanLines(r, [&](std::string_view line) {
    seen += line.size();
    fuzz::check(line.size() <= vpn::kMaxLine, "a line longer than the limit");
    fuzz::check(line.find('\n') == std::string_view::npos, "a line holding a line feed", line);
    if (auto ip = vpn::findAddress(line)) fuzz::check(dottedQuad(*ip), "an address that is no dotted quad", *ip);
  });
  fuzz::check(seen <= text.size(), "more line text than input");
  // The rest is drained after a long line so the child never blocks, unless the read failed.
  fuzz::check(r.pos == text.size() || r.failed, "output left unread", std::to_string(r.pos));
  (void)vpn::findAddress(chunk);
  return 0;
}
