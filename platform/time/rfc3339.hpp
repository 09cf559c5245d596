// RFC 3339 date-times: the civil date and time with its offset, as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::time {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
};

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)"; "t" and "z" as well. Digits
// of a fraction past the ninth are dropped. The error names the fault.
Result<DateTime> parse_rfc3339(std::string_view text);

// Seconds in two digits, the fraction only when non-zero and without trailing
// zeros, "Z" for a zero offset. Fails for a value out of range.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace bm::time
