// Random bytes from the operating system's source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace bm::random {

// Fills `out` completely from the system's random source.
Status fill_random(std::span<std::uint8_t> out);

// The per-run bridge invoke key: Z85 of 16 fresh random bytes, 20 characters.
Result<std::string> draw_invoke_key();

// draw_invoke_key() for the application builder, which has no way to fail:
// without a key no page can call, so a failure ends the process with status
// 101 after a line on standard error.
std::string draw_invoke_key_or_exit();

}  // namespace bm::random
