// The per-run invoke key that every bridge call must carry.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace bm::bridge {

// Z85 of 16 fresh random bytes: 20 characters. Fails when the system's random
// source does; the caller decides what a run without a key means.
Result<std::string> draw_invoke_key();

}  // namespace bm::bridge
