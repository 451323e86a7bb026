/*
 * Keeps passwords in the Windows Credential Manager as generic credentials named "orva-vpn:" plus
 * the user name, and reaches advapi32's credential functions only at run time. Each wrapper
 * resolves its function lazily. When the library or the function is missing, the wrapper sets the
 * loader's error as the last error and fails, so callers handle a single failure path.
 * CredManStore goes through a CredApi table of these wrappers, and systemStore builds that table
 * once over the real library. Passwords are stored as UTF-16LE bytes.
 */
#include <string>

#include "common/win.hpp"
#include "secret/credman_win.hpp"

namespace orva::secret {
namespace {

// "advapi32.dll" from the system folder, loaded once; the loader's error code when it
// cannot be had.
struct Library {
  HMODULE module;
  DWORD error;
};

const Library& advapi32() {
  static const Library lib = [] {
    HMODULE h = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The error is read at once, before any other call can overwrite it.
    return Library{h, h ? DWORD{0} : ::GetLastError()};
  }();
  return lib;
}

template <class Fn>
struct Proc {
  Fn fn;
  DWORD error;
};

template <class Fn>
Proc<Fn> resolve(const char* name) {
  const Library& lib = advapi32();
  // If loading failed but no code was recorded, ERROR_MOD_NOT_FOUND is reported so a caller never
  // sees failure with error zero.
  if (!lib.module) return {nullptr, lib.error ? lib.error : DWORD{ERROR_MOD_NOT_FOUND}};
  // Through the generic function type, which converts to any other without complaint.
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib.module, name)));
  return {fn, fn ? DWORD{0} : DWORD{ERROR_PROC_NOT_FOUND}};
}

// Each function is looked up on its first call and kept (a function-local static is
// set up once, under the runtime's own guard).
BOOL WINAPI credWrite(PCREDENTIALW credential, DWORD flags) {
  static const auto p = resolve<decltype(&::CredWriteW)>("CredWriteW");
  if (!p.fn) {
    ::SetLastError(p.error);
    return FALSE;
  }
  return p.fn(credential, flags);
}

BOOL WINAPI credRead(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* credential) {
  static const auto p = resolve<decltype(&::CredReadW)>("CredReadW");
  if (!p.fn) {
    ::SetLastError(p.error);
    return FALSE;
  }
  return p.fn(target, type, flags, credential);
}

BOOL WINAPI credDelete(LPCWSTR target, DWORD type, DWORD flags) {
  static const auto p = resolve<decltype(&::CredDeleteW)>("CredDeleteW");
  if (!p.fn) {
    ::SetLastError(p.error);
    return FALSE;
  }
  return p.fn(target, type, flags);
}

VOID WINAPI credFree(PVOID buffer) {
  static const auto p = resolve<decltype(&::CredFree)>("CredFree");
  // When CredFree cannot be resolved, nothing is freed. credRead then cannot have produced a
  // record either.
  if (p.fn) p.fn(buffer);
}

bool libraryLoads() { return advapi32().module != nullptr; }

constexpr std::string_view kTargetPrefix = "orva-vpn:";

// The user name as a zero-terminated UTF-16 text, refused when it holds a NUL.
Result<std::wstring> toWide(std::string_view text) {
  if (auto ok = checkName(text); !ok) return fail(ok.error());
  return win::wide(text);
}

Result<std::wstring> targetFor(std::string_view user) {
  std::string target(kTargetPrefix);
  // For example, user "alice" gives the target "orva-vpn:alice". The NUL check in toWide then
  // covers the whole target.
  target += user;
  return toWide(target);
}

Error systemFailure(std::string_view prefix, DWORD code) {
  return Error(std::string(prefix) + (code ? win::errorText(code) : std::string("unknown error")));
}

}  // namespace

const CredApi& advapiCredApi() {
  static const CredApi api{credWrite, credRead, credDelete, credFree, libraryLoads};
  return api;
}

Status CredManStore::Set(std::string_view user, std::string_view password) {
  auto target = targetFor(user);
  if (!target) return fail(target.error());
  auto name = toWide(user);
  if (!name) return fail(name.error());
  std::vector<std::uint8_t> blob = utf16LEBytes(password);

  CREDENTIALW cred{};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target->data();
  cred.Comment = nullptr;
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  // An empty password is written with a null blob and size zero, and Get reports such a record as
  // not stored.
  cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.AttributeCount = 0;
  cred.Attributes = nullptr;
  cred.TargetAlias = nullptr;
  cred.UserName = name->data();

  ::SetLastError(0);
  // The last error was cleared first, so a failure that sets no code turns into "unknown error" in
  // systemFailure.
  const BOOL ok = api_.write(&cred, 0);
  const DWORD code = ok ? 0 : ::GetLastError();
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!ok) return fail(systemFailure("CredWrite failed: ", code));
  return {};
}

Result<std::string> CredManStore::Get(std::string_view user) {
  auto target = targetFor(user);
  if (!target) return fail(target.error());

  PCREDENTIALW cred = nullptr;
  ::SetLastError(0);
  if (!api_.read(target->c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return fail(ErrNotStored);
    return fail(systemFailure("CredRead failed: ", code));
  }
  // A successful read that hands back no record counts as nothing stored, and there is nothing to
  // free.
  if (!cred) return fail(ErrNotStored);
  // The system's record is released on every way out, after its content was copied.
  struct Release {
    const CredApi& api;
    PCREDENTIALW p;
    ~Release() { api.free(p); }
  } release{api_, cred};

  // Release already owns the record here, so these early returns still free it.
  if (cred->CredentialBlobSize == 0 || !cred->CredentialBlob) return fail(ErrNotStored);
  std::string password = fromUTF16LEBytes({cred->CredentialBlob, cred->CredentialBlobSize});
  // A blob that decodes to an empty text is also reported as not stored, matching how Set writes
  // an empty password.
  if (password.empty()) return fail(ErrNotStored);
  return password;
}

Status CredManStore::Delete(std::string_view user) {
  auto target = targetFor(user);
  if (!target) return fail(target.error());
  ::SetLastError(0);
  if (api_.remove(target->c_str(), CRED_TYPE_GENERIC, 0)) return {};
  const DWORD code = ::GetLastError();
  // Deleting a credential that does not exist counts as success.
  if (code == ERROR_NOT_FOUND) return {};
  return fail(systemFailure("CredDelete failed: ", code));
}

std::shared_ptr<CredentialStore> systemStore() {
  // Every caller shares this one store, built on first use over the real advapi32 table.
  static const std::shared_ptr<CredentialStore> store = std::make_shared<CredManStore>(advapiCredApi());
  return store;
}

}  // namespace orva::secret
