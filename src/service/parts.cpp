// Kept apart from execute.cpp so that code using Execute with other parts does not pull
// in the real control channel.
#include "service/execute.hpp"

namespace orva::service {

Parts systemParts() {
  Parts p;
  p.newManager = [] { return vpn::Manager::New(); };
  p.listen = [](std::shared_ptr<vpn::Manager> mgr) { return control::Server::Listen(std::move(mgr)); };
  return p;
}

}  // namespace orva::service
