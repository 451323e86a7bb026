/*
 * Stores passwords in the Secret Service through libsecret's blocking calls, each bounded by a
 * Deadline. Every public method builds a Deadline, whose timer thread cancels a GCancellable when
 * the budget runs out, takes its turn on mu_ within that same deadline, fetches the shared
 * SecretService and then works on items matched by the schema's single "target" attribute. Library
 * failures pass through callError, which reports the timeout instead of the library's text when
 * the deadline fired. GErr, GRef, ItemList and Attributes release their GLib objects on every
 * return path.
 */
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>

#include "common/utf8.hpp"
#include "secret/keyring_linux.hpp"

namespace orva::secret {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "orva-vpn:";
constexpr std::string_view kWriteFailed = "keyring write failed: ";
constexpr std::string_view kReadFailed = "keyring read failed: ";
constexpr std::string_view kDeleteFailed = "keyring delete failed: ";

const SecretSchema* schema() {
  // Built once on first use; without SECRET_SCHEMA_DONT_MATCH_NAME libsecret also stores and
  // matches the schema name, so searches see only items made through this schema.
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "orva-vpn";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Cancels the call's cancellable when the budget is spent, from a thread of its own, so
// a keyring (or bus) that does not answer cannot hold the caller.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : at_(Clock::now() + budget), cancellable_(g_cancellable_new()), timer_([this] { run(); }) {}
  // Setting done_ wakes the timer early; the join comes before the unref so the timer thread can
  // never cancel a freed cancellable.
  ~Deadline() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  Clock::time_point at() const { return at_; }
  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return expired_.load(); }
  // What is left of the budget, in milliseconds, at least 1.
  int remainingMs() const {
    // A spent budget yields 1, never a negative value, which GDBus reads as its default timeout:
    // at_ 3 ms in the past gives -3, returned as 1.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }
  void expireNow() {
    // expired_ is set before cancelling, so when the cancelled call returns, callError already
    // sees the expiry and reports the timeout.
    expired_ = true;
    g_cancellable_cancel(cancellable_);
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    // wait_until with a predicate returns false only when at_ passes with done_ still unset, that
    // is, the call outlived its budget.
    if (!cv_.wait_until(lock, at_, [this] { return done_; })) expireNow();
  }

  Clock::time_point at_;
  GCancellable* cancellable_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::thread timer_;  // last: it starts once everything above is set up
};

// Owns a GError.
struct GErr {
  GError* e = nullptr;
  ~GErr() {
    if (e) g_error_free(e);
  }
  // GLib expects the slot to be empty, so a GErr is reused only after calls that succeeded, as in
  // service().
  GError** out() { return &e; }
  explicit operator bool() const { return e != nullptr; }
};

template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* v = nullptr) : p(v) {}
  ~GRef() {
    if (p) g_object_unref(p);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
  // Made without destroy functions, so the table neither copies nor frees its key and value:
  // target must outlive it, which callers ensure by declaring the string before the Attributes.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit Attributes(const std::string& target) {
    g_hash_table_insert(table, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// The text of a failed call: the library's message (a D-Bus error without its
// "GDBus.Error:name: " part), or the budget when that is what ended the call.
Error callError(std::string_view prefix, const Deadline& d, GError* e) {
  // The expiry is checked first because a cancelled call returns only a generic cancellation
  // error.
  if (d.expired()) return Error(std::string(prefix) + "the keyring did not answer in time");
  std::string text = "unknown error";
  if (e) {
    if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
    text = e->message;
  }
  return Error(std::string(prefix) + text);
}

// Secret Service texts go over D-Bus, which takes valid UTF-8 only.
std::string validUtf8(std::string_view s) { return utf8::fromUtf16(utf8::toUtf16(s)); }

// The session bus and the shared Secret Service connection. The bus must not end the
// process when it goes away (GLib's default for the shared session bus).
Result<SecretService*> service(std::string_view prefix, const Deadline& d) {
  GErr err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, d.cancellable(), err.out());
  if (!bus) return fail(callError(prefix, d, err.e));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, d.cancellable(), err.out());
  if (!svc) return fail(callError(prefix, d, err.e));
  return svc;
}

// The default collection, unlocked; never unlocks it.
Result<SecretCollection*> defaultCollection(std::string_view prefix, const Deadline& d, SecretService* svc) {
  GErr err;
  // A call may both return a collection and set an error, so the error is checked first and any
  // collection released.
  SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         d.cancellable(), err.out());
  if (err) {
    if (c) g_object_unref(c);
    return fail(callError(prefix, d, err.e));
  }
  if (!c) return fail(std::string(prefix) + "there is no default keyring");
  if (secret_collection_get_locked(c)) {
    g_object_unref(c);
    return fail(std::string(prefix) + "the keyring is locked");
  }
  return c;
}

// A call's turn: waiting for another call of the store counts against the budget. Does
// not own the lock when the budget ran out first.
std::unique_lock<std::timed_mutex> takeTurn(std::timed_mutex& mu, Deadline& d) {
  std::unique_lock turn(mu, std::defer_lock);
  // A turn not had before at() marks the deadline expired, so the caller's callError reports a
  // timeout.
  if (!turn.try_lock_until(d.at())) d.expireNow();
  return turn;
}

}  // namespace

// Folding makes the target case-insensitive while the label keeps the name as given: "Alice" gives
// target "orva-vpn:alice" and label "orva-vpn:Alice".
std::string keyringTarget(std::string_view user) { return std::string(kPrefix) + foldCase(user); }
std::string keyringLabel(std::string_view user) { return std::string(kPrefix) + validUtf8(user); }

Status KeyringStore::Set(std::string_view user, std::string_view password) {
  // NUL is rejected because the target and label reach libsecret as C strings, which would end at
  // the first NUL.
  if (auto ok = checkName(user); !ok) return ok;
  Deadline deadline(budget_);
  const auto turn = takeTurn(mu_, deadline);
  if (!turn) return fail(callError(kWriteFailed, deadline, nullptr));
  auto svc = service(kWriteFailed, deadline);
  if (!svc) return fail(svc.error());
  auto coll = defaultCollection(kWriteFailed, deadline, *svc);
  if (!coll) return fail(coll.error());
  GRef<SecretCollection> collection(*coll);

  const std::string target = keyringTarget(user);
  const std::string label = keyringLabel(user);
  Attributes attrs(target);
  // The password is stored as its own bytes with content type text/plain, not in the UTF-16 form
  // of utf16LEBytes.
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GErr err;
  // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes instead of adding a
  // second one under the same target.
  SecretItem* item = secret_item_create_sync(collection.get(), schema(), attrs.table, label.c_str(), value,
                                             SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), err.out());
  secret_value_unref(value);
  if (!item) return fail(callError(kWriteFailed, deadline, err.e));
  g_object_unref(item);
  return {};
}

Result<std::string> KeyringStore::Get(std::string_view user) {
  if (auto ok = checkName(user); !ok) return fail(ok.error());
  Deadline deadline(budget_);
  const auto turn = takeTurn(mu_, deadline);
  if (!turn) return fail(callError(kReadFailed, deadline, nullptr));
  auto svc = service(kReadFailed, deadline);
  if (!svc) return fail(svc.error());

  const std::string target = keyringTarget(user);
  Attributes attrs(target);
  GErr err;
  ItemList items;
  // SECRET_SEARCH_LOAD_SECRETS loads secrets with the results; without SECRET_SEARCH_UNLOCK
  // nothing is unlocked, so a locked item is reported below instead.
  items.list = secret_service_search_sync(*svc, schema(), attrs.table, SECRET_SEARCH_LOAD_SECRETS,
                                          deadline.cancellable(), err.out());
  if (err) return fail(callError(kReadFailed, deadline, err.e));
  if (!items.list) return fail(ErrNotStored);

  // Only the first match is read; a missing item or an empty password both end as ErrNotStored.
  auto* item = static_cast<SecretItem*>(items.list->data);
  if (secret_item_get_locked(item)) return fail(std::string(kReadFailed) + "the keyring is locked");
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return fail(std::string(kReadFailed) + "the password could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string password(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (password.empty()) return fail(ErrNotStored);
  return password;
}

Status KeyringStore::Delete(std::string_view user) {
  if (auto ok = checkName(user); !ok) return ok;
  Deadline deadline(budget_);
  const auto turn = takeTurn(mu_, deadline);
  if (!turn) return fail(callError(kDeleteFailed, deadline, nullptr));
  auto svc = service(kDeleteFailed, deadline);
  if (!svc) return fail(svc.error());

  const std::string target = keyringTarget(user);
  Attributes attrs(target);
  GErr err;
  ItemList items;
  // SECRET_SEARCH_ALL returns every match, so all items under this folded target go, such as ones
  // set as "Alice" and "ALICE"; no match is success.
  items.list = secret_service_search_sync(*svc, schema(), attrs.table, SECRET_SEARCH_ALL, deadline.cancellable(),
                                          err.out());
  if (err) return fail(callError(kDeleteFailed, deadline, err.e));
  for (GList* l = items.list; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // A locked item stops the loop; items before it are already deleted.
    if (secret_item_get_locked(item)) return fail(std::string(kDeleteFailed) + "the keyring is locked");
    GErr del;
    if (!secret_item_delete_sync(item, deadline.cancellable(), del.out())) {
      return fail(callError(kDeleteFailed, deadline, del.e));
    }
  }
  return {};
}

bool KeyringStore::Available() {
  constexpr std::string_view kNone;
  Deadline deadline(budget_);
  const auto turn = takeTurn(mu_, deadline);
  if (!turn) return false;
  auto svc = service(kNone, deadline);
  if (!svc) return false;
  // An answer of the service itself, not only of the bus.
  GErr err;
  GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(*svc), "org.freedesktop.DBus.Peer.Ping", nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, deadline.remainingMs(), deadline.cancellable(),
                                           err.out());
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::shared_ptr<CredentialStore> systemStore() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<KeyringStore>();
  return store;
}

}  // namespace orva::secret
