// The transports the product speaks HTTP over: loopback TCP (the UI server), the Unix
// socket (Linux control channel) and the named pipe (Windows control channel).
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/client.hpp"
#include "http/server.hpp"

namespace orva::http {

// 127.0.0.1 on a port the system chooses; address() gives "127.0.0.1:<port>".
Result<std::unique_ptr<Listener>> listenLoopback();
// hostPort: "127.0.0.1:<port>".
std::unique_ptr<Client> loopbackClient(const std::string& hostPort, ClientOptions opts);

#ifdef _WIN32
// A byte-mode pipe that rejects remote clients, guarded by the SDDL security descriptor;
// fails when another process already owns a pipe of that name.
Result<std::unique_ptr<Listener>> listenPipe(const std::string& name, const std::string& sddl);
// Opens the pipe for each new connection, waiting (in 10 ms steps, at most 2 s) while
// every instance is busy; anonymous impersonation level.
std::unique_ptr<Client> pipeClient(const std::string& name, ClientOptions opts);
#else
// A stream socket at path, mode 0666. A stale socket file is replaced; a live one means
// another instance is serving, and listening fails.
Result<std::unique_ptr<Listener>> listenUnix(const std::string& path);
std::unique_ptr<Client> unixClient(const std::string& path, ClientOptions opts);
#endif

}  // namespace orva::http
