// Random bytes from the operating system's source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/result.hpp"

namespace bm::random {

// Fills `out` with `size` bytes from the OS (getrandom on Linux).
Status fill(std::uint8_t* out, std::size_t size);

}  // namespace bm::random
