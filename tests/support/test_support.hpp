// Small helpers shared by the tests: temporary folders, environment, waiting for a
// condition, and where the test programs live.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace orva::test {

// The folder of the running test executable (the openconnect stand-in is built there).
std::string binDir();
std::string fakeOpenconnectPath();
std::string productPath();

void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Polls pred until it holds or the limit passes; gives its last answer.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& text);

}  // namespace orva::test
