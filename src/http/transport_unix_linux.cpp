// The Unix stream socket of the Linux control channel.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>

#include "http/acceptor_listener.hpp"
#include "http/client_core.hpp"
#include "http/transports.hpp"

namespace orva::http {

using local = asio::local::stream_protocol;

namespace {

class UnixListener final : public AcceptorListener<local> {
 public:
  // ino is the inode of the socket file right after bind, the mark onClosed uses to tell our file
  // from one another instance put at the same path.
  UnixListener(std::shared_ptr<local::acceptor> acc, std::string path, ino_t ino)
      : AcceptorListener(std::move(acc), path), path_(std::move(path)), ino_(ino) {}
  // Shutdown goes through close() also when the owner never called it.
  ~UnixListener() override {
    (void)close();
  }

 private:
  // Remove the socket file, but only while it is still ours.
  void onClosed() override {
    struct stat st {};
    // A later listenUnix may have unlinked our file as stale and bound its own, so the file is
    // removed only while its inode is still ino_; removed_ keeps a second run from touching the
    // path.
    if (!removed_ && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_) ::unlink(path_.c_str());
    removed_ = true;
  }
  std::string path_;
  ino_t ino_;
  bool removed_ = false;
};

}  // namespace

Result<std::unique_ptr<Listener>> listenUnix(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("listen unix " + path + ": the path exists and is not a socket");
    // A connect that succeeds proves a live server; a failed one means the file is left over, so
    // it is unlinked to let bind below succeed.
    local::socket probe(ioContext());
    boost::system::error_code ec;
    probe.connect(local::endpoint(path), ec);
    if (!ec) return fail("another instance is already serving " + path);
    ::unlink(path.c_str());  // stale: nobody answers on it
  }
  auto acc = std::make_shared<local::acceptor>(asio::make_strand(ioContext()));
  boost::system::error_code ec;
  local::endpoint ep(path);
  acc->open(ep.protocol(), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen unix " + path + ": " + ec.message());
  // Every local user may read and write; the umask must not narrow that.
  if (::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &st) != 0) {
    return fail("listen unix " + path + ": cannot set its mode");
  }
  return std::unique_ptr<Listener>(std::make_unique<UnixListener>(std::move(acc), path, st.st_ino));
}

std::unique_ptr<Client> unixClient(const std::string& path, ClientOptions opts) {
  auto connect = [path](Clock::time_point) -> Result<std::shared_ptr<local::socket>> {
    auto s = std::make_shared<local::socket>(asio::make_strand(ioContext()));
    boost::system::error_code ec;
    s->connect(local::endpoint(path), ec);
    if (ec) return fail("dial unix " + path + ": " + ec.message());
    return s;
  };
  return std::make_unique<PooledClient<local::socket>>(connect, std::move(opts));
}

}  // namespace orva::http
