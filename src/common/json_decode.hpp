// Reading JSON request and answer bodies into records. Every body the product reads goes
// through here, so they all follow the same rules:
//
//  - Only the first JSON value of the text is read; whatever follows it is not looked at
//    (Strict, below, reads a whole document instead).
//    Empty text, malformed JSON and a value cut off before its end are errors, and then
//    nothing is stored.
//  - The value must be an object, or null (which leaves the record as it was).
//  - Members are matched to fields by name: an exact match first, otherwise one that
//    differs only in letter case (ASCII letters, plus U+017F ſ for "s" and U+212A K for
//    "k"). Unknown members are ignored; of a member given twice the last one wins; a
//    member whose value is null leaves its field as it was.
//  - A member of the wrong JSON type for its field (a number for a string field, a
//    fraction or exponent for an integer field, a negative number for an unsigned field,
//    a number out of the field's range) is an error. The other members are still
//    stored, and the first such error is returned.
//  - Bytes that are not valid UTF-8 inside strings read as U+FFFD, and so do escaped
//    UTF-16 surrogates that are not part of a pair.
//  - Containers may nest at most 10,000 deep.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "vpn/options.hpp"
#include "vpn/snapshot.hpp"

namespace orva::json {

// One member of a record: its JSON key and where its value goes. Field names are ASCII.
struct Field {
  using Target = std::variant<std::string*, bool*, std::int64_t*, std::uint64_t*, double*>;

  Field(std::string_view n, std::string* p) : name(n), target(p) {}
  Field(std::string_view n, bool* p) : name(n), target(p) {}
  Field(std::string_view n, std::int64_t* p) : name(n), target(p) {}
  Field(std::string_view n, std::uint64_t* p) : name(n), target(p) {}
  Field(std::string_view n, double* p) : name(n), target(p) {}

  std::string_view name;
  Target target;
};

// Decodes the first JSON value of text into the fields, by the rules above.
Status decodeInto(std::string_view text, std::span<const Field> fields);
inline Status decodeInto(std::string_view text, std::initializer_list<Field> fields) {
  return decodeInto(text, std::span<const Field>(fields.begin(), fields.size()));
}

// Stricter readings, for texts that are a whole document rather than a message body.
// Both are off by default, which gives exactly the rules above.
struct Strict {
  // The text must be one JSON value and nothing else but white space: anything after
  // the value is an error ("invalid character 'x' after top-level value"), and then
  // nothing is stored, as for malformed JSON.
  bool wholeText = false;
  // null is an error like any other value that is not an object.
  bool objectOnly = false;
};
Status decodeInto(std::string_view text, std::span<const Field> fields, Strict strict);
inline Status decodeInto(std::string_view text, std::initializer_list<Field> fields, Strict strict) {
  return decodeInto(text, std::span<const Field>(fields.begin(), fields.size()), strict);
}

// The wire records: "server", "username", "password", "otp", "serverCert" ...
Status decodeOptions(std::string_view text, vpn::Options& o);
// ... and the twelve keys of the status record.
Status decodeSnapshot(std::string_view text, vpn::Snapshot& s);

}  // namespace orva::json
