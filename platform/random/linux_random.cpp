#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random/random.hpp"

namespace bm::random {

Status fill(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace bm::random
