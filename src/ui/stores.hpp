// What the UI back end needs of the settings file and the credential store, as narrow
// interfaces: the real ones adapt the config and secret packages, tests inject failures.
#pragma once

#include <string>
#include <utility>

#include "common/error.hpp"

namespace orva::ui {

struct Settings {
  std::string server;
  std::string username;
  std::string serverCert;
};

class SettingsFile {
 public:
  virtual ~SettingsFile() = default;
  // What could be read, with the error if any (a missing file is empty settings, no error).
  virtual std::pair<Settings, Status> load() = 0;
  virtual Status save(const Settings& s) = 0;
};

class Passwords {
 public:
  virtual ~Passwords() = default;
  virtual Status set(const std::string& user, const std::string& password) = 0;
  virtual Result<std::string> get(const std::string& user) = 0;
  virtual Status remove(const std::string& user) = 0;
  virtual bool has(const std::string& user) = 0;
  virtual bool available() = 0;
  // Names that denote one entry (they differ only in letter case).
  virtual bool sameAccount(const std::string& a, const std::string& b) = 0;
};

}  // namespace orva::ui
