// A request built from fuzz input, and the checks every JSON API answer must pass.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "http/message.hpp"

namespace orva::fuzz {

// Mostly well-formed requests to the given paths, so the bodies reach the handlers; now and
// then anything at all.
inline http::Request requestFrom(FuzzedDataProvider& in, std::initializer_list<const char*> paths) {
  http::Request r;
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "post"};
  r.method = in.ConsumeBool() ? in.PickValueInArray(kMethods) : in.ConsumeRandomLengthString(8);
  std::vector<const char*> p(paths);
  r.target = in.ConsumeBool() ? std::string(p[in.ConsumeIntegralInRange<std::size_t>(0, p.size() - 1)])
                              : in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) r.target += "?" + in.ConsumeRandomLengthString(16);
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    r.headers.push_back({in.ConsumeRandomLengthString(24), in.ConsumeRandomLengthString(80)});
  }
  r.body = in.ConsumeRemainingBytesAsString();
  return r;
}

// A JSON answer is one well-formed document; every answer has a status a client knows.
inline void checkAnswer(const http::Response& resp) {
  check(resp.status >= 200 && resp.status <= 599, "status out of range");
  auto type = resp.header("Content-Type");
  if (type && type->starts_with("application/json")) {
    check(nlohmann::json::accept(resp.body), "JSON answer that does not parse", resp.body);
    check(validUtf8(resp.body), "JSON answer that is not UTF-8", resp.body);
  }
}

}  // namespace orva::fuzz
