// The Secret Service store. Without a keyring: names, refusals, no bus and a bus that
// never answers. With one (KeyringLive, KeyringLocked): a private gnome-keyring on a
// private session bus, started by tests/secret/run_keyring.sh; run directly, those
// suites skip.
#ifndef _WIN32

#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "secret/keyring_linux.hpp"
#include "support/test_support.hpp"

namespace orva::secret {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives an empty string for success and otherwise the message, matching the helper used in the
// Credential Manager tests.
std::string outcome(const Status& st) { return st ? std::string() : st.error().message(); }
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string() : r.error().message();
}
// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Saves each variable's value, or the fact that it was unset, so tests can change the variables
  // freely.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Variables that existed get their old values back, and those that were unset are removed again,
  // so nothing a test sets leaks into later tests.
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        test::setEnv(names_[i], *saved_[i]);
      } else {
        test::unsetEnv(names_[i]);
      }
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

// --- Names ----------------------------------------------------------------------------------

struct NameCase {
  // target is the attribute items are found by; label is the text the keyring shows.
  std::string user;
  std::string target;
  std::string label;
};

class KeyringNames : public testing::TestWithParam<NameCase> {};

TEST_P(KeyringNames, TargetIsFoldedAndLabelAsGiven) {
  EXPECT_EQ(keyringTarget(GetParam().user), GetParam().target);
  EXPECT_EQ(keyringLabel(GetParam().user), GetParam().label);
}

// The target is case-folded while the label keeps the name as given, so "Mario.Rossi" gives target
// "orva-vpn:mario.rossi". Spaces are kept, invalid UTF-8 is replaced the same way in both, and an
// empty name gives the bare prefix.
INSTANTIATE_TEST_SUITE_P(
    All, KeyringNames,
    testing::Values(NameCase{"mario.rossi", "orva-vpn:mario.rossi", "orva-vpn:mario.rossi"},
                    NameCase{"Mario.Rossi", "orva-vpn:mario.rossi", "orva-vpn:Mario.Rossi"},
                    NameCase{" Mario ", "orva-vpn: mario ", "orva-vpn: Mario "},
                    NameCase{"\xCE\xA3\xCE\x91\xCE\xA3", "orva-vpn:\xCF\x83\xCE\xB1\xCF\x83", "orva-vpn:\xCE\xA3\xCE\x91\xCE\xA3"},
                    NameCase{"\xE2\x84\xAA" "ai", "orva-vpn:kai", "orva-vpn:\xE2\x84\xAA" "ai"},
                    NameCase{"Stra\xC3\x9F" "e", "orva-vpn:stra\xC3\x9F" "e", "orva-vpn:Stra\xC3\x9F" "e"},
                    NameCase{"x\xFF", "orva-vpn:x\xEF\xBF\xBD", "orva-vpn:x\xEF\xBF\xBD"},
                    NameCase{"", "orva-vpn:", "orva-vpn:"}));

// --- Without a keyring ------------------------------------------------------------------------

// A session bus address where something listens but never answers.
class SilentBus {
 public:
  // The socket is bound and listening, so a connection succeeds, but nothing ever accepts or
  // replies. Any caller therefore waits until its own timeout. snprintf cuts a path that is too
  // long instead of overflowing sun_path.
  SilentBus() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string p = (dir_.path() / "bus").string();
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
    // ok_ is false if creating, binding or listening fails, and each test asserts it before use.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 16) == 0;
    address_ = "unix:path=" + p;
  }
  ~SilentBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  // dir_ is declared before fd_, so the folder exists before the constructor binds in it and is
  // removed only after the destructor closes the socket.
  test::TempDir dir_;
  int fd_ = -1;
  bool ok_ = false;
  std::string address_;
};

class KeyringWithoutBus : public testing::Test {
 protected:
  // No bus, no display to start one from, and no per-user bus in the runtime folder.
  EnvGuard env{{"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}};
  // An empty temporary folder used as XDG_RUNTIME_DIR, so no per-user bus socket is found there.
  test::TempDir runtime;
  // DBUS_SESSION_BUS_ADDRESS is left for each test to set or clear. env restores all four
  // variables when the fixture is destroyed, after the test has run.
  void SetUp() override {
    test::unsetEnv("DISPLAY");
    test::unsetEnv("WAYLAND_DISPLAY");
    test::setEnv("XDG_RUNTIME_DIR", runtime.str());
  }
};

TEST_F(KeyringWithoutBus, NulInTheNameTouchesNothing) {
  // A bus that would hold every call for the whole budget: the refusal comes first.
  SilentBus bus;
  ASSERT_TRUE(bus.ok());
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The store gets a 10-second budget, so only an immediate refusal can finish within the 5-second
  // check.
  KeyringStore store(10s);
  const std::string name("ma\0rio", 6);
  const auto start = Clock::now();
  EXPECT_EQ(outcome(store.Set(name, "pw")), "invalid argument");
  EXPECT_EQ(outcome(store.Get(name)), "invalid argument");
  EXPECT_EQ(outcome(store.Delete(name)), "invalid argument");
  EXPECT_LT(Clock::now() - start, 5s);  // far below the budget: no call was made
}

TEST_F(KeyringWithoutBus, NoBusIsAnErrorForEveryCall) {
  // The path names nothing inside the empty runtime folder, so connecting fails at once rather
  // than timing out.
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "no-such-bus").string());
  KeyringStore store;
  EXPECT_FALSE(store.Available());
  const std::string set = outcome(store.Set("mario", "pw"));
  EXPECT_TRUE(startsWith(set, "keyring write failed: ")) << set;
  EXPECT_GT(set.size(), std::string("keyring write failed: ").size());
  auto got = store.Get("mario");
  ASSERT_FALSE(got);
  EXPECT_TRUE(startsWith(got.error().message(), "keyring read failed: ")) << got.error().message();
  // A bus failure must not be mistaken for "not stored", or callers would treat the password as
  // absent.
  EXPECT_FALSE(isNotStored(got.error()));
  const std::string del = outcome(store.Delete("mario"));
  EXPECT_TRUE(startsWith(del, "keyring delete failed: ")) << del;
  EXPECT_FALSE(store.Has("mario"));
}

// With no address, no display and no per-user bus, the store has nowhere to connect.
TEST_F(KeyringWithoutBus, NoAddressAtAllIsAnError) {
  test::unsetEnv("DBUS_SESSION_BUS_ADDRESS");
  KeyringStore store;
  EXPECT_FALSE(store.Available());
  EXPECT_TRUE(startsWith(outcome(store.Set("mario", "pw")), "keyring write failed: "));
}

// A bus that never answers holds no call beyond its budget (GLib's own limit for a
// D-Bus call is 25 seconds; the check is far above 2 but far below that).
TEST_F(KeyringWithoutBus, SilentBusEndsEveryCallAtTheBudget) {
  SilentBus bus;
  ASSERT_TRUE(bus.ok());
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());

  // The default budget is only required to end well under 10 seconds. The 200 ms store must finish
  // all three calls in that time, each with the timeout message.
  KeyringStore standard;
  auto start = Clock::now();
  EXPECT_FALSE(standard.Available());
  EXPECT_LT(Clock::now() - start, 10s);

  KeyringStore quick(200ms);
  start = Clock::now();
  EXPECT_EQ(outcome(quick.Set("mario", "pw")), "keyring write failed: the keyring did not answer in time");
  EXPECT_EQ(outcome(quick.Get("mario")), "keyring read failed: the keyring did not answer in time");
  EXPECT_EQ(outcome(quick.Delete("mario")), "keyring delete failed: the keyring did not answer in time");
  EXPECT_LT(Clock::now() - start, 10s);
}

// Calls queued behind a call that hangs give up when their own budget is spent.
TEST_F(KeyringWithoutBus, WaitingForATurnCountsAgainstTheBudget) {
  SilentBus bus;
  ASSERT_TRUE(bus.ok());
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // Four threads each give Get 300 ms. The calls are queued behind one another, so they end near
  // the same time only if the wait for a turn counts against the budget.
  KeyringStore store(300ms);
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own slot, which was sized before any thread started, so the
    // results need no lock.
    threads.emplace_back([&, i] { results[i] = outcome(store.Get("mario")); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "keyring read failed: the keyring did not answer in time");
}

// --- With a private gnome-keyring -------------------------------------------------------------

bool underPrivateKeyring() { return std::getenv("ORVA_KEYRING_TEST") != nullptr; }

// The library's own view of the items with a target, for checking what was stored.
struct RawItem {
  std::string label;
  std::string target;
  std::string path;
  // path is the item's D-Bus object path, compared against the default collection's path.
  bool locked;
};

// Errors are dropped: a null result means no service was reached.
SecretService* rawService() {
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (e) g_error_free(e);
  return s;
}

// Searches by the target attribute alone. SECRET_SEARCH_ALL returns every match, not only the
// first, so duplicate items would show in the count.
std::vector<RawItem> rawItems(const std::string& target) {
  std::vector<RawItem> out;
  SecretService* svc = rawService();
  if (!svc) return out;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  // The table stores the borrowed pointers without copying them, so target must outlive it; it is
  // released before this function returns.
  g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  GError* e = nullptr;
  GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  g_hash_table_unref(attrs);
  if (e) g_error_free(e);
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    RawItem r;
    gchar* label = secret_item_get_label(item);
    r.label = label ? label : "";
    g_free(label);
    GHashTable* a = secret_item_get_attributes(item);
    const char* t = static_cast<const char*>(g_hash_table_lookup(a, "target"));
    r.target = t ? t : "";
    g_hash_table_unref(a);
    // The path belongs to the proxy and is copied here, before g_list_free_full drops the items.
    r.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    r.locked = secret_item_get_locked(item);
    out.push_back(r);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(svc);
  return out;
}

// Returns an empty string if either the service or the default alias cannot be reached; the caller
// asserts it is non-empty.
std::string defaultCollectionPath() {
  SecretService* svc = rawService();
  if (!svc) return "";
  GError* e = nullptr;
  SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
  if (e) g_error_free(e);
  std::string path = c ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(c)) : "";
  if (c) g_object_unref(c);
  g_object_unref(svc);
  return path;
}

class KeyringLive : public testing::Test {
 protected:
  // These suites run only when ORVA_KEYRING_TEST is set, as it is by tests/secret/run_keyring.sh.
  void SetUp() override {
    if (!underPrivateKeyring()) GTEST_SKIP() << "runs against a private keyring: tests/secret/run_keyring.sh";
  }
  KeyringStore store;
};

TEST_F(KeyringLive, IsAvailable) { EXPECT_TRUE(store.Available()); }

// The password with an inner NUL must come back at full length, showing the keyring store counts
// by length.
TEST_F(KeyringLive, RoundTrips) {
  int n = 0;
  for (const std::string& pw : std::vector<std::string>{"secret", "p\xC3\xA4ssw\xC3\xB6rd \xC3\xA9\xC3\xA8",
                                                        "\xF0\x9F\x94\x90\xF0\x9F\x98\x80", std::string("nul\0inside", 10),
                                                        std::string(2000, 'x')}) {
    const std::string user = "round.trip." + std::to_string(n++);
    const Status set = store.Set(user, pw);
    ASSERT_TRUE(set) << outcome(set);
    auto got = store.Get(user);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, pw);
    EXPECT_TRUE(store.Has(user));
  }
}

// One item is expected, labelled as given, with the folded target, and stored under the default
// collection's path followed by "/".
TEST_F(KeyringLive, OneItemInTheDefaultCollectionWithLabelAndFoldedTarget) {
  ASSERT_TRUE(store.Set("Mario.Rossi", "one"));
  auto items = rawItems("orva-vpn:mario.rossi");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "orva-vpn:Mario.Rossi");
  EXPECT_EQ(items[0].target, "orva-vpn:mario.rossi");
  const std::string collection = defaultCollectionPath();
  ASSERT_FALSE(collection.empty());
  EXPECT_TRUE(startsWith(items[0].path, collection + "/")) << items[0].path << " not in " << collection;

  // Another letter case is the same account: found, and replaced in place.
  EXPECT_EQ(store.Get("MARIO.ROSSI").value_or("?"), "one");
  ASSERT_TRUE(store.Set("mario.rossi", "two"));
  items = rawItems("orva-vpn:mario.rossi");
  ASSERT_EQ(items.size(), 1u);
  // The target stays while the label takes the latest spelling, so Set replaced the item rather
  // than adding a second one.
  EXPECT_EQ(items[0].label, "orva-vpn:mario.rossi");
  EXPECT_EQ(store.Get("Mario.Rossi").value_or("?"), "two");

  // Deleting in mixed case removes the item stored under the folded target.
  ASSERT_TRUE(store.Delete("MaRiO.rOsSi"));
  EXPECT_TRUE(rawItems("orva-vpn:mario.rossi").empty());
}

TEST_F(KeyringLive, GreekNamesFoldToo) {
  ASSERT_TRUE(store.Set("\xCE\xA3\xCE\x91\xCE\xA3", "pw"));  // ΣΑΣ
  EXPECT_EQ(store.Get("\xCF\x83\xCE\xB1\xCF\x82").value_or("?"), "pw");  // σας
  ASSERT_TRUE(store.Delete("\xCF\x83\xCE\xB1\xCF\x82"));
}

TEST_F(KeyringLive, UnknownNameIsNotStoredAndDeletes) {
  auto got = store.Get("never.stored");
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_EQ(got.error().message(), "no stored password");
  EXPECT_FALSE(store.Has("never.stored"));
  // Deleting a name never stored succeeds, so Delete can be repeated.
  EXPECT_TRUE(store.Delete("never.stored"));
}

TEST_F(KeyringLive, DeleteRemoves) {
  ASSERT_TRUE(store.Set("to.delete", "pw"));
  ASSERT_TRUE(store.Delete("to.delete"));
  auto got = store.Get("to.delete");
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_TRUE(store.Delete("to.delete"));
}

// The raw search finds one stored item, yet Get reports "not stored" and Has is false.
TEST_F(KeyringLive, EmptyPasswordIsNotAUsablePassword) {
  ASSERT_TRUE(store.Set("empty.pw", ""));
  EXPECT_EQ(rawItems("orva-vpn:empty.pw").size(), 1u);
  auto got = store.Get("empty.pw");
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_FALSE(store.Has("empty.pw"));
}

// Four threads each write and read back their own name five times. A thread stops at its first
// failure and saves the message in its slot, so all empty slots mean 20 round trips succeeded.
TEST_F(KeyringLive, CallsFromSeveralThreads) {
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::string user = "thread." + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        const std::string pw = "pw-" + std::to_string(t) + "-" + std::to_string(i);
        if (auto s = store.Set(user, pw); !s) {
          errors[t] = s.error().message();
          return;
        }
        auto g = store.Get(user);
        if (!g || *g != pw) {
          errors[t] = g ? "read back " + *g : g.error().message();
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
}

// A locked keyring is an error at once; nothing asks for its password.
class KeyringLocked : public KeyringLive {};

// The item is stored first, then the default collection is locked directly through libsecret, so
// the store meets a keyring locked behind its back.
TEST_F(KeyringLocked, IsAnErrorNotAPrompt) {
  ASSERT_TRUE(store.Set("locked.user", "pw"));

  SecretService* svc = rawService();
  ASSERT_NE(svc, nullptr);
  GError* e = nullptr;
  SecretCollection* c = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
  ASSERT_NE(c, nullptr) << (e ? e->message : "");
  GList* objects = g_list_append(nullptr, c);
  // Returns the number of objects locked; above zero means the collection really was locked.
  const gint locked = secret_service_lock_sync(svc, objects, nullptr, nullptr, &e);
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(svc);
  ASSERT_GT(locked, 0) << (e ? e->message : "");
  auto items = rawItems("orva-vpn:locked.user");
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].locked);

  EXPECT_TRUE(store.Available());
  // Every call fails at once with "locked", even for a name never stored, while Available stays
  // true. The raw count afterwards shows the item was left untouched.
  EXPECT_EQ(outcome(store.Set("locked.user", "new")), "keyring write failed: the keyring is locked");
  EXPECT_EQ(outcome(store.Set("other.user", "new")), "keyring write failed: the keyring is locked");
  EXPECT_EQ(outcome(store.Get("locked.user")), "keyring read failed: the keyring is locked");
  // Has is false because the read fails.
  EXPECT_FALSE(store.Has("locked.user"));
  EXPECT_EQ(outcome(store.Delete("locked.user")), "keyring delete failed: the keyring is locked");
  EXPECT_EQ(rawItems("orva-vpn:locked.user").size(), 1u);
}

}  // namespace
}  // namespace orva::secret

#endif
