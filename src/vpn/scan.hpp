// Reading openconnect's output for the address it was given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vpn/process.hpp"

namespace orva::vpn {

// The longest line, with its line end, that is still looked at.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// The dotted quad after the first "Connected as", "Configured as" or "assigned" (any case)
// and white space in the line; nullopt when there is none.
std::optional<std::string> findAddress(std::string_view line);

// Hands each line (without its line end) to onLine until end of input, a read failure or
// a line too long; then reads and discards the rest, so the child never blocks on a full
// pipe. Returns when the output has been read to its end.
void scanLines(OutputReader& r, const std::function<void(std::string_view)>& onLine);

}  // namespace orva::vpn
