// The Credential Manager store, over a table of the four system functions so tests can
// watch exactly what is passed to the system and what comes back.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include "secret/secret.hpp"

namespace orva::secret {

struct CredApi {
  BOOL(WINAPI* write)(PCREDENTIALW credential, DWORD flags);
  BOOL(WINAPI* read)(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* credential);
  BOOL(WINAPI* remove)(LPCWSTR target, DWORD type, DWORD flags);
  VOID(WINAPI* free)(PVOID buffer);
  // Whether the functions can be had at all.
  bool (*available)();
};

// The four functions of "advapi32.dll", loaded from the system folder only (never from
// the program's folder or the search path) on first use, each looked up by name on its
// first call and kept. When the library or a function cannot be had, the call fails
// with the loader's error code.
const CredApi& advapiCredApi();

class CredManStore final : public CredentialStore {
 public:
  explicit CredManStore(const CredApi& api) : api_(api) {}

  Status Set(std::string_view user, std::string_view password) override;
  Result<std::string> Get(std::string_view user) override;
  Status Delete(std::string_view user) override;
  bool Available() override { return api_.available(); }

 private:
  const CredApi& api_;
};

}  // namespace orva::secret

#endif
