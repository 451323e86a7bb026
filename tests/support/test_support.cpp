/*
 * Supplies the shared test helpers: program paths resolved from the running executable's folder,
 * environment setters that keep the C runtime and the OS process block in step on Windows, a
 * uniquely named temporary folder that is deleted with retries, a polling wait with a deadline,
 * and whole-file binary read and write.
 */
#include "support/test_support.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "vpn/detect.hpp"

#ifdef _WIN32
#include <windows.h>
#include "common/utf8.hpp"
#endif

namespace orva::test {

std::string binDir() { return vpn::parentDir(vpn::executablePath().value()); }

#ifdef _WIN32
std::string fakeOpenconnectPath() { return binDir() + "\\fake-openconnect.exe"; }
// The product path climbs one level from the test folder into a sibling src folder, so it only
// resolves when the build tree keeps that layout.
std::string productPath() { return binDir() + "\\..\\src\\orva-vpn-gui.exe"; }

void setEnv(const std::string& name, const std::string& value) {
  // Both the C runtime's copy (getenv) and the process block (inherited by children).
  ::_putenv_s(name.c_str(), value.c_str());
  // Converting to UTF-16 and using the wide call lets non-ASCII names and values reach child
  // processes unchanged.
  auto n = utf8::toUtf16(name), v = utf8::toUtf16(value);
  ::SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()), reinterpret_cast<const wchar_t*>(v.c_str()));
}
void unsetEnv(const std::string& name) {
  ::_putenv_s(name.c_str(), "");
  auto n = utf8::toUtf16(name);
  ::SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()), nullptr);
}
#else
std::string fakeOpenconnectPath() { return binDir() + "/fake-openconnect"; }
std::string productPath() { return binDir() + "/../src/orva-vpn-gui"; }
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

TempDir::TempDir() {
  // The shared counter keeps names distinct within one process even if rd() repeats, while the
  // random part separates test processes that run in parallel.
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("orva-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    // create_directory returns false when the name already exists, so the loop simply tries a new
    // name; other failures throw out of the constructor.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Files may still be held for a moment by a child that is being torn down.
  for (int i = 0; i < 50; ++i) {
    std::filesystem::remove_all(path_, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts as success.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string readFile(const std::filesystem::path& p) {
  // Binary mode avoids newline translation on Windows, so tests compare exact bytes.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

}  // namespace orva::test
