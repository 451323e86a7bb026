/*
 * Builds an ordered JSON object from a Snapshot, writing every field, including zero and empty
 * ones, in the struct's own order.
 */
#include "vpn/snapshot.hpp"

namespace orva::vpn {

nlohmann::ordered_json toJSON(const Snapshot& s) {
  nlohmann::ordered_json j;
  j["state"] = s.State;
  j["server"] = s.Server;
  j["username"] = s.Username;
  j["ip"] = s.IP;
  j["error"] = s.Error;
  j["since"] = s.Since;
  j["uptime"] = s.Uptime;
  j["downBps"] = s.DownBps;
  j["upBps"] = s.UpBps;
  j["rxBytes"] = s.RxBytes;
  j["txBytes"] = s.TxBytes;
  j["latencyMs"] = s.LatencyMs;
  return j;
}

}  // namespace orva::vpn
