// The tunnel's state and readouts, as both HTTP protocols carry them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orva::vpn {

// Kept as the wire text itself: the value is what the protocols carry.
namespace state {
inline constexpr const char* Disconnected = "disconnected";
inline constexpr const char* Connecting = "connecting";
inline constexpr const char* Connected = "connected";
inline constexpr const char* Error = "error";
}  // namespace state
using State = std::string;

struct Snapshot {
  std::string State = state::Disconnected;  // a State value
  std::string Server;
  std::string Username;
  std::string IP;
  std::string Error;
  std::int64_t Since = 0;
  std::int64_t Uptime = 0;
  double DownBps = 0;
  double UpBps = 0;
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
  double LatencyMs = 0;
};

// Every key, always, in the record's order.
nlohmann::ordered_json toJSON(const Snapshot& s);

}  // namespace orva::vpn
