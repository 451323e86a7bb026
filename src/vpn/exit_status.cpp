#include <cctype>
#include <cstdio>
#include <cstring>

#include "vpn/process.hpp"

namespace orva::vpn {

std::string describeExit(const ExitStatus& st) {
  if (st.signaled) {
#ifdef _WIN32
    return "signal " + std::to_string(st.signal);
#else
    std::string name = ::strsignal(st.signal);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
#endif
  }
  // Large codes are usually Windows status values (0xC0000005 and friends), which read
  // better in hex.
  if (st.code >= 65536) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "exit status 0x%x", static_cast<unsigned>(st.code));
    return buf;
  }
  return "exit status " + std::to_string(st.code);
}

}  // namespace orva::vpn
