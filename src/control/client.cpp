/*
 * Implements the control client over the channel's HTTP transport. Each operation sends one
 * request, turns a transport failure into a "VPN service unreachable" error, and turns any status
 * of 400 or above into an error taken from the reply's "error" member.
 */
#include "control/client.hpp"

#include "common/json_decode.hpp"
#include "control/channel.hpp"

namespace orva::control {

std::unique_ptr<Client> NewClient() { return NewClientAt(defaultChannel()); }

std::unique_ptr<Client> NewClientAt(const std::string& address) {
  return std::make_unique<Client>(channelClient(address));
}

Result<http::Response> Client::send(http::Request req) {
  auto r = http_->roundTrip(req);
  if (!r) return fail(Error::wrap("VPN service unreachable: ", r.error()));
  return r;
}

Status Client::errorOf(const http::Response& r) {
  std::string message;
  (void)json::decodeInto(r.body, {json::Field("error", &message)});
  if (message.empty()) message = std::to_string(r.status) + " " + std::string(http::reasonPhrase(r.status));
  return fail(message);
}

Status Client::Connect(const vpn::Options& o) {
  http::Request req{"POST", "/connect", {{"Content-Type", "application/json"}}, vpn::toJSON(o).dump() + "\n"};
  auto r = send(std::move(req));
  if (!r) return fail(r.error());
  if (r->status >= 400) return errorOf(*r);
  return {};
}

Status Client::Disconnect() {
  auto r = send({"POST", "/disconnect", {{"Content-Type", "application/json"}}, ""});
  if (!r) return fail(r.error());
  if (r->status >= 400) return errorOf(*r);
  return {};
}

HealthInfo Client::Health() {
  auto r = send({"GET", "/health", {}, ""});
  // Health never reports an error: an unreachable service, an error status or an undecodable body
  // all give serviceUp false.
  if (!r || r->status >= 400) return {};
  bool openconnect = false;
  if (!json::decodeInto(r->body, {json::Field("openconnect", &openconnect)})) return {};
  return {true, openconnect};
}

Result<vpn::Snapshot> Client::Snapshot() {
  auto r = send({"GET", "/status", {}, ""});
  if (!r) return fail(r.error());
  if (r->status >= 400) return fail(errorOf(*r).error());
  vpn::Snapshot s;
  // A body that does not decode as a snapshot fails the call instead of returning a partly filled
  // record.
  if (auto d = json::decodeSnapshot(r->body, s); !d) return fail(d.error());
  return s;
}

}  // namespace orva::control
