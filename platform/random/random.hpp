// Random bytes from the operating system's source.
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace bm::random {

// Fills `out` completely from the system's random source.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace bm::random
