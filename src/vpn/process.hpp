// The narrow process layer the manager runs openconnect through. One implementation
// per platform (process_linux.cpp, process_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orva::vpn {

// How a child ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal (POSIX only)
  std::uint32_t code = 0;  // exit code when not signaled
  int signal = 0;
};

// "exit status 2", "exit status 0xc0000005", "signal: killed".
std::string describeExit(const ExitStatus& st);

// The read end of a child's output. Closed when destroyed.
class OutputReader {
 public:
  virtual ~OutputReader() = default;
  // Some bytes into buf; 0 means end of input.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

// One anonymous pipe whose write end becomes the child's standard output and error.
class OutputPipe {
 public:
  virtual ~OutputPipe() = default;
};

class Child {
 public:
  virtual ~Child() = default;
  // Delivers the standard-input text, then blocks until the child has ended.
  virtual Result<ExitStatus> wait() = 0;
  // Asks the child to end now (see the platform file for how); errors when it already has.
  virtual Status terminate() = 0;
};

struct ProcessSpec {
  std::string program;  // full path
  std::vector<std::string> args;  // without the program
  std::string workDir;
  std::string stdinText;  // written once, then standard input is closed
};

struct Started {
  std::shared_ptr<Child> child;
  std::unique_ptr<OutputReader> output;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Result<std::unique_ptr<OutputPipe>> makeOutputPipe() = 0;
  // Takes the pipe: on success the parent's write end is closed and the read end is in
  // `output`; on failure both ends are closed.
  virtual Result<Started> start(const ProcessSpec& spec, std::unique_ptr<OutputPipe> pipe) = 0;
};

// The platform's launcher, shared by the whole process.
std::shared_ptr<Launcher> systemLauncher();

}  // namespace orva::vpn
