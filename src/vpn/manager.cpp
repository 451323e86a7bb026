/*
 * Runs at most one openconnect process at a time and keeps the state that Snapshot reports.
 * Connect starts the child under the lock, then leaves two detached threads: one reads the child's
 * output for an address, the other waits for its exit and settles the final state. The ticker
 * started by New moves connecting to connected once an address is known, and samples the counters
 * and latency. Every shared field is guarded by mu, and each thread compares its child with cmd,
 * so a late report from an earlier run changes nothing.
 */
#include "vpn/manager.hpp"

#include <thread>

#include "vpn/args.hpp"
#include "vpn/detect.hpp"
#include "vpn/monitor.hpp"
#include "vpn/scan.hpp"

namespace orva::vpn {

using namespace std::chrono_literals;

ManagerDeps systemDeps() {
  ManagerDeps d;
  d.locate = [] { return findOpenconnect(); };
  d.launcher = systemLauncher();
  d.probe = std::make_shared<SystemProbe>(systemNet());
  return d;
}

std::shared_ptr<Manager> Manager::New() { return New(systemDeps()); }

// Unset clocks and an unset probe get defaults. The ticker holds only a weak pointer, so it does
// not keep the manager alive.
std::shared_ptr<Manager> Manager::New(ManagerDeps deps) {
  if (!deps.steadyNow) deps.steadyNow = [] { return std::chrono::steady_clock::now(); };
  if (!deps.wallNow) deps.wallNow = [] { return std::chrono::system_clock::now(); };
  if (!deps.probe) deps.probe = std::make_shared<NullProbe>();
  bool monitor = deps.startMonitor;
  auto m = std::make_shared<Manager>(Token{}, std::move(deps));
  if (monitor) std::thread(poll, std::weak_ptr<Manager>(m)).detach();
  return m;
}

Manager::Manager(Token, ManagerDeps deps) : deps_(std::move(deps)) {}

Status Manager::Connect(const Options& o) {
  if (auto v = o.Validate(); !v) return v;
  if (o.Password.empty()) return fail("AD password is required");
  // Both go to openconnect's standard input as one line: "secret" and "123456" become
  // "secret123456\n". A line break inside either would end that line early, so it is refused.
  std::string input = o.Password + o.OTP;
  if (input.find_first_of("\r\n") != std::string::npos) {
    return fail("the password and the one-time code cannot contain line breaks");
  }
  // The program search runs before the lock, so Snapshot callers are not held up by file checks.
  auto path = deps_.locate();
  if (!path) return fail(path.error());

  std::unique_lock lock(mu);
  if (state == state::Connecting || state == state::Connected) {
    return fail("already connected \u2014 disconnect first");
  }
  ProcessSpec spec{*path, OpenconnectArgs(o, kInterfaceName), parentDir(*path), input + "\n"};

  // The lock stays held across the pipe and the start, so two connects arriving
  // together cannot both start a process: the second one finds "connecting".
  auto pipe = deps_.launcher->makeOutputPipe();
  if (!pipe) return fail(Error::wrap("creating output pipe: ", pipe.error()));
  auto started = deps_.launcher->start(spec, std::move(*pipe));
  if (!started) return fail(Error::wrap("starting openconnect: ", started.error()));

  // Every per-run field is reset here, and cmd now names the run that the scan, wait and tick
  // threads test against.
  state = state::Connecting;
  errMsg.clear();
  server = o.Server;
  user = o.Username;
  ip.clear();
  parsedIP.clear();
  haveSince = false;
  cmd = started->child;
  stopReq = false;
  havePrev = false;
  tput = {};
  latMs = 0;
  lock.unlock();

  // Both threads hold a shared pointer, so the manager outlives them even if every other owner
  // lets go.
  auto self = shared_from_this();
  std::thread([self, run = started->child, r = std::move(started->output)]() mutable {
    self->scan(std::move(run), std::move(r));
  }).detach();
  std::thread([self, run = started->child]() mutable { self->wait(std::move(run)); }).detach();
  return {};
}

void Manager::scan(std::shared_ptr<Child> run, std::unique_ptr<OutputReader> r) {
  scanLines(*r, [&](std::string_view line) {
    auto addr = findAddress(line);
    if (!addr) return;
    std::lock_guard lock(mu);
    // Only the current run may set parsedIP; output from a child that has been replaced is
    // ignored.
    if (cmd == run) parsedIP = *addr;
  });
}

void Manager::clearRun() {
  cmd.reset();
  ip.clear();
  parsedIP.clear();
  haveSince = false;
  havePrev = false;
  tput = {};
  latMs = 0;
}

// The end state depends on stopReq. A stop asked for by Disconnect ends as disconnected. Any other
// end is an error: a wait failure, a signal or nonzero code is described, and a clean zero exit
// reads as the server closing.
void Manager::wait(std::shared_ptr<Child> run) {
  auto result = run->wait();
  std::lock_guard lock(mu);
  // A child that is no longer current, for example after a newer connect, leaves the state alone.
  if (cmd != run) return;
  clearRun();
  if (stopReq) {
    state = state::Disconnected;
    errMsg.clear();
  } else {
    state = state::Error;
    if (!result) {
      errMsg = "openconnect exited: " + result.error().message();
    } else if (result->signaled || result->code != 0) {
      errMsg = "openconnect exited: " + describeExit(*result);
    } else {
      errMsg = "connection closed by the server";
    }
  }
  // Wakes waitIdle, whose condition is that no child is current.
  idle_.notify_all();
}

// This only marks the stop and signals the child; the state changes when wait sees the exit.
// terminate runs without the lock so that wait can take mu.
Status Manager::Disconnect() {
  std::unique_lock lock(mu);
  if (!cmd) return fail("not connected");
  stopReq = true;
  auto run = cmd;
  lock.unlock();
  return run->terminate();
}

vpn::Snapshot Manager::Snapshot() const {
  std::lock_guard lock(mu);
  vpn::Snapshot s;
  s.State = state;
  s.Server = server;
  s.Username = user;
  s.IP = ip;
  s.Error = errMsg;
  s.DownBps = tput.downBps;
  s.UpBps = tput.upBps;
  s.RxBytes = tput.rxBytes;
  s.TxBytes = tput.txBytes;
  s.LatencyMs = latMs;
  if (haveSince) {
    s.Since = std::chrono::floor<std::chrono::seconds>(sinceWall.time_since_epoch()).count();
    // The monotonic reading, so a change of the system clock leaves the uptime alone.
    s.Uptime = std::chrono::duration_cast<std::chrono::seconds>(deps_.steadyNow() - sinceMono).count();
  }
  return s;
}

bool Manager::HasOpenconnect() const { return deps_.locate().has_value(); }

// True once no child is current; false if the limit passes first.
bool Manager::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return idle_.wait_for(lock, limit, [&] { return !cmd; });
}

// The rates assume one sample a second: 1500 more bytes since the last sample gives 12000 bits per
// second. A wrap is handled by the unsigned subtraction: a previous 4294967000 and a new 200 give
// 496. The first sample after a reset only sets the baseline.
void Manager::updateThroughput(std::uint32_t in, std::uint32_t out) {
  if (havePrev) {
    // Unsigned 32-bit arithmetic: one wrap of a counter between samples still gives
    // the right difference.
    std::uint32_t dIn = in - prevIn;
    std::uint32_t dOut = out - prevOut;
    tput.downBps = static_cast<double>(dIn) * 8;
    tput.upBps = static_cast<double>(dOut) * 8;
    tput.rxBytes += dIn;
    tput.txBytes += dOut;
  }
  prevIn = in;
  prevOut = out;
  havePrev = true;
}

void Manager::tick() {
  State st;
  std::string srv, parsed;
  {
    std::lock_guard lock(mu);
    st = state;
    srv = server;
    parsed = parsedIP;
  }
  // Only a live run is probed.
  if (st != state::Connecting && st != state::Connected) return;

  // The slow work — adapters, counters, name resolution, the echo — runs unlocked.
  TunnelInfo info = deps_.probe->tunnelInfo(kInterfaceName);
  // The adapter's own address is preferred over the one read from the output; either one is enough
  // to count as connected.
  std::string addr = info.found ? info.ip : parsed;
  Counters counters;
  if (info.index != 0) counters = deps_.probe->ifCounters(info.index);
  // Latency is measured only once connected, and a result that is not positive keeps the last
  // value.
  double latency = st == state::Connected ? deps_.probe->pingHost(srv) : 0;

  std::lock_guard lock(mu);
  // The state is checked again because an exit or disconnect may have come while the probes ran
  // unlocked.
  if (state != state::Connecting && state != state::Connected) return;
  if (!addr.empty()) {
    if (state == state::Connecting) {
      // The uptime clocks start here, at the first address, not at the launch.
      state = state::Connected;
      haveSince = true;
      sinceWall = deps_.wallNow();
      sinceMono = deps_.steadyNow();
    }
    ip = addr;
  }
  if (counters.ok) updateThroughput(counters.in, counters.out);
  if (latency > 0) latMs = latency;
}

void Manager::poll(std::weak_ptr<Manager> weak) {
  // Once a second for as long as the manager lives; a tick that falls due while a slow
  // one runs is handled right after it, and any further ones are dropped.
  runTicker(steadyTickClock(), 1s, [&] {
    auto self = weak.lock();
    if (!self) return false;
    self->tick();
    return true;
  });
}

}  // namespace orva::vpn
