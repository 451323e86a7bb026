// The JSON body decoder against nlohmann/json as a reference: both must agree on what is
// a JSON document, and the decoded fields must hold what the reference reads for them.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_decode.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace orva;

// How often the key appears among the top-level members (exactly, not folded), and the
// nesting depth, both as the reference parser sees them.
struct Shape {
  int sKeys = 0, nKeys = 0, bKeys = 0, uKeys = 0;
  int maxDepth = 0;
  bool foldedKey = false;  // a top-level key that differs from a field name only in case
};

bool foldsTo(std::string_view key, std::string_view name) {
  if (key == name || key.size() < name.size()) return false;
  // Any non-ASCII key may fold to a field name (ſ, K), so it counts as folding.
  for (char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// "\\uD800" to "\\uDFFF" in any case (an escaped backslash before it does no harm here:
// the check only decides whether to compare).
bool hasSurrogateEscape(std::string_view s) {
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(s[i + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Every decoder of the product on the raw bytes: none may crash, whatever they return.
  vpn::Options o;
  (void)json::decodeOptions(text, o);
  vpn::Snapshot snap;
  (void)json::decodeSnapshot(text, snap);

  std::string s = "unset";
  std::int64_t n = -7;
  bool b = false;
  std::uint64_t u = 7;
  double d = 0.5;
  const json::Field fields[] = {{"s", &s}, {"n", &n}, {"b", &b}, {"u", &u}, {"d", &d}};
  auto lenient = json::decodeInto(text, fields);
  (void)lenient;

  std::string s2 = "unset";
  std::int64_t n2 = -7;
  bool b2 = false;
  std::uint64_t u2 = 7;
  double d2 = 0.5;
  const json::Field fields2[] = {{"s", &s2}, {"n", &n2}, {"b", &b2}, {"u", &u2}, {"d", &d2}};
  auto strict = json::decodeInto(text, fields2, json::Strict{.wholeText = true, .objectOnly = false});
  auto noFields = json::decodeInto(text, std::span<const json::Field>{}, json::Strict{.wholeText = true});

  // The reference only speaks well-formed UTF-8, has no depth limit and takes a NUL byte
  // for the end of its input; compare only where none of that matters.
  if (!fuzz::validUtf8(text) || text.find('\0') != std::string_view::npos) return 0;
  Shape shape;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
    if (depth > shape.maxDepth) shape.maxDepth = depth;
    if (ev == nlohmann::json::parse_event_t::key && depth == 1 && v.is_string()) {
      const auto& k = v.get_ref<const std::string&>();
      if (k == "s") ++shape.sKeys;
      if (k == "n") ++shape.nKeys;
      if (k == "b") ++shape.bKeys;
      if (k == "u") ++shape.uKeys;
      for (auto name : {"s", "n", "b", "u", "d"}) shape.foldedKey |= foldsTo(k, name);
    }
    return true;
  };
  nlohmann::json ref;
  bool accepted = true;
  try {
    ref = nlohmann::json::parse(text, cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::out_of_range&) {
    return 0;  // a number beyond a double (1e999): valid JSON the reference will not hold
  } catch (const nlohmann::json::exception&) {
    accepted = false;
  }
  if (shape.maxDepth > 9000) return 0;
  const bool objectOrNull = accepted && (ref.is_object() || ref.is_null());
  // A lone surrogate escape reads as U+FFFD here, by design; the reference refuses it.
  if (!accepted && hasSurrogateEscape(text)) return 0;

  // Without fields no type error is possible: a whole-text read succeeds exactly when the
  // reference takes the text as one object or null.
  if (objectOrNull != noFields.has_value()) {
    fuzz::broken(noFields ? "decoder accepts what the reference rejects" : "decoder rejects a valid document",
                 noFields ? std::string_view(text) : std::string_view(noFields.error().message()));
  }
  if (!objectOrNull || !ref.is_object() || shape.foldedKey) return 0;

  // One exact key each: the field holds the reference's value when the types fit.
  if (shape.sKeys == 1) {
    const auto& v = ref["s"];
    if (v.is_string()) fuzz::check(s2 == v.get<std::string>(), "string field differs from the reference", text);
    if (v.is_null()) fuzz::check(s2 == "unset", "null changed a string field", text);
  }
  if (shape.nKeys == 1) {
    const auto& v = ref["n"];
    if (v.is_number_integer() && (v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT64_MAX : true)) {
      fuzz::check(n2 == v.get<std::int64_t>(), "integer field differs from the reference", text);
    }
  }
  if (shape.bKeys == 1) {
    const auto& v = ref["b"];
    if (v.is_boolean()) fuzz::check(b2 == v.get<bool>(), "boolean field differs from the reference", text);
  }
  if (shape.uKeys == 1) {
    const auto& v = ref["u"];
    if (v.is_number_unsigned()) fuzz::check(u2 == v.get<std::uint64_t>(), "unsigned field differs from the reference", text);
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
      fuzz::check(!strict, "a negative number was taken for an unsigned field", text);
    }
  }
  return 0;
}
