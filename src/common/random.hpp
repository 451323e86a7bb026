// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <span>

#include "common/error.hpp"

namespace orva {

Status randomBytes(std::span<unsigned char> out);

}  // namespace orva
