// The real settings file and credential store behind the UI back end.
#include "config/config.hpp"
#include "secret/secret.hpp"
#include "ui/server.hpp"

namespace orva::ui {
namespace {

// Adapts config::Load and config::Save to SettingsFile by copying the three fields across in the
// same order both ways. The load status is passed through unchanged, so a partial read still
// returns whatever was read.
class FileSettings final : public SettingsFile {
 public:
  std::pair<Settings, Status> load() override {
    auto l = config::Load();
    return {Settings{l.config.Server, l.config.Username, l.config.ServerCert}, l.status};
  }
  Status save(const Settings& s) override { return config::Save({s.server, s.username, s.serverCert}); }
};

// Forwards each Passwords call one to one to the shared credential store; sameAccount uses
// secret::SameAccount and does not consult the store.
class StorePasswords final : public Passwords {
 public:
  explicit StorePasswords(std::shared_ptr<secret::CredentialStore> store) : store_(std::move(store)) {}
  Status set(const std::string& u, const std::string& p) override { return store_->Set(u, p); }
  Result<std::string> get(const std::string& u) override { return store_->Get(u); }
  Status remove(const std::string& u) override { return store_->Delete(u); }
  bool has(const std::string& u) override { return store_->Has(u); }
  bool available() override { return store_->Available(); }
  bool sameAccount(const std::string& a, const std::string& b) override { return secret::SameAccount(a, b); }

 private:
  std::shared_ptr<secret::CredentialStore> store_;
};

}  // namespace

// Each call makes a new adapter.
std::shared_ptr<SettingsFile> systemSettings() { return std::make_shared<FileSettings>(); }
// The adapter wraps whatever store secret::systemStore returns.
std::shared_ptr<Passwords> systemPasswords() { return std::make_shared<StorePasswords>(secret::systemStore()); }

}  // namespace orva::ui
