// Load on the service: many desktop clients polling the status while others connect and
// disconnect in loops, against a manager running the openconnect stand-in, all over the
// platform's control channel. Prints its figures and ends with 0 only when every request
// was answered, no more than one openconnect ever ran, and nothing leaked.
//
//   orva-load [--seconds N] [--pollers N] [--loops N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/client.hpp"
#include "control/server.hpp"
#include "support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace orva;

struct Usage {
  long handles = 0;  // open descriptors (Linux) or handles (Windows)
  long threads = 0;
  long rssKiB = 0;
  long heapKiB = -1;  // allocated and not yet freed (Linux), whatever the pages hold
};

#ifdef _WIN32
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

Usage usage() {
  Usage u;
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count)) u.handles = static_cast<long>(count);
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te)) {
      if (te.th32OwnerProcessID == ::GetCurrentProcessId()) ++u.threads;
    }
    ::CloseHandle(snap);
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc)) {
    u.rssKiB = static_cast<long>(pmc.WorkingSetSize / 1024);
  }
  return u;
}

// Live children of this process that are the openconnect stand-in.
int openconnects() {
  int n = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
    if (pe.th32ParentProcessID == ::GetCurrentProcessId() && _wcsicmp(pe.szExeFile, L"fake-openconnect.exe") == 0) {
      ++n;
    }
  }
  ::CloseHandle(snap);
  return n;
}
#else
bool underWine() { return false; }

long countDir(const char* path) {
  long n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

Usage usage() {
  Usage u;
  u.handles = countDir("/proc/self/fd");
  u.threads = countDir("/proc/self/task");
  auto status = test::readFile("/proc/self/status");
  if (auto p = status.find("VmRSS:"); p != std::string::npos) u.rssKiB = std::atol(status.c_str() + p + 6);
  struct mallinfo2 mi = ::mallinfo2();
  u.heapKiB = static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
  return u;
}

// Live (not yet reaped or zombie) children of this process running the stand-in.
int openconnects() {
  static const std::string fake = std::filesystem::canonical(test::fakeOpenconnectPath()).string();
  const std::string self = std::to_string(::getpid());
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    auto exe = std::filesystem::read_symlink(it->path() / "exe", e2);
    if (e2 || exe.string() != fake) continue;
    auto stat = test::readFile(it->path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    // "S ppid ..." after the name.
    auto rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == self) ++n;
  }
  return n;
}
#endif

struct Tally {
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};  // answered with a refusal the protocol allows (409, "already connected")
  std::atomic<long> failed{0};
  std::mutex mu;
  std::vector<std::string> failures;
  void fail(const std::string& what) {
    ++failed;
    std::lock_guard lock(mu);
    if (failures.size() < 10) failures.push_back(what);
  }
};

int run(int seconds, int pollers, int loops) {
  test::TempDir dir;
  test::writeFile(dir.path() / "script", "out Got CONNECT response: HTTP/1.1 200 OK\nsleep 30\nout Connected as 10.9.8.7, using SSL\nhang\n");
  test::setEnv("ORVA_FAKE_SCRIPT", (dir.path() / "script").string());
  test::unsetEnv("ORVA_FAKE_RECORD_DIR");
#ifdef _WIN32
  std::string channel = "\\\\.\\pipe\\orva-load-" + std::to_string(std::random_device{}());
#else
  std::string channel = (dir.path() / "orva.sock").string();
#endif
  auto deps = vpn::systemDeps();
  deps.probe = nullptr;  // no adapters or echoes: the address comes from the output
  deps.locate = [] { return Result<std::string>(test::fakeOpenconnectPath()); };
  auto mgr = vpn::Manager::New(std::move(deps));
  auto server = control::Server::ListenAt(mgr, channel);
  if (!server) {
    std::fprintf(stderr, "listen: %s\n", server.error().message().c_str());
    return 2;
  }
  std::thread serving([&] { (void)(*server)->Serve(); });

  const vpn::Options opts{"gw.corp.example", "alice", "secret", "123456", ""};
  // The clients: pollers and connect/disconnect loops, for secs seconds.
  auto drive = [&](int secs, Tally& p, Tally& c) {
    const auto until = Clock::now() + std::chrono::seconds(secs);
    std::vector<std::thread> threads;
    for (int i = 0; i < pollers; ++i) {
      threads.emplace_back([&] {
        auto client = control::NewClientAt(channel);
        while (Clock::now() < until) {
          auto s = client->Snapshot();
          if (s) {
            ++p.answered;
          } else {
            p.fail("status: " + s.error().message());
          }
          std::this_thread::sleep_for(10ms);
        }
      });
    }
    for (int i = 0; i < loops; ++i) {
      threads.emplace_back([&, i] {
        std::mt19937 rng(static_cast<unsigned>(i));
        auto client = control::NewClientAt(channel);
        auto count = [&](const Status& st, const char* what) {
          if (st) {
            ++c.answered;
            return;
          }
          const auto& m = st.error().message();
          if (m.starts_with("VPN service unreachable")) {
            c.fail(std::string(what) + ": " + m);
          } else if (m == "already connected \u2014 disconnect first" || m == "not connected" ||
                     m == "process already finished") {
            ++c.refused;
          } else {
            c.fail(std::string(what) + ": " + m);
          }
        };
        while (Clock::now() < until) {
          count(client->Connect(opts), "connect");
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
          count(client->Disconnect(), "disconnect");
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
        }
      });
    }
    for (auto& t : threads) t.join();
    threads.clear();
  };
  // Warm up with a second of the same load, so the threads, pools and allocator caches
  // that live for the whole process exist before the first count.
  Tally warmPolls, warmCycles;
  drive(1, warmPolls, warmCycles);
  (void)mgr->Disconnect();
  mgr->waitIdle(10s);
  std::this_thread::sleep_for(1s);
  const Usage before = usage();

  Tally polls, cycles;
  std::atomic<int> maxOpenconnect{0};
  std::atomic<long> samples{0};
  std::atomic<bool> stop{false};
  std::vector<long> rssDuring;
  std::mutex rssMu;

  std::thread watcher([&] {
    auto nextRss = Clock::now() + 1s;
    while (!stop) {
      int n = openconnects();
      int seen = maxOpenconnect;
      while (n > seen && !maxOpenconnect.compare_exchange_weak(seen, n)) {
      }
      ++samples;
      if (Clock::now() >= nextRss) {
        std::lock_guard lock(rssMu);
        rssDuring.push_back(usage().rssKiB);
        nextRss += 1s;
      }
      std::this_thread::sleep_for(5ms);
    }
  });

  drive(seconds, polls, cycles);
  stop = true;
  watcher.join();

  (void)mgr->Disconnect();
  bool idle = mgr->waitIdle(10s);
  // The server ends each session once its client has gone; give it a moment.
  Usage after;
  auto settle = Clock::now() + 10s;
  for (;;) {
    std::this_thread::sleep_for(200ms);
    after = usage();
    if ((after.handles <= before.handles && after.threads <= before.threads) || Clock::now() > settle) break;
  }
  // Still serving new clients after the load.
  auto probe = control::NewClientAt(channel)->Snapshot();
  (void)(*server)->Close();
  serving.join();

  long rssFirst = rssDuring.empty() ? 0 : rssDuring.front();
  long rssLast = rssDuring.empty() ? 0 : rssDuring.back();
  long rssPeak = rssDuring.empty() ? 0 : *std::max_element(rssDuring.begin(), rssDuring.end());
  std::printf("load: %d s, %d status pollers, %d connect/disconnect loops\n", seconds, pollers, loops);
  std::printf("status requests:   %ld answered, %ld failed (%.0f per second)\n", polls.answered.load(),
              polls.failed.load(), static_cast<double>(polls.answered) / seconds);
  std::printf("connect/disconnect: %ld done, %ld refused as the protocol allows, %ld failed\n",
              cycles.answered.load(), cycles.refused.load(), cycles.failed.load());
  std::printf("openconnect processes at once: at most %d (%ld samples)\n", maxOpenconnect.load(), samples.load());
  std::printf("%-16s before %6ld  after %6ld\n",
#ifdef _WIN32
              "handles:",
#else
              "descriptors:",
#endif
              before.handles, after.handles);
  std::printf("%-16s before %6ld  after %6ld\n", "threads:", before.threads, after.threads);
  std::printf("RSS KiB:         before %6ld  first second %6ld  last second %6ld  peak %6ld  after %6ld\n",
              before.rssKiB, rssFirst, rssLast, rssPeak, after.rssKiB);
  if (before.heapKiB >= 0) std::printf("%-16s before %6ld  after %6ld\n", "heap in use KiB:", before.heapKiB, after.heapKiB);
  std::printf("RSS KiB each 5 s:");
  for (std::size_t i = 0; i < rssDuring.size(); i += 5) std::printf(" %ld", rssDuring[i]);
  std::printf("\n");
  for (const auto* t : {&polls, &cycles}) {
    for (const auto& f : t->failures) std::printf("failure: %s\n", f.c_str());
  }

  bool ok = true;
  auto check = [&](bool cond, const char* what) {
    if (!cond) {
      std::printf("FAILED: %s\n", what);
      ok = false;
    }
  };
  check(polls.failed == 0 && cycles.failed == 0 && warmPolls.failed == 0 && warmCycles.failed == 0,
        "every request answered");
  check(polls.answered > 0 && cycles.answered > 0, "requests were made");
  check(maxOpenconnect <= 1, "never more than one openconnect");
  check(idle, "the last run ended");
  check(probe.has_value(), "a new client is served after the load");
  if (!probe) std::printf("probe: %s\n", probe.error().message().c_str());
  check(after.handles <= before.handles, "no descriptor or handle left open");
  if (underWine()) {
    // Wine gives no handle count, and its thread count creeps up by about one per 25
    // openconnect runs, which the Linux build does not show; neither is judged here.
    std::printf("note: under Wine the handle and thread counts are reported, not checked\n");
  } else {
    check(after.threads <= before.threads, "no thread left running");
  }
  // The clients' threads come and go with their allocator arenas; a leak shows as growth
  // between the first and the last second of steady load.
  check(rssLast - rssFirst < 32 * 1024, "memory flat under load (less than 32 MiB growth)");
  // Everything the run allocated is given back, give or take allocator bookkeeping.
  check(after.heapKiB - before.heapKiB < 1024, "no memory left allocated after the run (less than 1 MiB)");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, pollers = 200, loops = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (flag == "--seconds") seconds = value;
    else if (flag == "--pollers") pollers = value;
    else if (flag == "--loops") loops = value;
    else {
      std::fprintf(stderr, "usage: orva-load [--seconds N] [--pollers N] [--loops N]\n");
      return 2;
    }
  }
  if (seconds < 1) seconds = 1;
  return run(seconds, pollers, loops);
}
