// The user's VPN password, kept in the system's credential store: Windows Credential
// Manager (one generic credential per user name, target "orva-vpn:" + the name), or on
// Linux the Secret Service (one item per user name in the default collection). Nothing
// here keeps a password; every call goes to the store.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orva::secret {

// "no stored password": there is no usable password for this user name (none stored,
// or an empty one).
extern const Error ErrNotStored;
// Whether e is ErrNotStored, or wraps it.
bool isNotStored(const Error& e);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates or replaces the entry of user.
  virtual Status Set(std::string_view user, std::string_view password) = 0;
  // The stored password, ErrNotStored, or the store's failure.
  virtual Result<std::string> Get(std::string_view user) = 0;
  // Removes the entry; an entry that does not exist is no error.
  virtual Status Delete(std::string_view user) = 0;
  // Whether the store can be reached at all.
  virtual bool Available() = 0;

  // True exactly when Get succeeds; every error counts as false.
  bool Has(std::string_view user) { return Get(user).has_value(); }
};

// The platform's store, shared by the whole process.
std::shared_ptr<CredentialStore> systemStore();

// Whether two user names denote one entry: equal under Unicode simple case folding.
bool SameAccount(std::string_view a, std::string_view b);

// The text under Unicode simple case folding (invalid UTF-8 bytes read as U+FFFD).
std::string foldCase(std::string_view text);
// One code point under Unicode simple case folding.
char32_t simpleFold(char32_t r);

// The stored form of a password: UTF-16 little-endian, two bytes per code unit, no
// terminating zero. Invalid UTF-8 bytes become U+FFFD.
std::vector<std::uint8_t> utf16LEBytes(std::string_view text);
// The reverse: byte pairs low byte first (a final odd byte is ignored); a surrogate that
// is not part of a valid pair becomes U+FFFD.
std::string fromUTF16LEBytes(std::span<const std::uint8_t> bytes);

// Rejects a user name that cannot be passed to the system ("invalid argument" for NUL).
Status checkName(std::string_view user);

}  // namespace orva::secret
