/*
 * Parses and formats RFC 3339 date-times as a DateTime that keeps the fields as written, with no
 * conversion to UTC. A Reader walks the text left to right, and each of its calls consumes input
 * only when it matches. parse_rfc3339 reads the date, "T", the time, an optional fraction and the
 * offset in that order, then range-checks the fields once the syntax is complete. format_rfc3339
 * checks the whole value with valid() before writing anything, so every field fits its fixed-width
 * form.
 */
#include "platform/time/rfc3339.hpp"

#include <cstdio>

namespace bm::time {
namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must already be 1 to 12; every caller checks the month first.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  // Reads exactly `count` ASCII digits; on failure `out` holds the digits read so far.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool at_end() const { return pos_ == s_.size(); }
  bool peek_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  // Does no bounds check; it is called only after peek_digit has returned true.
  char next() { return s_[pos_++]; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool valid(const DateTime& v) {
  return v.year >= 0 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
         v.day <= days_in(v.year, v.month) && v.hour >= 0 && v.hour <= 23 && v.minute >= 0 && v.minute <= 59 &&
         v.second >= 0 && v.second <= 59 && v.nanosecond < 1000000000u && v.offset_minutes > -24 * 60 &&
         v.offset_minutes < 24 * 60;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime v;
  auto bad = [](const char* what) { return fail(std::string("invalid RFC 3339 date-time: ") + what); };
  if (!r.digits(4, v.year) || !r.take('-') || !r.digits(2, v.month) || !r.take('-') || !r.digits(2, v.day))
    return bad("expected a date YYYY-MM-DD");
  if (!r.take_either('T', 't')) return bad("expected \"T\" after the date");
  if (!r.digits(2, v.hour) || !r.take(':') || !r.digits(2, v.minute) || !r.take(':') || !r.digits(2, v.second))
    return bad("expected a time HH:MM:SS");
  if (r.take('.')) {
    if (!r.peek_digit()) return bad("expected digits after \".\"");
    // The first fraction digit is worth 10^8 ns, so ".25" gives 2*10^8 + 5*10^7 = 250000000. After
    // nine digits the scale reaches 0, so further digits add nothing.
    std::uint32_t scale = 100000000;
    while (r.peek_digit()) {
      int d = r.next() - '0';
      v.nanosecond += std::uint32_t(d) * scale;
      scale /= 10;
    }
  }
  if (!r.take_either('Z', 'z')) {
    int sign = r.take('+') ? 1 : r.take('-') ? -1 : 0;
    int oh = 0, om = 0;
    if (sign == 0 || !r.digits(2, oh) || !r.take(':') || !r.digits(2, om) || oh > 23 || om > 59)
      return bad("expected an offset Z or +HH:MM");
    v.offset_minutes = sign * (oh * 60 + om);
  }
  if (!r.at_end()) return bad("unexpected text after the offset");
  // Checked only after the syntax, so a well-formed text with day 30 in month 2 fails here with
  // "day out of range".
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > days_in(v.year, v.month)) return bad("day out of range");
  if (v.hour > 23 || v.minute > 59 || v.second > 59) return bad("time out of range");
  return v;
}

Result<std::string> format_rfc3339(const DateTime& v) {
  if (!valid(v)) return fail("date-time out of range");
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                        v.second);
  std::string out(buf, std::size_t(n));
  if (v.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, "%09u", v.nanosecond);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (v.offset_minutes == 0) {
    out += "Z";
  } else {
    // An offset of -330 minutes is written "-05:30".
    int m = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    out += buf;
  }
  return out;
}

}  // namespace bm::time
