// The command line: role words and the desktop flags from any argument list (arguments
// are the input's NUL-separated pieces after the program path).
#include <sstream>

#include "app/cli.hpp"
#include "fuzz_support.hpp"

using namespace orva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"orva-vpn-gui"};
  if (size > 0) {
    auto parts = fuzz::splitNul(std::string_view(reinterpret_cast<const char*>(data), size));
    args.insert(args.end(), parts.begin(), parts.end());
  }
  (void)app::roleOf(args);
  std::ostringstream err;
  auto out = app::parseDesktopFlags(args, err);
  if (out.exit) {
    fuzz::check(out.exitCode == 0 || out.exitCode == 2, "an exit code other than 0 and 2");
    fuzz::check(err.str().find("Usage of ") != std::string::npos, "an exit without the usage text", err.str());
  } else {
    fuzz::check(err.str().empty(), "a message without an exit", err.str());
  }
  if (out.serve) {
    bool named = false;
    for (const auto& a : args) named |= a.find("serve") != std::string::npos;
    fuzz::check(named, "serve set without being asked for");
  }
  // The same arguments give the same outcome.
  std::ostringstream err2;
  auto again = app::parseDesktopFlags(args, err2);
  fuzz::check(again.exit == out.exit && again.exitCode == out.exitCode && again.serve == out.serve &&
                  err2.str() == err.str(),
              "parsing the same arguments twice differs");
  return 0;
}
