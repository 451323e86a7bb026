// JSON answers as both HTTP servers of the product write them: one JSON text and a line
// feed, typed "application/json; charset=utf-8".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/message.hpp"

namespace orva::http {

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

// The compact JSON text of v, without a line feed. Object members keep their order
// (a plain nlohmann::json converts, with its keys sorted). Whole floating-point numbers
// are written without a fraction ("0", not "0.0"); strings keep non-ASCII text as UTF-8
// but escape '<', '>', '&', U+2028 and U+2029, and invalid UTF-8 becomes \ufffd. Numbers
// that are not finite, which JSON cannot carry, are written as null. Never throws on
// bad data.
std::string encodeJSON(const nlohmann::ordered_json& v);

// An answer with the status code and v as its body.
Response writeJSON(int status, const nlohmann::ordered_json& v);

// writeJSON with {"error": message}.
Response writeErr(int status, std::string_view message);

}  // namespace orva::http
