// A stand-in for openconnect in tests. It records how it was started (argv, standard
// input, working folder) and then follows a small script:
//
//   ORVA_FAKE_RECORD_DIR  folder for run-<pid>.json: {"argv": [...], "stdin": "...", "cwd": "..."}
//   ORVA_FAKE_SCRIPT      file with one command per line:
//     out TEXT      print TEXT and a line feed on standard output
//     err TEXT      the same on standard error
//     long N        print a line of N "x" characters
//     sleep MS      pause
//     late MS TEXT  leave a grandchild holding the output, which prints TEXT after MS
//     mark PATH     create the file PATH (all output before it has been taken by the reader)
//     hang          stay until killed
//     ignore-term   ignore SIGTERM from here on (POSIX only)
//     exit N        end with exit code N (decimal or 0x hex); the default end is exit 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#include "common/utf8.hpp"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void endWith(unsigned long code) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  ::ExitProcess(static_cast<UINT>(code));
#else
  std::_Exit(static_cast<int>(code));
#endif
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string currentDir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 2, buf);
  return orva::utf8::fromUtf16(std::u16string_view(reinterpret_cast<char16_t*>(buf), n));
#else
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
#endif
}

long pid() {
#ifdef _WIN32
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

void lateWriter(long ms, const std::string& text) {
#ifdef _WIN32
  // A copy of this program, inheriting standard output, started with "--late".
  ::SetEnvironmentVariableW(L"ORVA_FAKE_LATE_MS", std::to_wstring(ms).c_str());
  auto wtext = orva::utf8::toUtf16(text);
  ::SetEnvironmentVariableW(L"ORVA_FAKE_LATE_TEXT", reinterpret_cast<const wchar_t*>(wtext.c_str()));
  wchar_t self[MAX_PATH * 2];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --late";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
#else
  std::fflush(stdout);
  if (::fork() == 0) {
    sleepMs(ms);
    std::printf("%s\n", text.c_str());
    endWith(0);
  }
#endif
}

int run(const std::vector<std::string>& argv) {
  if (argv.size() == 2 && argv[1] == "--late") {
    sleepMs(std::atol(env("ORVA_FAKE_LATE_MS").c_str()));
    std::printf("%s\n", env("ORVA_FAKE_LATE_TEXT").c_str());
    endWith(0);
  }

  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (auto dir = env("ORVA_FAKE_RECORD_DIR"); !dir.empty()) {
    nlohmann::json rec{{"argv", argv}, {"stdin", input}, {"cwd", currentDir()}};
    std::string path = dir + "/run-" + std::to_string(pid()) + ".json";
    {
      std::ofstream f(path + ".tmp", std::ios::binary);
      f << rec.dump();
    }
    std::rename((path + ".tmp").c_str(), path.c_str());  // readers never see half a record
  }

  std::ifstream script(env("ORVA_FAKE_SCRIPT"));
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (cmd == "out") {
      std::printf("%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (cmd == "err") {
      std::fprintf(stderr, "%s\n", rest.c_str());
      std::fflush(stderr);
    } else if (cmd == "long") {
      std::string s(std::stoul(rest), 'x');
      std::printf("%s\n", s.c_str());
      std::fflush(stdout);
    } else if (cmd == "sleep") {
      sleepMs(std::stol(rest));
    } else if (cmd == "late") {
      std::istringstream r(rest);
      long ms = 0;
      r >> ms;
      std::string text;
      std::getline(r >> std::ws, text);
      lateWriter(ms, text);
    } else if (cmd == "mark") {
      std::ofstream(rest) << "done";
    } else if (cmd == "ignore-term") {
#ifndef _WIN32
      ::signal(SIGTERM, SIG_IGN);
#endif
    } else if (cmd == "hang") {
      for (;;) sleepMs(1000);
    } else if (cmd == "exit") {
      endWith(std::stoul(rest, nullptr, 0));
    }
  }
  endWith(0);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) {
    argv.push_back(orva::utf8::fromUtf16(reinterpret_cast<const char16_t*>(wargv[i])));
  }
  return run(argv);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
