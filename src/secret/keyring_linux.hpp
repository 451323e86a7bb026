// The Secret Service store (the freedesktop keyring, through libsecret).
//
// One item per user name in the default collection: label "orva-vpn:" + the name as
// given, attribute "target" = "orva-vpn:" + the name under simple case folding, so that
// a user name whose letter case changed still finds its password (as Credential Manager
// compares target names without regard to case).
//
// No call waits for long or asks the user anything: every call, including waiting for
// another call of this store to finish, ends within its budget (2 seconds), nothing is
// unlocked, and a locked or missing collection is an error.
#pragma once
#ifndef _WIN32

#include <chrono>
#include <mutex>

#include "secret/secret.hpp"

namespace orva::secret {

class KeyringStore final : public CredentialStore {
 public:
  explicit KeyringStore(std::chrono::milliseconds budget = std::chrono::seconds(2)) : budget_(budget) {}

  Status Set(std::string_view user, std::string_view password) override;
  Result<std::string> Get(std::string_view user) override;
  Status Delete(std::string_view user) override;
  // Whether a Secret Service answers on the session bus.
  bool Available() override;

 private:
  std::chrono::milliseconds budget_;
  std::timed_mutex mu_;  // one call at a time: libsecret's shared objects are not ours
};

// The item's attribute and label for a user name.
std::string keyringTarget(std::string_view user);
std::string keyringLabel(std::string_view user);

}  // namespace orva::secret

#endif
