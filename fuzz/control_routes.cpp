// The service's control routes as a request→answer function, over an engine that takes
// what Options validation takes.
#include <fuzzer/FuzzedDataProvider.h>

#include "api_support.hpp"
#include "control/routes.hpp"

namespace {

using namespace orva;

struct Engine final : control::Engine {
  Status Connect(const vpn::Options& o) override {
    auto v = o.Validate();
    if (v) snap.Server = o.Server, snap.Username = o.Username, snap.State = vpn::state::Connecting;
    return v;
  }
  Status Disconnect() override {
    if (snap.State == vpn::state::Disconnected) return fail("not connected");
    snap = {};
    return {};
  }
  vpn::Snapshot Snapshot() override { return snap; }
  bool HasOpenconnect() override { return true; }
  vpn::Snapshot snap;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto engine = std::make_shared<Engine>();
  auto routes = control::controlRoutes(engine);
  // Two requests on one engine, so a connect can be followed by anything else.
  for (int i = 0; i < 2 && in.remaining_bytes() > 0; ++i) {
    auto body = in.ConsumeRandomLengthString(size);
    FuzzedDataProvider part(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto req = fuzz::requestFrom(part, {"/status", "/connect", "/disconnect", "/health"});
    auto resp = routes(req);
    fuzz::checkAnswer(resp);
    static const int kKnown[] = {200, 202, 400, 404, 405, 409};
    fuzz::check(std::find(std::begin(kKnown), std::end(kKnown), resp.status) != std::end(kKnown),
                "a status the control protocol does not have", std::to_string(resp.status));
  }
  return 0;
}
