/*
 * Fills the whole span from getrandom, looping over short reads and retrying on EINTR; other
 * failures or zero return an error.
 */
#include <sys/random.h>

#include <cerrno>

#include "common/random.hpp"

namespace orva {

Status randomBytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("getrandom failed");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orva
