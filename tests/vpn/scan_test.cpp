#include <gtest/gtest.h>

#include <deque>

#include "vpn/scan.hpp"

namespace orva::vpn {
namespace {

TEST(FindAddress, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Connected as 10.1.2.3, using SSL", "10.1.2.3"},
      {"CONFIGURED AS 10.1.2.3", "10.1.2.3"},
      {"Configured as 192.168.77.2, with SSL connected and DTLS in progress", "192.168.77.2"},
      {"assigned 300.1.2.3", "300.1.2.3"},  // no range check
      {"assigned 10.0.0.1234", "10.0.0.123"},  // not anchored at the end
      {"we were AsSiGnEd\t 1.2.3.4", "1.2.3.4"},
      {"assigned\r\n\f 1.2.3.4", "1.2.3.4"},
      {"connected as10.1.2.3", std::nullopt},  // white space is required
      {"Connected  as 10.1.2.3", std::nullopt},  // the words' own space is exactly one
      {"assigned 1234.1.2.3", std::nullopt},
      {"assigned 1.2.3", std::nullopt},
      {"assigned 1..2.3.4", std::nullopt},
      {"assigned 1.2.3.", std::nullopt},
      {"", std::nullopt},
      {"assigned", std::nullopt},
      // The first match wins; a failed candidate does not stop the search.
      {"assigned x, then Connected as 10.0.0.9 and assigned 10.0.0.8", "10.0.0.9"},
      {"assigned assigned 5.6.7.8", "5.6.7.8"},
      // Unicode simple case folding maps the long s to "s".
      {"a\xC5\xBF\xC5\xBFigned 9.8.7.6", "9.8.7.6"},
      {"a\xC5\xBFsigned 9.8.7.6", "9.8.7.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(findAddress(c.line), c.want);
  }
}

// Hands out the prepared chunks, then end of input or a failure.
class ScriptedReader final : public OutputReader {
 public:
  ScriptedReader(std::deque<std::string> chunks, bool failAtEnd = false) : chunks_(std::move(chunks)), fail_(failAtEnd) {}
  Result<std::size_t> read(std::span<char> buf) override {
    ++reads;
    if (chunks_.empty()) {
      if (fail_) return orva::fail("broken");
      return std::size_t{0};
    }
    auto& c = chunks_.front();
    std::size_t n = std::min(buf.size(), c.size());
    std::copy_n(c.data(), n, buf.data());
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    return n;
  }
  bool drained() const { return chunks_.empty(); }
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
  bool fail_;
};

std::vector<std::string> linesOf(ScriptedReader& r) {
  std::vector<std::string> lines;
  scanLines(r, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST(ScanLines, SplitsAcrossChunksAndDropsCarriageReturns) {
  ScriptedReader r({"one\r\ntw", "o\n\nthr", "ee\r"});
  EXPECT_EQ(linesOf(r), (std::vector<std::string>{"one", "two", "", "three"}));
}

TEST(ScanLines, LastLineBeforeAReadFailureStillCounts) {
  ScriptedReader r({"a\nb"}, true);
  EXPECT_EQ(linesOf(r), (std::vector<std::string>{"a", "b"}));
}

TEST(ScanLines, LineLimitCountsTheLineEnd) {
  {
    ScriptedReader r({std::string(kMaxLine - 1, 'x') + "\nnext\n"});
    auto lines = linesOf(r);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "next");
  }
  {
    ScriptedReader r({std::string(kMaxLine - 2, 'x') + "\r\nnext\n"});
    EXPECT_EQ(linesOf(r).size(), 2u);
  }
  {
    // One byte more: the search ends, and nothing after it is looked at.
    ScriptedReader r({"first\n" + std::string(kMaxLine, 'x') + "\nnext\n", std::string(1 << 20, 'y')});
    EXPECT_EQ(linesOf(r), (std::vector<std::string>{"first"}));
    EXPECT_TRUE(r.drained());
  }
  {
    // A last line without a line feed has the same limit.
    ScriptedReader r({std::string(kMaxLine, 'x')});
    EXPECT_TRUE(linesOf(r).empty());
  }
}

}  // namespace
}  // namespace orva::vpn
