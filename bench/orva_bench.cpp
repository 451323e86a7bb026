// orva-bench: the figures of the README's benchmark table. scripts/bench.sh prepares a
// private mount and network namespace, starts the service and `orva-vpn-gui --serve`
// there, and then runs
//
//   orva-bench run --ui=127.0.0.1:PORT --token=T [--key=value ...]
//
// which measures and prints the table in Markdown. `orva-bench bare-server` is the
// baseline it starts for itself: the product's own HTTP server on loopback answering
// every request with a status-sized JSON record, with nothing behind it; it prints its
// address and ends when its standard input closes.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_decode.hpp"
#include "control/client.hpp"
#include "http/json_reply.hpp"
#include "http/server.hpp"
#include "http/transports.hpp"
#include "vpn/snapshot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "orva-bench: %s\n", why.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- the baseline server

int bareServer() {
  // The same record the UI server sends for a disconnected tunnel, so both answers
  // carry the same number of bytes.
  auto answer = orva::http::writeJSON(200, orva::vpn::toJSON(orva::vpn::Snapshot{}));
  answer.set("Cache-Control", "no-store");
  answer.set("Referrer-Policy", "no-referrer");
  auto ln = orva::http::listenLoopback();
  if (!ln) die(ln.error().message());
  std::string address = (*ln)->address();
  auto srv = std::make_shared<orva::http::Server>(std::move(*ln), [answer](const orva::http::Request&) {
    return answer;
  });
  std::thread([srv] { (void)srv->serve(); }).detach();
  std::printf("%s\n", address.c_str());
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  std::_Exit(0);
}

struct Child {
  pid_t pid = -1;
  int toChild = -1;
};

// This program again as "bare-server"; returns its address.
std::string startBareServer(Child& child) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    char self[] = "/proc/self/exe";
    char role[] = "bare-server";
    char* argv[] = {self, role, nullptr};
    ::execv(self, argv);
    std::_Exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child = {pid, in[1]};
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) die("the baseline server printed no address");
  return line;
}

void stopChild(Child& child) {
  if (child.toChild >= 0) ::close(child.toChild);
  if (child.pid > 0) ::waitpid(child.pid, nullptr, 0);
  child = {};
}

// ---------------------------------------------------------------- requests and figures

struct Target {
  std::string hostPort;
  std::string token;  // empty: no Authorization header
};

std::unique_ptr<orva::http::Client> clientFor(const Target& t) {
  orva::http::ClientOptions opts;
  opts.timeout = 10s;
  opts.maxIdle = 1;
  opts.base = "http://" + t.hostPort;
  return orva::http::loopbackClient(t.hostPort, opts);
}

orva::http::Request statusRequest(const Target& t) {
  orva::http::Request req{"GET", "/api/status", {}, ""};
  if (!t.token.empty()) req.headers.push_back({"Authorization", "Bearer " + t.token});
  return req;
}

// One request; its round trip in microseconds and the body.
double timedGet(orva::http::Client& c, const orva::http::Request& req, std::string* body = nullptr) {
  auto t0 = Clock::now();
  auto r = c.roundTrip(req);
  auto t1 = Clock::now();
  if (!r) die(r.error().message());
  if (r->status != 200) die("status request answered " + std::to_string(r->status) + ": " + r->body);
  if (body) *body = std::move(r->body);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

struct Spread {
  double p50 = 0, p99 = 0;
  std::size_t n = 0;
};

Spread spreadOf(const std::vector<double>& v) { return {percentile(v, 50), percentile(v, 99), v.size()}; }

// Sequential: the two targets alternate request by request, so a burst of load from
// elsewhere on the machine falls on both alike.
std::pair<Spread, Spread> sequential(const Target& chain, const Target& bare, int count) {
  auto c1 = clientFor(chain), c2 = clientFor(bare);
  auto r1 = statusRequest(chain), r2 = statusRequest(bare);
  for (int i = 0; i < 50; ++i) {  // warm-up: connections opened, caches filled
    timedGet(*c1, r1);
    timedGet(*c2, r2);
  }
  std::vector<double> a, b;
  a.reserve(static_cast<std::size_t>(count));
  b.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    a.push_back(timedGet(*c1, r1));
    b.push_back(timedGet(*c2, r2));
  }
  return {spreadOf(a), spreadOf(b)};
}

// `pollers` threads, each with a connection of its own, each sending `each` requests
// back to back.
std::vector<double> concurrentRound(const Target& t, int pollers, int each) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(pollers));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int p = 0; p < pollers; ++p) {
    threads.emplace_back([&, p] {
      auto c = clientFor(t);
      auto req = statusRequest(t);
      timedGet(*c, req);  // the connection is open before the clock starts
      ++ready;
      while (!go) std::this_thread::yield();
      auto& out = per[static_cast<std::size_t>(p)];
      for (int i = 0; i < each; ++i) out.push_back(timedGet(*c, req));
    });
  }
  while (ready < pollers) std::this_thread::sleep_for(1ms);
  go = true;
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// Rounds alternate between the targets, for the same reason as above.
std::pair<Spread, Spread> concurrent(const Target& chain, const Target& bare, int pollers, int each, int rounds) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    auto x = concurrentRound(chain, pollers, each);
    a.insert(a.end(), x.begin(), x.end());
    auto y = concurrentRound(bare, pollers, each);
    b.insert(b.end(), y.begin(), y.end());
  }
  return {spreadOf(a), spreadOf(b)};
}

// ---------------------------------------------------------------- processes at rest

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One "Name:   1234 kB" line of /proc/PID/status, in kB.
double statusKb(pid_t pid, const std::string& name) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1);
  }
  die("no " + name + " for process " + std::to_string(pid));
}

// User plus system time of the whole process (all threads, living and ended), in
// seconds, from /proc/PID/stat (clock ticks).
double cpuTicksSeconds(pid_t pid) {
  auto s = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = s.rfind(')');
  if (close == std::string::npos) die("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(s.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (in >> field) f.push_back(field);
  // After "(comm)": state is field 3, utime 14 and stime 15 (1-based over the whole line).
  if (f.size() < 13) die("short /proc/PID/stat");
  double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same in nanoseconds, from each thread's schedstat; the thread ids come along so a
// thread that ended in between can be noticed (its time is then lost to this reading).
std::map<std::string, double> threadCpu(pid_t pid) {
  std::map<std::string, double> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(readFile(dir + "/" + e->d_name + "/schedstat"));
    double ns = 0;
    if (in >> ns) out[e->d_name] = ns / 1e9;
  }
  ::closedir(d);
  return out;
}

struct Rest {
  double rssKb = 0;
  double anonKb = 0;  // the private part: heap, stacks, data; the rest is mapped files
  double cpuPerMinute = 0;  // seconds of CPU per minute of wall time
};

// Samples the processes over `span`: CPU from the precise per-thread times when every
// thread lived through the span, otherwise from the ticks of /proc/PID/stat.
std::vector<Rest> atRest(const std::vector<pid_t>& pids, std::chrono::seconds span) {
  std::vector<std::map<std::string, double>> t0;
  std::vector<double> k0;
  for (auto p : pids) {
    t0.push_back(threadCpu(p));
    k0.push_back(cpuTicksSeconds(p));
  }
  auto w0 = Clock::now();
  std::this_thread::sleep_for(span);
  auto wall = std::chrono::duration<double>(Clock::now() - w0).count();
  std::vector<Rest> out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    auto t1 = threadCpu(pids[i]);
    double used = 0;
    bool allLived = !t0[i].empty();
    for (const auto& [tid, s] : t0[i]) {
      auto it = t1.find(tid);
      if (it == t1.end()) allLived = false;
      else used += it->second - s;
    }
    for (const auto& [tid, s] : t1) {
      if (!t0[i].contains(tid)) used += s;  // a thread that started in between
    }
    if (!allLived) used = cpuTicksSeconds(pids[i]) - k0[i];
    out.push_back({statusKb(pids[i], "VmRSS"), statusKb(pids[i], "RssAnon"), used / wall * 60.0});
  }
  return out;
}

// The page polls /api/status once a second while it is open; this does the same.
class PagePoller {
 public:
  explicit PagePoller(Target t) : t_(std::move(t)) {
    th_ = std::thread([this] {
      auto c = clientFor(t_);
      auto req = statusRequest(t_);
      auto next = Clock::now();
      while (!stop_) {
        (void)c->roundTrip(req);
        next += 1s;
        while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~PagePoller() {
    stop_ = true;
    th_.join();
  }

 private:
  Target t_;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

// ---------------------------------------------------------------- address line to "connected"

std::string stateOf(const std::string& body) {
  orva::vpn::Snapshot s;
  if (auto d = orva::json::decodeSnapshot(body, s); !d) die("undecodable status: " + body);
  return s.State;
}

void writeScript(const std::string& path, const std::string& address, const std::string& mark) {
  std::ofstream f(path + ".tmp");
  f << "out POST https://gateway/\n"
    << "out Connected to gateway:443\n"
    << "out Configured as " << address << ", with SSL connected and DTLS in progress\n"
    << "mark " << mark << "\n"
    << "hang\n";
  f.close();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

void waitState(orva::http::Client& c, const orva::http::Request& req, const std::string& want, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  std::string body;
  for (;;) {
    timedGet(c, req, &body);
    if (stateOf(body) == want) return;
    if (Clock::now() > end) die("the API did not reach \"" + want + "\": " + body);
    std::this_thread::sleep_for(5ms);
  }
}

// Each run: connect through the control channel, wait (inotify) for the stand-in to
// create its mark right after printing the address line, then ask the API as fast as it
// answers until it says "connected". Milliseconds from the mark to that answer. The last
// run is left connected.
std::vector<double> addressToConnected(orva::control::Client& control, const Target& ui, const std::string& script,
                                       const std::string& markDir, const orva::vpn::Options& o,
                                       const std::string& address, int runs) {
  auto c = clientFor(ui);
  auto req = statusRequest(ui);
  std::vector<double> out;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 999);
  for (int i = 0; i < runs; ++i) {
    if (i > 0) {
      if (auto d = control.Disconnect(); !d) die("disconnect: " + d.error().message());
      waitState(*c, req, orva::vpn::state::Disconnected, 10s);
    }
    // A connect made at a fixed time after the last one would meet the service's
    // once-a-second tick at the same phase every run; a random pause spreads them out.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    std::string mark = markDir + "/mark-" + std::to_string(i);
    writeScript(script, address, mark);
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, markDir.c_str(), IN_CREATE) < 0) die("inotify failed");
    if (auto r = control.Connect(o); !r) die("connect: " + r.error().message());
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) != 1) die("the stand-in never printed its address line");
    auto marked = Clock::now();
    ::close(fd);
    std::string body;
    for (;;) {
      timedGet(*c, req, &body);
      auto st = stateOf(body);
      if (st == orva::vpn::state::Connected) break;
      if (st != orva::vpn::state::Connecting) die("the tunnel ended in \"" + st + "\": " + body);
      if (Clock::now() - marked > 10s) die("not connected 10 s after the address line");
    }
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - marked).count());
  }
  return out;
}

// ---------------------------------------------------------------- the table

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string ms(double us) { return fixed(us / 1000.0, us < 10000 ? 2 : 1) + " ms"; }
std::string mib(double kb) { return fixed(kb / 1024.0, 1) + " MiB"; }

struct Row {
  std::string what, figure, target;
  bool met;
};

class Table {
 public:
  void add(std::string what, std::string figure, std::string target, bool met) {
    rows_.push_back({std::move(what), std::move(figure), std::move(target), met});
  }
  void note(std::string what, std::string figure) { rows_.push_back({std::move(what), std::move(figure), "", true}); }
  void print() const {
    std::printf("| Measure | Figure | Target | Met |\n|---|---|---|---|\n");
    for (const auto& r : rows_) {
      std::printf("| %s | %s | %s | %s |\n", r.what.c_str(), r.figure.c_str(), r.target.empty() ? "\u2014" : r.target.c_str(),
                  r.target.empty() ? "\u2014" : (r.met ? "met" : "**not met**"));
    }
  }

 private:
  std::vector<Row> rows_;
};

using Args = std::map<std::string, std::string>;

std::string arg(const Args& a, const std::string& key, const std::string& fallback = "") {
  auto it = a.find(key);
  if (it != a.end()) return it->second;
  if (fallback.empty()) die("missing --" + key);
  return fallback;
}

int intArg(const Args& a, const std::string& key, int fallback) { return std::stoi(arg(a, key, std::to_string(fallback))); }

void progress(const std::string& text) {
  std::fprintf(stderr, "orva-bench: %s\n", text.c_str());
  std::fflush(stderr);
}

void latencyRows(Table& t, const std::string& mode, const Spread& chain, const Spread& bare, double p50Target,
                 double p99Target, double ratio50Target, double ratio99Target) {
  t.add("(a) status through the whole chain, " + mode + ": p50 / p99",
        ms(chain.p50) + " / " + ms(chain.p99) + " (" + std::to_string(chain.n) + " requests)",
        "\u2264 " + ms(p50Target) + " / \u2264 " + ms(p99Target), chain.p50 <= p50Target && chain.p99 <= p99Target);
  t.note("(a) bare loopback HTTP round trip (same HTTP code, fixed answer), " + mode + ": p50 / p99",
         ms(bare.p50) + " / " + ms(bare.p99) + " (" + std::to_string(bare.n) + " requests)");
  double r50 = chain.p50 / bare.p50, r99 = chain.p99 / bare.p99;
  t.add("(a) chain \u00f7 bare, " + mode + ": p50 / p99", fixed(r50, 1) + "\u00d7 / " + fixed(r99, 1) + "\u00d7",
        "\u2264 " + fixed(ratio50Target, 0) + "\u00d7 / \u2264 " + fixed(ratio99Target, 0) + "\u00d7",
        r50 <= ratio50Target && r99 <= ratio99Target);
}

void restRows(Table& t, const std::string& when, const Rest& service, const Rest& gui, double serviceCpuTarget,
              double guiCpuTarget) {
  constexpr double kServiceRss = 8 * 1024, kGuiRss = 12 * 1024;
  t.add("(b) service, " + when + ": RSS (of it private) / CPU",
        mib(service.rssKb) + " (" + mib(service.anonKb) + ") / " + fixed(service.cpuPerMinute, 3) + " s/min",
        "\u2264 " + mib(kServiceRss) + " / \u2264 " + fixed(serviceCpuTarget, 2) + " s/min",
        service.rssKb <= kServiceRss && service.cpuPerMinute <= serviceCpuTarget);
  t.add("(b) desktop client (`--serve`, page polling 1/s), " + when + ": RSS (of it private) / CPU",
        mib(gui.rssKb) + " (" + mib(gui.anonKb) + ") / " + fixed(gui.cpuPerMinute, 3) + " s/min",
        "\u2264 " + mib(kGuiRss) + " / \u2264 " + fixed(guiCpuTarget, 2) + " s/min",
        gui.rssKb <= kGuiRss && gui.cpuPerMinute <= guiCpuTarget);
}

void sizeRow(Table& t, const std::string& platform, const std::string& bytes) {
  constexpr double kTarget = 2.0 * 1024 * 1024;
  if (bytes.empty()) {
    t.note("(c) stripped `orva-vpn-gui`, " + platform, "not built");
    return;
  }
  double b = std::atof(bytes.c_str());
  t.add("(c) stripped `orva-vpn-gui`, " + platform, fixed(b / 1024 / 1024, 2) + " MiB (" + bytes + " bytes)",
        "\u2264 2.00 MiB", b <= kTarget);
}

int run(const Args& a) {
  Target ui{arg(a, "ui"), arg(a, "token")};
  std::string socket = arg(a, "socket", "/run/orva-vpn.sock");
  pid_t servicePid = std::stoi(arg(a, "service-pid"));
  pid_t guiPid = std::stoi(arg(a, "gui-pid"));
  std::string script = arg(a, "script");
  std::string markDir = arg(a, "mark-dir");
  std::string gateway = arg(a, "gateway");
  std::string tunnelAddress = arg(a, "tunnel-address");
  int seqCount = intArg(a, "sequential", 2000);
  int pollers = intArg(a, "pollers", 32);
  int each = intArg(a, "each", 25);
  int rounds = intArg(a, "rounds", 4);
  auto restSpan = std::chrono::seconds(intArg(a, "rest-seconds", 30));
  int connects = intArg(a, "connects", 16);

  Table table;
  Child bareChild;
  Target bare{startBareServer(bareChild), ""};

  progress("sequential status requests");
  auto [seqChain, seqBare] = sequential(ui, bare, seqCount);
  progress("concurrent status requests");
  auto [conChain, conBare] = concurrent(ui, bare, pollers, each, rounds);
  stopChild(bareChild);
  latencyRows(table, "sequential", seqChain, seqBare, 1000, 3000, 3, 4);
  latencyRows(table, std::to_string(pollers) + " concurrent pollers", conChain, conBare, 10000, 30000, 3, 4);

  progress("at rest, disconnected (" + std::to_string(restSpan.count()) + " s)");
  std::vector<Rest> down;
  {
    PagePoller page(ui);
    std::this_thread::sleep_for(2s);
    down = atRest({servicePid, guiPid}, restSpan);
  }

  progress("address line to \"connected\" (" + std::to_string(connects) + " connects)");
  auto control = orva::control::NewClientAt(socket);
  orva::vpn::Options o{gateway, "bench", "bench-password", "", ""};
  auto toConnected = addressToConnected(*control, ui, script, markDir, o, tunnelAddress, connects);

  progress("at rest, connected (" + std::to_string(restSpan.count()) + " s)");
  std::vector<Rest> up;
  std::string upBody;
  {
    PagePoller page(ui);
    std::this_thread::sleep_for(3s);  // the first echoes and counter readings are in
    up = atRest({servicePid, guiPid}, restSpan);
    auto c = clientFor(ui);
    timedGet(*c, statusRequest(ui), &upBody);
  }
  (void)control->Disconnect();
  if (stateOf(upBody) != orva::vpn::state::Connected) die("the tunnel fell during the connected rest: " + upBody);
  progress("connected status during the rest: " + upBody);

  restRows(table, "disconnected", down[0], down[1], 0.05, 0.10);
  restRows(table, "connected", up[0], up[1], 0.10, 0.10);
  sizeRow(table, "Linux x86-64", a.contains("size-linux") ? a.at("size-linux") : "");
  sizeRow(table, "Windows x64", a.contains("size-windows") ? a.at("size-windows") : "");

  std::vector<double> d = toConnected;
  double best = *std::min_element(d.begin(), d.end()), worst = *std::max_element(d.begin(), d.end());
  double median = percentile(d, 50);
  table.add("(d) openconnect's address line \u2192 \"connected\" in the API: min / p50 / max",
            fixed(best, 0) + " / " + fixed(median, 0) + " / " + fixed(worst, 0) + " ms (" + std::to_string(d.size()) +
                " connects)",
            // The state moves to "connected" only on the monitor's once-a-second tick.
            "\u2264 1000 ms (max): one monitor tick", worst <= 1000);
  table.print();
  std::printf(
      "\nHow: (a) one HTTP/1.1 keep-alive connection per poller to `GET /api/status` of `orva-vpn-gui --serve`, "
      "which asks the service over its Unix socket; the baseline is the same HTTP server code answering a fixed "
      "record of the same size from a process of its own; the two alternate request by request (sequential) or "
      "round by round (concurrent). (b) VmRSS and RssAnon from /proc/PID/status; CPU from the threads' "
      "schedstat over %lld s while a poller asks for the status once a second as the open page does; connected "
      "means through the openconnect stand-in with a real tun device whose far end answers the echo. "
      "(d) the stand-in creates a file right after printing \"Configured as ...\"; from then the API is asked "
      "back to back; each connect follows a random pause, so the runs meet the service's once-a-second monitor "
      "tick at random phases.\n",
      static_cast<long long>(restSpan.count()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::string(argv[1]) == "bare-server") return bareServer();
  if (argc < 2 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: orva-bench run --ui=HOST:PORT --token=T ... | orva-bench bare-server\n");
    return 2;
  }
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (!s.starts_with("--") || s.find('=') == std::string::npos) die("bad argument: " + s);
    auto eq = s.find('=');
    a[s.substr(2, eq - 2)] = s.substr(eq + 1);
  }
  return run(a);
}
