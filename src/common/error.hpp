// The one error type of the product: a message meant for the user, plus the error it
// wraps (if any), so a caller can still look at the cause after a prefix was added.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected_compat.hpp"

namespace orva {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "prefix: cause" — the prefix is given with its ": " so the texts stay greppable.
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.message());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  bool operator==(const Error& other) const { return message_ == other.message_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// For operations that give "no error, or an error".
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace orva
