// The four operations through which the desktop client reaches the tunnel service.
#pragma once

#include "common/error.hpp"
#include "vpn/options.hpp"
#include "vpn/snapshot.hpp"

namespace orva::control {

struct HealthInfo {
  bool serviceUp = false;  // the service answered
  bool openconnect = false;  // and it found openconnect
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status Connect(const vpn::Options& o) = 0;
  virtual Status Disconnect() = 0;
  virtual HealthInfo Health() = 0;
  virtual Result<vpn::Snapshot> Snapshot() = 0;
};

}  // namespace orva::control
