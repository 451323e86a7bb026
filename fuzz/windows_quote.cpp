// Windows command-line quoting as a round trip: every argument list, quoted into one
// command line, comes back unchanged from a splitter of the C runtime's rules. The
// splitter is written from those rules here, independently of the quoting code.
#include "fuzz_support.hpp"
#include "vpn/args.hpp"

using namespace orva;

namespace {

// How "" inside quotes reads differs between runtimes: the C runtime since 2008 takes
// it as a literal quote and stays in quotes; older ones (and CommandLineToArgvW on some
// versions) as a literal quote that also ends the quotes. Quoting must not depend on it.
enum class DoubleQuote { StayQuoted, EndQuotes };

// The arguments after the program name: space and tab separate arguments outside quotes;
// 2n backslashes then a quote give n backslashes and the quote opens or closes quoting;
// 2n+1 backslashes then a quote give n backslashes and a literal quote; backslashes not
// followed by a quote are literal.
std::vector<std::string> split(std::string_view s, DoubleQuote dq) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == n) return out;
    std::string arg;
    bool inQuotes = false;
    for (; i < n; ++i) {
      char c = s[i];
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i < n && s[i] == '\\') ++run, ++i;
        if (i < n && s[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
          } else {
            --i;  // the quote is read by the next round as a quote
          }
        } else {
          arg.append(run, '\\');
          --i;
        }
        continue;
      }
      if (c == '"') {
        if (inQuotes && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          ++i;
          if (dq == DoubleQuote::EndQuotes) inQuotes = false;
        } else {
          inQuotes = !inQuotes;
        }
        continue;
      }
      arg += c;
    }
    out.push_back(std::move(arg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Arguments are the pieces between 0x01 bytes; a command line cannot hold NUL, so the
  // product's arguments never do and NUL bytes are dropped here.
  std::vector<std::string> args;
  std::string cur;
  for (char c : input) {
    if (c == '\x01') {
      args.push_back(std::move(cur));
      cur.clear();
    } else if (c != '\0') {
      cur += c;
    }
  }
  if (!input.empty()) args.push_back(std::move(cur));

  const std::string program = "C:\\Program Files\\OpenConnect\\openconnect.exe";
  const std::string line = vpn::windowsCommandLine(program, args);
  const std::string head = "\"" + program + "\"";
  fuzz::check(line.starts_with(head), "the program is not first", line);
  std::string_view rest = std::string_view(line).substr(head.size());
  fuzz::check(args.empty() ? rest.empty() : rest.starts_with(' '), "no separator after the program", line);
  for (auto dq : {DoubleQuote::StayQuoted, DoubleQuote::EndQuotes}) {
    auto back = split(rest, dq);
    if (back != args) {
      std::string detail = line + "\n";
      for (const auto& a : back) detail += "[" + a + "]";
      fuzz::broken("arguments changed by quoting and splitting", detail);
    }
  }
  // Each argument alone, too: quoting is the whole of it.
  for (const auto& a : args) {
    auto back = split(vpn::quoteWindowsArg(a), DoubleQuote::StayQuoted);
    fuzz::check(back.size() == 1 && back[0] == a, "one argument does not stay one", vpn::quoteWindowsArg(a));
  }
  return 0;
}
