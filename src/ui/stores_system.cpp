// The real settings file and credential store behind the UI back end.
#include "ui/server.hpp"

namespace orva::ui {
namespace {

// Stand-ins until the settings file and credential store are wired in.
class NoSettings final : public SettingsFile {
 public:
  std::pair<Settings, Status> load() override { return {Settings{}, Status{}}; }
  Status save(const Settings&) override { return fail("settings file not available"); }
};

class NoPasswords final : public Passwords {
 public:
  Status set(const std::string&, const std::string&) override { return fail("credential store not available"); }
  Result<std::string> get(const std::string&) override { return fail("no stored password"); }
  Status remove(const std::string&) override { return {}; }
  bool has(const std::string&) override { return false; }
  bool available() override { return false; }
  bool sameAccount(const std::string& a, const std::string& b) override { return a == b; }
};

}  // namespace

std::shared_ptr<SettingsFile> systemSettings() { return std::make_shared<NoSettings>(); }
std::shared_ptr<Passwords> systemPasswords() { return std::make_shared<NoPasswords>(); }

}  // namespace orva::ui
