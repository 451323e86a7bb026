// Credential Manager: what the store passes to the system and makes of its answers (with
// stand-in functions that record every call), then the real thing under Wine.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "common/win.hpp"
#include "secret/credman_win.hpp"

namespace orva::secret {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Stand-in functions -------------------------------------------------------------------

struct Recorder {
  // The tests sum these counters to show that a refused call reached no system function. frees
  // must be one after a successful read and zero after a failed one.
  int writes = 0, reads = 0, removes = 0, frees = 0;
  // What the last write passed.
  CREDENTIALW written{};
  std::wstring writtenTarget, writtenUser;
  Bytes writtenBlob;
  // An empty password must arrive with a null blob pointer, not a pointer to zero bytes.
  bool blobWasNull = false;
  // Starts at 99 so that an expectation of 0 holds only once a call has actually passed 0.
  DWORD writeFlags = 99;
  // What the last read or delete passed.
  std::wstring target;
  // These also start at 99, so checks of 1 and 0 prove that the last read or delete set them.
  DWORD type = 99, flags = 99;
  // The answers.
  BOOL result = TRUE;
  DWORD error = 0;
  // fakeRead hands this pointer out on success. freed receives whatever the store passes to the
  // free function, so tests can match the two.
  PCREDENTIALW record = nullptr;
  PVOID freed = nullptr;
  bool available = true;
};

Recorder rec;

// fakeWrite copies the text and blob while the call is still running. rec.written is only a
// shallow copy of the record, so its pointer fields are compared only against null.
BOOL WINAPI fakeWrite(PCREDENTIALW c, DWORD flags) {
  ++rec.writes;
  rec.written = *c;
  rec.writtenTarget = c->TargetName ? c->TargetName : L"<null>";
  rec.writtenUser = c->UserName ? c->UserName : L"<null>";
  rec.blobWasNull = c->CredentialBlob == nullptr;
  // A null blob gives a zero-length range here, so an empty password leaves writtenBlob empty
  // instead of reading through the null pointer.
  rec.writtenBlob.assign(c->CredentialBlob, c->CredentialBlob + (c->CredentialBlob ? c->CredentialBlobSize : 0));
  rec.writeFlags = flags;
  ::SetLastError(rec.error);
  return rec.result;
}

BOOL WINAPI fakeRead(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* out) {
  ++rec.reads;
  rec.target = target;
  rec.type = type;
  rec.flags = flags;
  // *out is written only on success, so a failing read leaves the store no record to free.
  if (rec.result) *out = rec.record;
  ::SetLastError(rec.error);
  return rec.result;
}

BOOL WINAPI fakeDelete(LPCWSTR target, DWORD type, DWORD flags) {
  ++rec.removes;
  rec.target = target;
  rec.type = type;
  rec.flags = flags;
  ::SetLastError(rec.error);
  return rec.result;
}

// Only records the pointer: the records handed out are locals of the test, and releasing them for
// real would be wrong.
VOID WINAPI fakeFree(PVOID p) {
  ++rec.frees;
  rec.freed = p;
}

bool fakeAvailable() { return rec.available; }

const CredApi kFake{fakeWrite, fakeRead, fakeDelete, fakeFree, fakeAvailable};

class CredManCalls : public testing::Test {
 protected:
  // rec is global, so without this reset the counters and answers of one test would carry into the
  // next.
  void SetUp() override { rec = Recorder{}; }
  CredManStore store{kFake};
};

// Gives an empty string for success and otherwise the message, so one EXPECT_EQ checks both
// whether a call failed and how.
std::string outcome(const Status& st) { return st ? std::string() : st.error().message(); }
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string() : r.error().message();
}

// Set must write exactly one record: type 1 (CRED_TYPE_GENERIC), persistence 2
// (CRED_PERSIST_LOCAL_MACHINE), no comment, alias, attributes or timestamp, and no write flags.
TEST_F(CredManCalls, SetFillsTheRecordExactly) {
  ASSERT_TRUE(store.Set("Mario.Rossi", "p\xC3\xA4ss\xF0\x9F\x98\x80"));
  EXPECT_EQ(rec.writes, 1);
  EXPECT_EQ(rec.writeFlags, 0u);
  EXPECT_EQ(rec.written.Flags, 0u);
  EXPECT_EQ(rec.written.Type, 1u);
  EXPECT_EQ(rec.writtenTarget, L"orva-vpn:Mario.Rossi");
  EXPECT_EQ(rec.written.Comment, nullptr);
  EXPECT_EQ(rec.written.LastWritten.dwLowDateTime, 0u);
  EXPECT_EQ(rec.written.LastWritten.dwHighDateTime, 0u);
  EXPECT_EQ(rec.written.CredentialBlobSize, 12u);  // p ä s s + a surrogate pair: six units
  // Each UTF-16 unit is stored low byte first, and no zero terminator is appended, so the blob is
  // exactly 6 × 2 = 12 bytes.
  EXPECT_EQ(rec.writtenBlob, (Bytes{'p', 0, 0xE4, 0, 's', 0, 's', 0, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(rec.written.Persist, 2u);
  EXPECT_EQ(rec.written.AttributeCount, 0u);
  EXPECT_EQ(rec.written.Attributes, nullptr);
  EXPECT_EQ(rec.written.TargetAlias, nullptr);
  EXPECT_EQ(rec.writtenUser, L"Mario.Rossi");
}

TEST_F(CredManCalls, EmptyPasswordIsSizeZeroAndNoBlob) {
  ASSERT_TRUE(store.Set("u", ""));
  EXPECT_EQ(rec.written.CredentialBlobSize, 0u);
  EXPECT_TRUE(rec.blobWasNull);
}

// The name is neither folded nor trimmed: case, spaces, non-ASCII and a backslash all reach both
// the target and UserName unchanged.
TEST_F(CredManCalls, TargetKeepsTheNameAsGiven) {
  for (const std::string name : {"Mario", "MARIO", " mario ", "Zo\xC3\xAB", "DOMAIN\\mario"}) {
    ASSERT_TRUE(store.Set(name, "x"));
    EXPECT_EQ(rec.writtenTarget, L"orva-vpn:" + win::wide(name));
    EXPECT_EQ(rec.writtenUser, win::wide(name));
    // Get and Delete are checked only for the target they pass, so they are made to fail quickly.
    // The answers are restored for the next name.
    rec.result = FALSE;
    rec.error = ERROR_NOT_FOUND;
    (void)store.Get(name);
    EXPECT_EQ(rec.target, L"orva-vpn:" + win::wide(name));
    (void)store.Delete(name);
    EXPECT_EQ(rec.target, L"orva-vpn:" + win::wide(name));
    rec.result = TRUE;
    rec.error = 0;
  }
}

// A NUL-terminated target would be cut at the embedded NUL, so the store refuses the name with
// "invalid argument". Has just returns false.
TEST_F(CredManCalls, NulInTheNameMakesNoSystemCall) {
  const std::string name("ma\0rio", 6);
  EXPECT_EQ(outcome(store.Set(name, "x")), "invalid argument");
  EXPECT_EQ(outcome(store.Get(name)), "invalid argument");
  EXPECT_EQ(outcome(store.Delete(name)), "invalid argument");
  EXPECT_FALSE(store.Has(name));
  // All four counters at zero show that none of the four calls, Has included, reached the system.
  EXPECT_EQ(rec.writes + rec.reads + rec.removes + rec.frees, 0);
}

// The password is counted by length, not by a terminator, so an inner NUL becomes one zero unit
// (bytes 0, 0) in the blob.
TEST_F(CredManCalls, NulInThePasswordIsStored) {
  ASSERT_TRUE(store.Set("u", std::string("a\0b", 3)));
  EXPECT_EQ(rec.writtenBlob, (Bytes{'a', 0, 0, 0, 'b', 0}));
}

// One system error and the outcome expected from Set, Get and Delete, where an empty string means
// success.
struct FailCase {
  std::string name;
  DWORD error;
  std::string set, get, del;  // the three outcomes
};

class CredManFailures : public CredManCalls, public testing::WithParamInterface<FailCase> {};

TEST_P(CredManFailures, ReportTheSystemsMessage) {
  const auto& c = GetParam();
  rec.result = FALSE;
  rec.error = c.error;
  EXPECT_EQ(outcome(store.Set("u", "pw")), c.set);
  auto got = store.Get("u");
  EXPECT_EQ(outcome(got), c.get);
  if (!got) {
    // Only ERROR_NOT_FOUND counts as "not stored"; every other error is a real failure.
    EXPECT_EQ(isNotStored(got.error()), c.error == ERROR_NOT_FOUND);
  }
  EXPECT_EQ(outcome(store.Delete("u")), c.del);
  EXPECT_FALSE(store.Has("u"));
  // A failed read hands out no record, so nothing may be freed. Type 1 and flags 0 come from the
  // last call, Delete.
  EXPECT_EQ(rec.frees, 0);
  EXPECT_EQ(rec.type, 1u);
  EXPECT_EQ(rec.flags, 0u);
}

// Set fails even on ERROR_NOT_FOUND, since a write error is never read as "not stored". With last
// error 0 the message says "unknown error" rather than ending in empty text.
INSTANTIATE_TEST_SUITE_P(
    All, CredManFailures,
    testing::Values(FailCase{"NotFound", ERROR_NOT_FOUND, "CredWrite failed: " + win::errorText(ERROR_NOT_FOUND),
                             "no stored password", ""},
                    FailCase{"AccessDenied", ERROR_ACCESS_DENIED, "CredWrite failed: " + win::errorText(ERROR_ACCESS_DENIED),
                             "CredRead failed: " + win::errorText(ERROR_ACCESS_DENIED),
                             "CredDelete failed: " + win::errorText(ERROR_ACCESS_DENIED)},
                    FailCase{"NoSession", ERROR_NO_SUCH_LOGON_SESSION,
                             "CredWrite failed: " + win::errorText(ERROR_NO_SUCH_LOGON_SESSION),
                             "CredRead failed: " + win::errorText(ERROR_NO_SUCH_LOGON_SESSION),
                             "CredDelete failed: " + win::errorText(ERROR_NO_SUCH_LOGON_SESSION)},
                    FailCase{"NoErrorCode", 0, "CredWrite failed: unknown error", "CredRead failed: unknown error",
                             "CredDelete failed: unknown error"}),
    [](const auto& p) { return p.param.name; });

// The system text must carry no CR or LF and must still add something after the prefix.
TEST_F(CredManCalls, SystemMessagesHaveNoLineBreak) {
  rec.result = FALSE;
  rec.error = ERROR_ACCESS_DENIED;
  const std::string m = outcome(store.Set("u", "pw"));
  EXPECT_GT(m.size(), std::string("CredWrite failed: ").size());
  EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos);
}

struct ReadCase {
  std::string name;
  Bytes blob;        // the record's blob
  bool nullBlob;     // the pointer absent although the size says otherwise
  std::string want;  // "" for ErrNotStored
};

class CredManReads : public CredManCalls, public testing::WithParamInterface<ReadCase> {};

// The record lives on this test's stack. The test checks that the store releases exactly that
// pointer, once, whatever the decode outcome.
TEST_P(CredManReads, DecodeTheBlobAndReleaseTheRecord) {
  const auto& c = GetParam();
  Bytes blob = c.blob;
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  record.CredentialBlobSize = static_cast<DWORD>(blob.size());
  // An empty blob gets a null pointer, the same form Set produces for an empty password.
  record.CredentialBlob = c.nullBlob || blob.empty() ? nullptr : blob.data();
  // NoPointer: the size claims 4 bytes but the pointer is null, and the store must report "not
  // stored" without reading.
  if (c.nullBlob) record.CredentialBlobSize = 4;
  rec.record = &record;

  auto got = store.Get("mario");
  EXPECT_EQ(rec.target, L"orva-vpn:mario");
  EXPECT_EQ(rec.type, 1u);
  EXPECT_EQ(rec.flags, 0u);
  if (c.want.empty()) {
    ASSERT_FALSE(got);
    EXPECT_TRUE(isNotStored(got.error()));
    EXPECT_EQ(got.error().message(), "no stored password");
  } else {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(rec.frees, 1);
  EXPECT_EQ(rec.freed, &record);
  // Has agrees with Get: it is true only when the blob decodes to a non-empty password.
  EXPECT_EQ(store.Has("mario"), !c.want.empty());
}

// The blob is read as whole little-endian units. A trailing odd byte is dropped, so {'a',0,'b'}
// gives "a", and a trailing zero unit stays as a NUL character. A lone surrogate is replaced, not
// rejected. Fewer than two bytes, or no pointer, decodes to empty and is "not stored".
INSTANTIATE_TEST_SUITE_P(
    All, CredManReads,
    testing::Values(ReadCase{"Text", {'p', 0, 'w', 0}, false, "pw"},
                    ReadCase{"NonBmp", {0x3D, 0xD8, 0x00, 0xDE, 'x', 0}, false, "\xF0\x9F\x98\x80x"},
                    ReadCase{"TrailingZeroKept", {'a', 0, 'b', 0, 0, 0}, false, std::string("ab\0", 3)},
                    ReadCase{"OddByteIgnored", {'a', 0, 'b'}, false, "a"},
                    ReadCase{"LoneSurrogate", {0x3D, 0xD8}, false, "\xEF\xBF\xBD"},
                    ReadCase{"EmptyBlob", {}, false, ""}, ReadCase{"OneByte", {'a'}, false, ""},
                    ReadCase{"NoPointer", {}, true, ""}),
    [](const auto& p) { return p.param.name; });

// Available only asks the availability hook; it never writes, reads or deletes.
TEST_F(CredManCalls, AvailableAsksTheLoader) {
  EXPECT_TRUE(store.Available());
  rec.available = false;
  EXPECT_FALSE(store.Available());
  EXPECT_EQ(rec.writes + rec.reads + rec.removes, 0);
}

// --- The real Credential Manager ------------------------------------------------------------

// User names of this run only, so runs never meet each other's entries.
std::string uniqueName(std::string_view base) {
  // run is drawn once per process and n counts up. The first name of a run ends in -<run>-0, the
  // next in -<run>-1.
  static const unsigned run = std::random_device{}();
  static std::atomic<int> n{0};
  return std::string(base) + "-" + std::to_string(run) + "-" + std::to_string(n++);
}

std::wstring targetOf(const std::string& user) { return L"orva-vpn:" + win::wide(user); }

// Reads the entry with the system's own functions.
struct RawEntry {
  bool found = false;
  DWORD type = 0, persist = 0;
  std::wstring target, user;
  Bytes blob;
  bool blobNull = false;
  bool commentNull = false, aliasNull = false;
  DWORD attributes = 0;
};

// found stays false when CredReadW fails for any reason, not only when the entry is missing.
RawEntry readRaw(const std::string& user) {
  RawEntry e;
  PCREDENTIALW c = nullptr;
  if (!::CredReadW(targetOf(user).c_str(), CRED_TYPE_GENERIC, 0, &c)) return e;
  e.found = true;
  e.type = c->Type;
  e.persist = c->Persist;
  e.target = c->TargetName ? c->TargetName : L"";
  e.user = c->UserName ? c->UserName : L"";
  e.blobNull = c->CredentialBlob == nullptr;
  if (c->CredentialBlob) e.blob.assign(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize);
  // A null comment and an empty one both count as absent, and the same holds for the alias.
  e.commentNull = c->Comment == nullptr || *c->Comment == 0;
  e.aliasNull = c->TargetAlias == nullptr || *c->TargetAlias == 0;
  e.attributes = c->AttributeCount;
  ::CredFree(c);
  return e;
}

// Writes a blob as another program might.
bool writeRaw(const std::string& user, Bytes blob) {
  // Plants blobs the store itself would never write, such as an odd length or a trailing zero
  // unit, under the same target and UserName form the store uses.
  std::wstring target = targetOf(user), name = win::wide(user);
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = blob.empty() ? nullptr : blob.data();
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = name.data();
  return ::CredWriteW(&c, 0);
}

class CredManReal : public testing::Test {
 protected:
  // Deletes every name handed out, even after a failed assertion. Results are ignored, since
  // deleting a name never stored succeeds anyway.
  void TearDown() override {
    for (const auto& u : made) (void)store->Delete(u);
  }
  // Registers each new name for cleanup before returning it.
  std::string user(std::string_view base) {
    made.push_back(uniqueName(base));
    return made.back();
  }
  std::shared_ptr<CredentialStore> store = systemStore();
  std::vector<std::string> made;
};

TEST_F(CredManReal, IsAvailable) { EXPECT_TRUE(store->Available()); }

TEST_F(CredManReal, RoundTrips) {
  for (const std::string& pw :
       std::vector<std::string>{"secret", "p\xC3\xA4ssw\xC3\xB6rd \xC3\xA9\xC3\xA8\xC3\xA0", "\xF0\x9F\x94\x90\xF0\x9F\x98\x80",
                                "mix \xF0\x9F\x98\x80 \xCE\xA3 \xD0\x96 \xE6\x97\xA5", std::string(600, 'x')}) {
    const std::string u = user("Round.Trip");
    ASSERT_TRUE(store->Set(u, pw)) << pw;
    auto got = store->Get(u);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, pw);
    EXPECT_TRUE(store->Has(u));

    const RawEntry e = readRaw(u);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.type, 1u);
    EXPECT_EQ(e.persist, 2u);
    EXPECT_EQ(e.target, targetOf(u));
    EXPECT_EQ(e.user, win::wide(u));
    EXPECT_EQ(e.blob, utf16LEBytes(pw));
    EXPECT_TRUE(e.commentNull);
    EXPECT_TRUE(e.aliasNull);
    EXPECT_EQ(e.attributes, 0u);
  }
}

TEST_F(CredManReal, SetReplaces) {
  const std::string u = user("Replace");
  ASSERT_TRUE(store->Set(u, "first"));
  ASSERT_TRUE(store->Set(u, "second"));
  EXPECT_EQ(store->Get(u).value_or("?"), "second");
}

// The system holds an entry with an empty blob, yet Get reports "not stored" and Has is false.
TEST_F(CredManReal, EmptyPasswordIsNotAUsablePassword) {
  const std::string u = user("Empty");
  ASSERT_TRUE(store->Set(u, ""));
  const RawEntry e = readRaw(u);
  ASSERT_TRUE(e.found);
  EXPECT_TRUE(e.blob.empty());
  auto got = store->Get(u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_FALSE(store->Has(u));
}

// Eight bytes give four units, the last of them zero, so Get returns four characters ending in
// NUL.
TEST_F(CredManReal, TrailingZeroPairIsKept) {
  const std::string u = user("Zero");
  ASSERT_TRUE(writeRaw(u, {'a', 0, 'b', 0, 'c', 0, 0, 0}));
  auto got = store->Get(u);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::string("abc\0", 4));
}

// A single byte holds no whole unit, so it decodes to empty and is reported as not stored.
TEST_F(CredManReal, OneByteBlobIsNotStored) {
  const std::string u = user("OneByte");
  ASSERT_TRUE(writeRaw(u, {'a'}));
  auto got = store->Get(u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
}

// Deleting a name that was never stored succeeds, so Delete can be repeated safely.
TEST_F(CredManReal, UnknownNameIsNotStoredAndDeletes) {
  const std::string u = user("Never");
  auto got = store->Get(u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_EQ(got.error().message(), "no stored password");
  EXPECT_FALSE(store->Has(u));
  EXPECT_TRUE(store->Delete(u));
}

TEST_F(CredManReal, DeleteRemoves) {
  const std::string u = user("Delete");
  ASSERT_TRUE(store->Set(u, "pw"));
  ASSERT_TRUE(store->Delete(u));
  EXPECT_FALSE(readRaw(u).found);
  auto got = store->Get(u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotStored(got.error()));
  EXPECT_TRUE(store->Delete(u));
}

// The target is built from the name as given; the names still denote one account.
TEST_F(CredManReal, CaseDifferingNamesGiveTargetsThatDifferTheSameWay) {
  // user() registers only the lower-case name. The upper-case one is pushed by hand after Set, so
  // TearDown removes it too.
  const std::string lower = user("case.user");
  std::string upper = lower;
  // Passing the value as unsigned char keeps toupper defined for bytes above 127. The base name is
  // ASCII, so this upper-cases every letter.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(store->Set(upper, "pw"));
  made.push_back(upper);
  const RawEntry e = readRaw(upper);
  ASSERT_TRUE(e.found);
  EXPECT_EQ(e.target, targetOf(upper));
  EXPECT_NE(e.target, targetOf(lower));
  // The two targets differ exactly by case, and SameAccount still reports the two names as one
  // account.
  EXPECT_TRUE(SameAccount(upper, lower));
}

TEST_F(CredManReal, NulInTheNameIsRefused) {
  EXPECT_EQ(outcome(store->Set(std::string("a\0b", 3), "pw")), "invalid argument");
}

}  // namespace
}  // namespace orva::secret

#endif
