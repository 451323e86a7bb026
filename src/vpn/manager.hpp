// The service's single owner of the tunnel: runs at most one openconnect at a time,
// keeps the connection state and readouts, and samples the tunnel once a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "vpn/netprobe.hpp"
#include "vpn/options.hpp"
#include "vpn/process.hpp"
#include "vpn/snapshot.hpp"

namespace orva::vpn {

struct ManagerDeps {
  std::function<Result<std::string>()> locate;  // finds openconnect
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<NetProbe> probe;
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
  std::function<std::chrono::system_clock::time_point()> wallNow;
  bool startMonitor = true;  // tests drive tick() themselves
};

// The platform's real facilities.
ManagerDeps systemDeps();

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // A manager in "disconnected" whose monitor runs for as long as the manager lives.
  static std::shared_ptr<Manager> New();
  static std::shared_ptr<Manager> New(ManagerDeps deps);

  Status Connect(const Options& o);
  Status Disconnect();
  vpn::Snapshot Snapshot() const;
  bool HasOpenconnect() const;

  // One monitor tick; the monitor task calls it once a second.
  void tick();

  // Waits until no run is active, at most `limit`; true when none is.
  bool waitIdle(std::chrono::milliseconds limit);

  // Manager is created through New only (it hands itself to its tasks).
  struct Token {};
  Manager(Token, ManagerDeps deps);

 private:
  struct Throughput {
    double downBps = 0;
    double upBps = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
  };

  void scan(std::shared_ptr<Child> run, std::unique_ptr<OutputReader> r);
  void wait(std::shared_ptr<Child> run);
  void updateThroughput(std::uint32_t in, std::uint32_t out);  // lock held
  void clearRun();  // lock held
  static void poll(std::weak_ptr<Manager> self);

  ManagerDeps deps_;

  mutable std::mutex mu;
  std::condition_variable idle_;  // signalled when a run is cleared
  State state = state::Disconnected;
  std::string errMsg;
  std::string server;
  std::string user;
  std::string ip;
  std::string parsedIP;
  bool haveSince = false;
  std::chrono::system_clock::time_point sinceWall;
  std::chrono::steady_clock::time_point sinceMono;
  std::shared_ptr<Child> cmd;
  bool stopReq = false;
  std::uint32_t prevIn = 0;
  std::uint32_t prevOut = 0;
  bool havePrev = false;
  Throughput tput;
  double latMs = 0;
};

}  // namespace orva::vpn
