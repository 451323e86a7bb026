// orva-vpn-gui: the first word of the command line picks the role.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/desktop.hpp"
#include "app/fatal.hpp"
#include "service/service.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "common/utf8.hpp"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  using orva::app::Role;
  switch (orva::app::roleOf(args)) {
    case Role::Version:
      std::cout << orva::app::versionLine() << '\n' << std::flush;
      return 0;
    case Role::Service:
      // Reached after the service manager has stopped the service (or the foreground
      // service has been told to stop).
      orva::app::fatalIf(orva::service::IsService() ? orva::service::RunService() : orva::service::RunConsole());
      return 0;
    case Role::InstallService:
      orva::app::fatalIf(orva::service::Install());
      std::cout << "orva-vpn service installed\n" << std::flush;
      return 0;
    case Role::UninstallService:
      orva::app::fatalIf(orva::service::Uninstall());
      std::cout << "orva-vpn service removed\n" << std::flush;
      return 0;
    case Role::Desktop:
      break;
  }
  auto flags = orva::app::parseDesktopFlags(args, std::cerr);
  if (flags.exit) return flags.exitCode;
  return orva::app::runDesktop(flags.serve);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Lines end in a bare line feed on every platform: no text-mode translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(orva::utf8::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
