// Prints the systemd unit for the program at the given path: the same text that
// `orva-vpn-gui install-service` writes, so the Debian package ships exactly that.
//   orva-unit-file /usr/bin/orva-vpn-gui > orva-vpn.service
#include <cstdio>
#include <iostream>

#include "service/systemd_linux.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "orva-unit-file") << " PROGRAM-PATH\n";
    return 2;
  }
  auto text = orva::service::systemd::unitText(argv[1]);
  if (!text) {
    std::cerr << "error: " << text.error().message() << '\n';
    return 1;
  }
  std::cout << *text << std::flush;
  return std::cout ? 0 : 1;
}
