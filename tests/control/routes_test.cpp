/*
 * Calls the handler from controlRoutes directly, with no transport, against a strict mock engine,
 * so any engine call a test did not expect fails it. Each test builds a Request, calls the
 * handler, and checks the status, Content-Type and exact body text. Parameterised suites cover the
 * method rules per path, bad and good /connect bodies, and near-miss paths. InSequence pins
 * Connect or Disconnect before the Snapshot that forms the reply. The last test swaps the mock for
 * engineFor over a real manager, checking that its refusals pass through unchanged.
 */
#include "control/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/json_reply.hpp"
#include "vpn/manager.hpp"

namespace orva::control {
namespace {

using testing::_;
using testing::Field;
using testing::InSequence;
using testing::Return;
using testing::StrictMock;

const std::string kJSONType = "application/json; charset=utf-8";

// Stands in for the engine. The fixture wraps it in StrictMock, so only calls a test declares are
// allowed.
class MockEngine : public Engine {
 public:
  MOCK_METHOD(Status, Connect, (const vpn::Options& o), (override));
  MOCK_METHOD(Status, Disconnect, (), (override));
  MOCK_METHOD(vpn::Snapshot, Snapshot, (), (override));
  MOCK_METHOD(bool, HasOpenconnect, (), (override));
};

// Every field gets a distinct value so kConnectedBody checks each key's name, order and number
// form. For example, 1500.5 stays fractional and 0 is written with no decimal point.
vpn::Snapshot connectedSnapshot() {
  vpn::Snapshot s;
  s.State = vpn::state::Connected;
  s.Server = "vpn.example.com";
  s.Username = "mrossi";
  s.IP = "10.8.0.2";
  s.Since = 1700000000;
  s.Uptime = 61;
  s.DownBps = 1500.5;
  s.UpBps = 0;
  s.RxBytes = 123456;
  s.TxBytes = 7890;
  s.LatencyMs = 12.5;
  return s;
}

// The exact wire text of connectedSnapshot(): every key, in order, then a line feed.
const std::string kConnectedBody =
    R"({"state":"connected","server":"vpn.example.com","username":"mrossi","ip":"10.8.0.2",)"
    R"("error":"","since":1700000000,"uptime":61,"downBps":1500.5,"upBps":0,"rxBytes":123456,)"
    R"("txBytes":7890,"latencyMs":12.5})"
    "\n";

// Only the state and server are set. The rest stay default, so this reply cannot be confused with
// connectedSnapshot's.
vpn::Snapshot connectingSnapshot() {
  vpn::Snapshot s;
  s.State = vpn::state::Connecting;
  s.Server = "vpn.example.com";
  return s;
}

// Gives the expected reply text: the snapshot's JSON plus the line feed that ends every JSON reply
// here.
std::string bodyOf(const vpn::Snapshot& s) { return http::encodeJSON(vpn::toJSON(s)) + "\n"; }

// msg is pasted without escaping, so this suits only messages with no quotes or backslashes. The
// quote test spells its expected body out instead.
std::string errBody(const std::string& msg) { return R"({"error":")" + msg + "\"}\n"; }

// Headers stay empty. These routes are called without any.
http::Request request(std::string method, std::string target, std::string body = "") {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  return r;
}

// value_or("") turns a missing Content-Type into an empty string, which then fails the comparison
// instead of throwing.
void expectJSON(const http::Response& r, int status, const std::string& body) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.header("Content-Type").value_or(""), kJSONType);
  EXPECT_EQ(r.body, body);
}

class RoutesTest : public testing::Test {
 protected:
  // The handler holds the engine from construction, so expectations set later in a test body apply
  // to the calls it makes.
  std::shared_ptr<StrictMock<MockEngine>> engine = std::make_shared<StrictMock<MockEngine>>();
  http::Handler handle = controlRoutes(engine);
};

// --- /status and /health answer every method ----------------------------------------------

class AnyMethod : public RoutesTest, public testing::WithParamInterface<std::string> {};

TEST_P(AnyMethod, StatusAnswersTheSnapshot) {
  EXPECT_CALL(*engine, Snapshot()).WillOnce(Return(connectedSnapshot()));
  // The body "ignored" has no effect: every listed method gets the snapshot.
  expectJSON(handle(request(GetParam(), "/status", "ignored")), 200, kConnectedBody);
}

TEST_P(AnyMethod, HealthAnswersWhetherOpenconnectIsThere) {
  // The two calls answer true, then false. This shows the reply is computed per request, not
  // cached.
  EXPECT_CALL(*engine, HasOpenconnect()).WillOnce(Return(true)).WillOnce(Return(false));
  expectJSON(handle(request(GetParam(), "/health")), 200, "{\"openconnect\":true}\n");
  expectJSON(handle(request(GetParam(), "/health")), 200, "{\"openconnect\":false}\n");
}

// The list includes HEAD and OPTIONS, since /status and /health do not check the method at all.
INSTANTIATE_TEST_SUITE_P(All, AnyMethod, testing::Values("GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS"));

// A default snapshot still writes all twelve keys. State reads "disconnected", and every other key
// is an empty string or zero.
TEST_F(RoutesTest, StatusOfAFreshTunnelCarriesEveryKey) {
  EXPECT_CALL(*engine, Snapshot()).WillOnce(Return(vpn::Snapshot{}));
  expectJSON(handle(request("GET", "/status")), 200,
             R"({"state":"disconnected","server":"","username":"","ip":"","error":"","since":0,"uptime":0,)"
             R"("downBps":0,"upBps":0,"rxBytes":0,"txBytes":0,"latencyMs":0})"
             "\n");
}

// --- /connect and /disconnect want POST ------------------------------------------------------

struct MethodCase {
  std::string method;
  std::string path;
};

class PostOnly : public RoutesTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(PostOnly, OtherMethodsAreRefusedWithoutTouchingTheTunnel) {
  // A strict mock with no expectations: any call to the engine fails the test.
  const auto r = handle(request(GetParam().method, GetParam().path, R"({"server":"vpn.example.com"})"));
  expectJSON(r, 405, errBody("POST required"));
}

// Lowercase "post" is refused, so the method check is case-sensitive. A query on /connect still
// reaches the POST check rather than a 404.
INSTANTIATE_TEST_SUITE_P(All, PostOnly,
                         testing::Values(MethodCase{"GET", "/connect"}, MethodCase{"PUT", "/connect"},
                                         MethodCase{"post", "/connect"}, MethodCase{"HEAD", "/connect"},
                                         MethodCase{"GET", "/disconnect"}, MethodCase{"DELETE", "/disconnect"},
                                         MethodCase{"post", "/disconnect"}, MethodCase{"GET", "/connect?x=1"}));

// --- /connect bodies ---------------------------------------------------------------------

// A body of exactly `size` bytes: an object whose server is "vpn.example.com", padded
// with an unknown member.
std::string objectOfSize(std::size_t size) {
  // The head is 35 bytes and the tail 2. For size 65537 that leaves 65500 x's. A size below 37
  // would wrap the unsigned subtraction.
  const std::string head = R"({"server":"vpn.example.com","pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct BadBodyCase {
  std::string name;
  std::string body;
};

class BadConnectBody : public RoutesTest, public testing::WithParamInterface<BadBodyCase> {};

TEST_P(BadConnectBody, IsRefusedBeforeTheTunnelIsAsked) {
  // Every case must fail before the engine is touched, since the strict mock has no expectations.
  expectJSON(handle(request("POST", "/connect", GetParam().body)), 400, errBody("invalid request body"));
}

// The limit is 65536 bytes: 65537 is refused, while exactly 65536 passes among the good cases.
// Arrays, strings, numbers and true are refused as bodies, and so are members of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    All, BadConnectBody,
    testing::Values(BadBodyCase{"Empty", ""}, BadBodyCase{"Whitespace", "  \r\n"},
                    BadBodyCase{"NotJSON", "server=vpn.example.com"},
                    BadBodyCase{"Truncated", R"({"server":"vpn.example.com")"},
                    BadBodyCase{"ServerIsNumber", R"({"server":5,"username":"u"})"},
                    BadBodyCase{"OtpIsNumber", R"({"server":"vpn.example.com","otp":123456})"},
                    BadBodyCase{"Array", R"([{"server":"vpn.example.com"}])"},
                    BadBodyCase{"String", R"("vpn.example.com")"}, BadBodyCase{"Number", "42"},
                    BadBodyCase{"True", "true"}, BadBodyCase{"OneByteTooLong", objectOfSize(65537)},
                    BadBodyCase{"FarTooLong", objectOfSize(1 << 20)}),
    [](const auto& p) { return p.param.name; });

struct GoodBodyCase {
  std::string name;
  std::string body;
  std::string server;  // what the tunnel is asked to connect to
};

class GoodConnectBody : public RoutesTest, public testing::WithParamInterface<GoodBodyCase> {};

TEST_P(GoodConnectBody, ReachesTheTunnel) {
  {
    InSequence order;
    // Connect must come before the Snapshot whose result forms the 202 reply.
    EXPECT_CALL(*engine, Connect(Field(&vpn::Options::Server, GetParam().server))).WillOnce(Return(Status{}));
    EXPECT_CALL(*engine, Snapshot()).WillOnce(Return(connectingSnapshot()));
  }
  expectJSON(handle(request("POST", "/connect", GetParam().body)), 202, bodyOf(connectingSnapshot()));
}

// Only the first JSON value counts. Trailing junk is ignored, and a body over the limit passes if
// its object ends within the first 65536 bytes. Member names match in any case; LongS's multi-byte
// first letter still matches server. null, "null" and "{}" reach Connect with an empty server,
// leaving the refusal to the engine. An invalid byte becomes the UTF-8 replacement character
// instead of being refused.
INSTANTIATE_TEST_SUITE_P(
    All, GoodConnectBody,
    testing::Values(
        GoodBodyCase{"Plain", R"({"server":"vpn.example.com"})", "vpn.example.com"},
        GoodBodyCase{"JunkAfter", R"({"server":"vpn.example.com"} and then some {"server":"other"})",
                     "vpn.example.com"},
        GoodBodyCase{"ExactlyTheLimit", objectOfSize(65536), "vpn.example.com"},
        GoodBodyCase{"EndsBeforeTheLimitWithMoreAfter", objectOfSize(65530) + std::string(100, ' ') + "x",
                     "vpn.example.com"},
        GoodBodyCase{"AnyCaseNames", R"({"SERVER":"a.example.com"})", "a.example.com"},
        GoodBodyCase{"LongS", "{\"\xC5\xBF" "erver\":\"b.example.com\"}", "b.example.com"},
        GoodBodyCase{"UnknownMembers", R"({"x":[1,{"y":2}],"server":"c.example.com","z":null})", "c.example.com"},
        GoodBodyCase{"NullServer", R"({"server":null})", ""}, GoodBodyCase{"Null", "null", ""},
        GoodBodyCase{"Empty", "{}", ""},
        GoodBodyCase{"InvalidUtf8", "{\"server\":\"v\xFFpn\"}", "v\xEF\xBF\xBDpn"}),
    [](const auto& p) { return p.param.name; });

TEST_F(RoutesTest, ConnectPassesEveryOption) {
  vpn::Options got;
  // The whole Options is captured so that every field can be checked, not just the server.
  EXPECT_CALL(*engine, Connect(_)).WillOnce([&](const vpn::Options& o) {
    got = o;
    return Status{};
  });
  EXPECT_CALL(*engine, Snapshot()).WillOnce(Return(connectingSnapshot()));
  const auto r = handle(request("POST", "/connect",
                                R"({"server":"vpn.example.com:8443","username":"mrossi","password":"s3cr\u00e9t",)"
                                R"("otp":"123456","serverCert":"pin-sha256:AAAA"})"));
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(got.Server, "vpn.example.com:8443");
  EXPECT_EQ(got.Username, "mrossi");
  EXPECT_EQ(got.Password, "s3cr\xC3\xA9t");
  EXPECT_EQ(got.OTP, "123456");
  EXPECT_EQ(got.ServerCert, "pin-sha256:AAAA");
}

// Every Connect failure maps to 400 with its message unchanged, including non-ASCII text.
TEST_F(RoutesTest, ConnectRefusalIsTold400WithTheMessageUnchanged) {
  const std::vector<std::string> messages = {
      "the server is required",
      "the server's port must be a number between 1 and 65535",
      "already connected \xE2\x80\x94 disconnect first",
      "starting openconnect: file not found",
  };
  for (const auto& msg : messages) {
    // Each round sets a fresh single-call expectation and no Snapshot one. A refused connect must
    // therefore not read the snapshot.
    EXPECT_CALL(*engine, Connect(_)).WillOnce(Return(fail(msg)));
    const auto r = handle(request("POST", "/connect", R"({"server":"x"})"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type").value_or(""), kJSONType);
    EXPECT_EQ(r.body, http::encodeJSON({{"error", msg}}) + "\n");
  }
}

TEST_F(RoutesTest, ConnectRefusalWithQuotesIsStillOneJSONText) {
  EXPECT_CALL(*engine, Connect(_)).WillOnce(Return(fail("bad \"pin\" <x>")));
  const auto r = handle(request("POST", "/connect", "{}"));
  expectJSON(r, 400, "{\"error\":\"bad \\\"pin\\\" \\u003cx\\u003e\"}\n");
}

// --- /disconnect ------------------------------------------------------------------------

TEST_F(RoutesTest, DisconnectAnswersTheSnapshotTakenAfterTheStop) {
  {
    // Disconnect runs first, so the reply shows the state after the stop. The mock answers
    // "connected" only to make the body recognisable.
    InSequence order;
    EXPECT_CALL(*engine, Disconnect()).WillOnce(Return(Status{}));
    EXPECT_CALL(*engine, Snapshot()).WillOnce(Return(connectedSnapshot()));
  }
  expectJSON(handle(request("POST", "/disconnect", "ignored body")), 200, kConnectedBody);
}

TEST_F(RoutesTest, DisconnectRefusalIsTold409) {
  EXPECT_CALL(*engine, Disconnect()).WillOnce(Return(fail("not connected")));
  // Disconnect failures map to 409, unlike Connect's 400.
  expectJSON(handle(request("POST", "/disconnect")), 409, errBody("not connected"));
}

// --- Paths ---------------------------------------------------------------------------------

class UnknownPath : public RoutesTest, public testing::WithParamInterface<MethodCase> {};

// Path matching is exact. Case, a trailing or doubled slash, a missing leading slash, an empty
// target and extra segments all miss, and the miss is plain text, unlike the JSON replies.
TEST_P(UnknownPath, IsAPlainText404) {
  const auto r = handle(request(GetParam().method, GetParam().path, "{}"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
}

INSTANTIATE_TEST_SUITE_P(
    All, UnknownPath,
    testing::Values(MethodCase{"GET", "/statuses"}, MethodCase{"GET", "/status/"}, MethodCase{"GET", "/"},
                    MethodCase{"GET", ""}, MethodCase{"GET", "/STATUS"}, MethodCase{"GET", "status"},
                    MethodCase{"GET", "//status"}, MethodCase{"POST", "/connect/"},
                    MethodCase{"POST", "/connects"}, MethodCase{"POST", "/disconnect/now"},
                    MethodCase{"GET", "/healthz"}, MethodCase{"GET", "/api/status"},
                    MethodCase{"GET", "/?/status"}));

// Everything from the first '?' is dropped before matching. That is why "/?/status" in the 404
// list stays "/", while a path-like query here is ignored. The connect server comes only from the
// body.
TEST_F(RoutesTest, QueryIsIgnored) {
  EXPECT_CALL(*engine, Snapshot()).Times(3).WillRepeatedly(Return(connectedSnapshot()));
  EXPECT_CALL(*engine, HasOpenconnect()).WillOnce(Return(true));
  EXPECT_CALL(*engine, Connect(Field(&vpn::Options::Server, "q.example.com"))).WillOnce(Return(Status{}));
  EXPECT_CALL(*engine, Disconnect()).WillOnce(Return(Status{}));

  expectJSON(handle(request("GET", "/status?verbose=1&x=/connect")), 200, kConnectedBody);
  expectJSON(handle(request("GET", "/health?")), 200, "{\"openconnect\":true}\n");
  // The reply is whatever Snapshot returns, here connected, not anything derived from the request.
  expectJSON(handle(request("POST", "/connect?server=ignored", R"({"server":"q.example.com"})")), 202,
             kConnectedBody);
  expectJSON(handle(request("POST", "/disconnect?now", "")), 200, kConnectedBody);
}

// --- The adapter over the real manager -------------------------------------------------------

TEST(ManagerEngine, RoutesReachTheManager) {
  vpn::ManagerDeps deps;
  // This is a real manager whose lookup always fails, so no openconnect is ever started.
  deps.locate = []() -> Result<std::string> { return fail("openconnect.exe not found"); };
  deps.startMonitor = false;
  auto handle = controlRoutes(engineFor(vpn::Manager::New(std::move(deps))));

  expectJSON(handle(request("GET", "/health")), 200, "{\"openconnect\":false}\n");
  expectJSON(handle(request("GET", "/status")), 200, bodyOf(vpn::Snapshot{}));
  expectJSON(handle(request("POST", "/disconnect")), 409, errBody("not connected"));
  // The empty body is refused by the manager's own check before the lookup runs. The complete body
  // passes that check and then fails on the lookup, whose message comes through unchanged.
  expectJSON(handle(request("POST", "/connect", "{}")), 400, errBody("the server is required"));
  expectJSON(handle(request("POST", "/connect",
                            R"({"server":"vpn.example.com","username":"u","password":"p","otp":"1"})")),
             400, errBody("openconnect.exe not found"));
}

}  // namespace
}  // namespace orva::control
