#include "vpn/args.hpp"

namespace orva::vpn {

std::vector<std::string> OpenconnectArgs(const Options& o, std::string_view ifname) {
  std::vector<std::string> args{
      "--protocol=anyconnect",
      "--user=" + o.Username,
      "--passwd-on-stdin",
      "--non-inter",
      "--interface=" + std::string(ifname),
  };
  if (!o.ServerCert.empty()) args.push_back("--servercert=" + o.ServerCert);
  args.push_back("--");
  args.push_back(o.Server);
  return args;
}

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // Inside quotes, backslashes are literal unless they precede a quote: a run of n
  // backslashes before a quote becomes 2n+1 (the quote is escaped), and a run at the
  // very end becomes 2n so the closing quote is not escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program name is split by simpler rules (no escapes), and a path cannot hold a
  // quote, so plain quoting is exact for it.
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& a : args) {
    line.push_back(' ');
    line += quoteWindowsArg(a);
  }
  return line;
}

}  // namespace orva::vpn
