/*
 * Turns the control protocol into one Handler. controlRoutes captures a shared Engine in a lambda
 * that dispatches on the exact path, and each handler checks the method, calls the engine and
 * answers in JSON. ManagerEngine adapts a vpn::Manager to Engine by forwarding every call.
 * Successful connect and disconnect answers carry a snapshot taken after the operation returns.
 */
#include "control/routes.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_decode.hpp"
#include "http/json_reply.hpp"

namespace orva::control {
namespace {

class ManagerEngine final : public Engine {
 public:
  explicit ManagerEngine(std::shared_ptr<vpn::Manager> mgr) : mgr_(std::move(mgr)) {}
  Status Connect(const vpn::Options& o) override { return mgr_->Connect(o); }
  Status Disconnect() override { return mgr_->Disconnect(); }
  vpn::Snapshot Snapshot() override { return mgr_->Snapshot(); }
  bool HasOpenconnect() override { return mgr_->HasOpenconnect(); }

 private:
  std::shared_ptr<vpn::Manager> mgr_;
};

http::Response snapshotReply(int status, Engine& engine) {
  return http::writeJSON(status, vpn::toJSON(engine.Snapshot()));
}

http::Response handleStatus(Engine& engine, const http::Request&) { return snapshotReply(200, engine); }

http::Response handleConnect(Engine& engine, const http::Request& req) {
  if (req.method != "POST") return http::writeErr(405, "POST required");
  // The body is cut, not rejected, at kMaxConnectBody; a body whose options run past the cut fails
  // to decode and gets 400.
  const std::string_view body = std::string_view(req.body).substr(0, std::min(req.body.size(), kMaxConnectBody));
  vpn::Options o;
  if (!json::decodeOptions(body, o)) return http::writeErr(400, "invalid request body");
  // The body decoded, so a 400 here carries the engine's own refusal message.
  if (auto st = engine.Connect(o); !st) return http::writeErr(400, st.error().message());
  return snapshotReply(202, engine);
}

http::Response handleDisconnect(Engine& engine, const http::Request& req) {
  if (req.method != "POST") return http::writeErr(405, "POST required");
  // A refused disconnect answers 409 with the engine's message; nothing in the request is decoded.
  if (auto st = engine.Disconnect(); !st) return http::writeErr(409, st.error().message());
  return snapshotReply(200, engine);
}

http::Response handleHealth(Engine& engine, const http::Request&) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["openconnect"] = engine.HasOpenconnect();
  return http::writeJSON(200, body);
}

}  // namespace

std::shared_ptr<Engine> engineFor(std::shared_ptr<vpn::Manager> mgr) {
  return std::make_shared<ManagerEngine>(std::move(mgr));
}

http::Handler controlRoutes(std::shared_ptr<Engine> engine) {
  // path() drops the query, so "/status?x=1" still reaches handleStatus, while "/status/" falls
  // through to 404.
  return [engine = std::move(engine)](const http::Request& req) -> http::Response {
    const std::string_view path = req.path();
    if (path == "/status") return handleStatus(*engine, req);
    if (path == "/connect") return handleConnect(*engine, req);
    if (path == "/disconnect") return handleDisconnect(*engine, req);
    if (path == "/health") return handleHealth(*engine, req);
    return http::notFound();
  };
}

}  // namespace orva::control
