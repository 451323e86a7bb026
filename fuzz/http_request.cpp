// The server's per-connection session (the code every transport runs) fed any bytes
// through an in-memory stream, with the servers' limits: whatever arrives, every answer
// is well-formed HTTP, a handler never sees more than the limits let through, an error
// answer is the last thing on the connection, and the session ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/beast/_experimental/test/stream.hpp>

#include "fuzz_support.hpp"
#include "http/server_core.hpp"

using namespace orva;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// The session closes its stream with an error code, as sockets and pipes do.
struct Stream : beast::test::stream {
  using beast::test::stream::stream;
  void close(boost::system::error_code&) { beast::test::stream::close(); }
};

struct Seen {
  std::atomic<int> calls{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context ioc;
  FuzzedDataProvider in(data, size);
  const auto readSize = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
  http::Limits limits;  // the servers' own (the UI server adds one header)
  limits.headers.push_back({"Referrer-Policy", "no-referrer"});
  const std::string wire = in.ConsumeRemainingBytesAsString();

  auto seen = std::make_shared<Seen>();
  auto handler = [seen, limits](const http::Request& r) {
    ++seen->calls;
    fuzz::check(r.body.size() <= limits.bodyBytes, "a body past the limit reached the handler");
    std::size_t headerBytes = r.method.size() + r.target.size();
    for (const auto& h : r.headers) headerBytes += h.name.size() + h.value.size();
    fuzz::check(headerBytes <= limits.headerBytes, "a header past the limit reached the handler");
    http::Response resp;
    resp.set("Content-Type", "text/plain");
    resp.body = std::to_string(r.body.size());
    return resp;
  };
  auto core = std::make_shared<http::ServerCore>(handler, limits);

  auto server = std::make_shared<Stream>(ioc);
  beast::test::stream client(ioc);
  server->connect(client);
  server->read_size(readSize);
  server->append(wire);
  client.close();  // the server reads the bytes, then the end of the stream

  // The loop is kept running while a handler is busy on the handler pool.
  bool ended = false;
  auto work = asio::make_work_guard(ioc);
  // 0: an id no tracked connection has, so the connection limit leaves this one alone.
  asio::co_spawn(ioc, http::session(core, server, 0), [&](std::exception_ptr e) {
    ended = true;
    work.reset();
    if (e) fuzz::broken("the session ended with an exception");
  });
  ioc.restart();
  ioc.run();
  fuzz::check(ended, "the session did not end");

  // The answers, one after the other, as a client would read them.
  std::string out(client.str());
  std::string_view rest(out);
  int answers = 0;
  while (!rest.empty()) {
    bhttp::response_parser<bhttp::string_body> p;
    p.eager(true);
    p.skip(false);
    boost::system::error_code ec;
    std::size_t used = p.put(asio::buffer(rest.data(), rest.size()), ec);
    while (!ec && !p.is_done() && used < rest.size()) used += p.put(asio::buffer(rest.data() + used, rest.size() - used), ec);
    fuzz::check(!ec && p.is_done(), "an answer that is not well-formed HTTP", out);
    ++answers;
    rest.remove_prefix(used);
    const int status = static_cast<int>(p.get().result_int());
    if (status >= 400) {
      fuzz::check(rest.empty(), "something after an error answer", out);
      fuzz::check(p.get()["Referrer-Policy"] == "no-referrer", "an error answer without the servers' headers", out);
    }
  }
  fuzz::check(answers <= seen->calls + 1, "more answers than requests", out);
  return 0;
}
