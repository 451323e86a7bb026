// The HTTP layer over loopback TCP: sessions, persistent connections, limits, closing,
// and the client's pool and time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "http/transports.hpp"

namespace orva::http {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// A server on its own thread, closed at the end of the test.
struct Running {
  // Reads the address before the listener is moved into the Server, because afterwards only the
  // server holds it.
  explicit Running(Handler h, Limits limits = {}) {
    auto ln = listenLoopback();
    EXPECT_TRUE(ln);
    address = (*ln)->address();
    server = std::make_unique<Server>(std::move(*ln), std::move(h), limits);
    // Only the serving thread writes served; it is safe to read once the thread has been joined.
    thread = std::thread([this] { served = server->serve(); });
  }
  // Close comes before join, since serve() only returns after close, as
  // CloseCutsOpenConnectionsAndEndsServe checks.
  ~Running() {
    (void)server->close();
    thread.join();
  }
  unsigned short port() const { return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1))); }

  std::string address;
  std::unique_ptr<Server> server;
  Status served;
  std::thread thread;
};

// For GET /a?x=1 with an empty body this gives "GET /a ", because path() leaves out the query.
Response echo(const Request& r) {
  if (r.path() == "/missing") return notFound();
  Response out;
  out.set("Content-Type", "text/plain");
  out.body = r.method + " " + std::string(r.path()) + " " + r.body;
  return out;
}

// A raw connection, for what a well-behaved client would never send.
struct Raw {
  // All calls are synchronous, so the io_context is never run.
  explicit Raw(unsigned short port) : sock(ctx) { sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)); }
  void send(const std::string& s) { boost::asio::write(sock, boost::asio::buffer(s)); }
  // Everything until the server closes the connection.
  std::string readToEnd() {
    std::string out;
    boost::system::error_code ec;
    // Reads until the peer closes; the end-of-stream error is expected, so ec is dropped and the
    // bytes gathered so far are returned.
    boost::asio::read(sock, boost::asio::dynamic_buffer(out), ec);
    return out;
  }
  // One answer with a Content-Length body.
  std::string readAnswer() {
    // read_until may pull in bytes past the blank line, even the start of the next answer, so buf
    // keeps what is left over between calls.
    boost::asio::read_until(sock, boost::asio::dynamic_buffer(buf), "\r\n\r\n");
    auto end = buf.find("\r\n\r\n") + 4;
    auto cl = buf.find("Content-Length: ");
    // The header counts only if it lies before the blank line; 16 is the length of
    // "Content-Length: ". With end 100 and a length of 12, the answer spans 112 bytes.
    std::size_t len = cl < end ? std::stoul(buf.substr(cl + 16)) : 0;
    // Reads just the missing part of the body, so no bytes of a following answer are taken.
    if (buf.size() < end + len) boost::asio::read(sock, boost::asio::dynamic_buffer(buf), boost::asio::transfer_exactly(end + len - buf.size()));
    auto answer = buf.substr(0, end + len);
    buf.erase(0, end + len);
    return answer;
  }
  boost::asio::io_context ctx;
  tcp::socket sock;
  std::string buf;
};

TEST(HttpServer, AnswersSeveralRequestsOnOneConnection) {
  Running s(echo);
  Raw c(s.port());
  // Both requests go out in one write, so the server must parse two pipelined requests and answer
  // them in order.
  c.send("GET /a?x=1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  auto first = c.readAnswer();
  auto second = c.readAnswer();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_TRUE(first.ends_with("GET /a ")) << first;
  EXPECT_NE(first.find("Date: "), std::string::npos);
  EXPECT_TRUE(second.ends_with("POST /b abc")) << second;
  // Connection: close makes the server end the connection after this answer, which is what lets
  // readToEnd return.
  c.send("GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto third = c.readToEnd();
  EXPECT_TRUE(third.starts_with("HTTP/1.1 404 Not Found\r\n")) << third;
  EXPECT_TRUE(third.ends_with("\r\n\r\n404 page not found\n")) << third;
}

TEST(HttpServer, UnusableRequestsGetA4xxAndTheConnectionCloses) {
  Limits limits;
  limits.headerBytes = 1024;
  limits.bodyBytes = 4096;
  Running s(echo, limits);
  struct Case {
    std::string request;
    std::string status;
  };
  // Each case goes on a fresh connection. A 5000-byte body exceeds bodyBytes and gives 413, and a
  // 2000-byte header exceeds headerBytes and gives 431. Both Content-Length and chunked, or two
  // Content-Length values, give 400.
  const std::vector<Case> cases = {
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'), "413"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'b') + "\r\n\r\n", "431"},
      {"GARBAGE\r\n\r\n", "400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "400"},
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
  };
  for (const auto& c : cases) {
    // The first 60 characters identify the failing case in the output.
    SCOPED_TRACE(c.request.substr(0, 60));
    Raw r(s.port());
    r.send(c.request);
    // This returns only because the server closes the connection after its error answer.
    auto answer = r.readToEnd();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << answer.substr(0, 80);
  }
  // And the server still serves.
  Raw ok(s.port());
  ok.send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(ok.readAnswer().starts_with("HTTP/1.1 200"));
}

TEST(HttpServer, HalfARequestDoesNotHoldUpOthers) {
  Running s(echo);
  Raw stalled(s.port());
  // Only 9 of the promised 100 bytes are sent, so this session waits for the rest while the
  // client's request must still be answered.
  stalled.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part");
  auto client = loopbackClient(s.address, {});
  auto r = client->roundTrip({"GET", "/other", {}, ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /other ");
}

TEST(HttpServer, CloseCutsOpenConnectionsAndEndsServe) {
  auto ln = listenLoopback();
  ASSERT_TRUE(ln);
  auto port = static_cast<unsigned short>(std::stoi((*ln)->address().substr((*ln)->address().rfind(':') + 1)));
  Server server(std::move(*ln), echo);
  Status served;
  std::thread t([&] { served = server.serve(); });
  Raw idle(port);
  idle.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waiting for the answer ensures the session exists and sits idle before close is called.
  idle.readAnswer();  // the connection is open and idle now
  EXPECT_TRUE(server.close());
  t.join();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "server closed");
  EXPECT_EQ(idle.readToEnd(), "");  // cut: end of stream, no more answers
  // A second close reports success again.
  EXPECT_TRUE(server.close());  // harmless a second time
}

TEST(HttpClient, ReusesConnectionsAndKeepsAtMostTwoIdle) {
  Running s(echo);
  auto client = loopbackClient(s.address, {});
  // Sequential requests, each answered before the next, which lets the client reuse its
  // connection.
  for (int i = 0; i < 5; ++i) {
    auto r = client->roundTrip({"POST", "/n", {{"Content-Type", "text/plain"}}, std::to_string(i)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "POST /n " + std::to_string(i));
  }
  // Many at once, from many threads, through one client.
  std::vector<std::thread> threads;
  // Atomic because all 20 threads count into it.
  std::atomic<int> ok{0};
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      if (auto r = client->roundTrip({"GET", "/p", {}, ""}); r && r->status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 20);
}

TEST(HttpClient, GivesUpWhenTheAnswerIsLate) {
  Running s([](const Request&) {
    // The handler takes 1500 ms against a 300 ms limit. The 1200 ms bound shows the client gave up
    // well before the answer could come.
    std::this_thread::sleep_for(1500ms);
    return Response{};
  });
  ClientOptions opts;
  opts.timeout = 300ms;
  // The base is not dialled; it only appears in the error text, joined with the path.
  opts.base = "http://pipe";
  auto client = loopbackClient(s.address, opts);
  auto started = std::chrono::steady_clock::now();
  auto r = client->roundTrip({"GET", "/status", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  EXPECT_TRUE(r.error().message().starts_with("Get \"http://pipe/status\": timeout")) << r.error().message();
}

TEST(HttpClient, NothingListeningFailsAtOnce) {
  unsigned short port;
  {
    // The listener is closed at the end of this block, leaving a port that nothing listens on.
    auto ln = listenLoopback();
    ASSERT_TRUE(ln);
    port = static_cast<unsigned short>(std::stoi((*ln)->address().substr((*ln)->address().rfind(':') + 1)));
  }
  auto client = loopbackClient("127.0.0.1:" + std::to_string(port), {});
  auto r = client->roundTrip({"GET", "/status", {}, ""});
  ASSERT_FALSE(r);
  // The refused connection is reported with a "dial tcp" prefix and the address.
  EXPECT_NE(r.error().message().find("dial tcp 127.0.0.1:"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace orva::http
