/*
 * Checks that parse_rfc3339 reads timestamps and format_rfc3339 writes them in one output form:
 * upper-case "T", "Z" for a zero offset and trailing fraction zeros dropped. A tenth fraction
 * digit is lost, so "0.0000000001" prints no fraction at all. The refused inputs have missing
 * parts, wrong separators, fields out of range, a leap day in a non-leap year, or stray text
 * around them.
 */
#include "platform/time/rfc3339.hpp"

#include <gtest/gtest.h>

namespace bm::time {
namespace {

TEST(Rfc3339, ParsesAndWritesTheOutputForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-01-02T03:04:05.500+00:00", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02t03:04:05z", "2024-01-02T03:04:05Z"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456789-05:30"},
      {"2024-06-01T00:00:00.0000000001+01:00", "2024-06-01T00:00:00+01:00"},
      {"0000-01-01T00:00:00.010Z", "0000-01-01T00:00:00.01Z"},
  };
  for (auto& c : cases) {
    auto v = parse_rfc3339(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.message();
    auto text = format_rfc3339(*v);
    ASSERT_TRUE(text) << c.in;
    EXPECT_EQ(*text, c.out) << c.in;
  }
}

TEST(Rfc3339, RefusesMalformedAndOutOfRange) {
  for (auto bad : {"", "2024-01-02", "2024-01-02 03:04:05Z", "2024-01-02T03:04:05", "2024-1-02T03:04:05Z",
                   "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
                   "2024-01-01T00:00:60Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
                   "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00Z ", "+2024-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // The value is built by hand, so the parser never sees it; format_rfc3339 must refuse month 13
  // by itself.
  DateTime v;
  v.month = 13;
  v.day = 1;
  EXPECT_FALSE(format_rfc3339(v));
}

}  // namespace
}  // namespace bm::time
