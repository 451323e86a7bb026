// The life of the tunnel service as a plain sequence: create the manager, open the
// control channel, serve it, and stop in order on request. The platform layers only
// carry requests in and status reports out (service_win.cpp, service_linux.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "control/server.hpp"
#include "vpn/manager.hpp"

namespace orva::service {

// The status values of the Windows service control manager, used as they are.
enum class State : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

// Control codes acted on; any other code is passed on and ignored.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

struct StatusReport {
  State state = State::Stopped;
  std::uint32_t accepts = 0;
  std::uint32_t exitCode = 0;  // Win32 exit code carried by this report
  bool operator==(const StatusReport&) const = default;
};

struct Request {
  std::uint32_t control = 0;
  StatusReport current;  // the status last reported when the request arrived
};

struct ExitCode {
  bool serviceSpecific = false;
  std::uint32_t code = 0;
  bool operator==(const ExitCode&) const = default;
};

// Where the service's two parts come from; tests put stand-ins here.
struct Parts {
  std::function<std::shared_ptr<vpn::Manager>()> newManager;
  std::function<Result<std::unique_ptr<control::Server>>(std::shared_ptr<vpn::Manager>)> listen;
};

// vpn::Manager::New and control::Server::Listen.
Parts systemParts();

// Blocks for the next request; nullopt when no more will come.
using RequestSource = std::function<std::optional<Request>()>;
using StatusSink = std::function<void(const StatusReport&)>;

// The service under a service control manager. Emits, in order:
//   start pending; running (stop, shutdown); [running again per interrogate]; stop pending
// or, when the channel cannot be opened:
//   start pending; stopped (exit code 0)   and returns exit code 1.
// The caller reports the final stopped state with the returned code.
ExitCode Execute(const Parts& parts, const RequestSource& next, const StatusSink& report);

// Console mode: serves on the calling thread until serving fails, then closes the
// channel and returns why serving ended. A Listen error is returned at once.
Status Console(const Parts& parts);

// Waits until the service should stop, or until wake() is called.
class StopWaiter {
 public:
  virtual ~StopWaiter() = default;
  // Returns true when a stop was asked for, false when woken.
  virtual bool wait() = 0;
  // Ends a wait() in progress or the next one; safe from any thread.
  virtual void wake() = 0;
};

// The foreground service: serves on a thread of its own until a stop is asked for, then
// disconnects the tunnel, gives the run up to `settle` to end, closes the channel and
// returns success. When serving ends by itself first, its error is returned.
Status Foreground(const Parts& parts, StopWaiter& stop, std::chrono::milliseconds settle);

}  // namespace orva::service
