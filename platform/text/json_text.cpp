#include "platform/text/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/text/utf8.hpp"

namespace bm::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of a number's first significant digit (-1 for zero):
// beyond the double's range, it tells an overflow from an underflow.
long long decimal_exponent(std::string_view number) {
  std::size_t k = number.front() == '-' ? 1 : 0;
  const std::size_t integer_end = std::min(number.find_first_of(".eE"), number.size());
  while (k < integer_end && number[k] == '0') ++k;
  long long e = static_cast<long long>(integer_end - k) - 1;
  if (k == integer_end && integer_end < number.size() && number[integer_end] == '.') {
    for (std::size_t f = integer_end + 1; f < number.size() && number[f] == '0'; ++f) --e;
  }
  if (auto x = number.find_first_of("eE"); x != std::string_view::npos) {
    const bool negative = number[x + 1] == '-';
    long long exponent = 0;
    for (std::size_t d = x + 1; d < number.size(); ++d) {
      if (is_digit(number[d]) && exponent < 1000000000) exponent = exponent * 10 + (number[d] - '0');
    }
    e += negative ? -exponent : exponent;
  }
  return e;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool text() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    // Nesting is kept on a stack of our own, so that depth costs no recursion;
    // a string's own buffer holds the usual few levels without allocating.
    std::string open;
    enum class Next { Value, Key, After } next = Next::Value;
    for (;;) {
      ws();
      if (next == Next::Key) {
        if (!at('"') || !string()) return false;
        ws();
        if (!at(':')) return false;
        ++i_;
        next = Next::Value;
        continue;
      }
      if (next == Next::Value) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{' || c == '[') {
          ++i_;
          ws();
          if (at(c == '{' ? '}' : ']')) {
            ++i_;
            next = Next::After;
          } else {
            open.push_back(c);
            next = c == '{' ? Next::Key : Next::Value;
          }
          continue;
        }
        if (!scalar(c)) return false;
        next = Next::After;
        continue;
      }
      // After a value: the end, a separator, or the end of its container.
      // The library reads a NUL byte where a token may start as the end of
      // its input, so bytes after one are never looked at.
      if (open.empty()) return i_ == s_.size() || s_[i_] == '\0';
      if (at(',')) {
        ++i_;
        next = open.back() == '{' ? Next::Key : Next::Value;
      } else if (at(open.back() == '{' ? '}' : ']')) {
        ++i_;
        open.pop_back();
      } else {
        return false;
      }
    }
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool scalar(char c) {
    switch (c) {
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return c == '-' || is_digit(c) ? number() : false;
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  int hex4(std::size_t at) const {
    if (at > s_.size() || s_.size() - at < 4) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex_digit(s_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  bool string() {  // at the opening quote
    for (++i_; i_ < s_.size();) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence_length(s_, i_);
        if (n == 0) return false;
        i_ += n;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        ++i_;
        continue;
      }
      const int v = hex4(i_ + 1);
      if (v < 0 || (v >= 0xDC00 && v <= 0xDFFF)) return false;
      i_ += 5;
      if (v >= 0xD800 && v <= 0xDBFF) {  // a high surrogate needs its low half next
        if (!at('\\') || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') return false;
        const int low = hex4(i_ + 2);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        i_ += 6;
      }
    }
    return false;
  }

  void digits() {
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }

  bool number() {
    const std::size_t start = i_;
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else if (i_ < s_.size() && is_digit(s_[i_])) {
      digits();
    } else {
      return false;
    }
    if (at('.')) {
      ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      digits();
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      digits();
    }
    // The library reads every number that is not a 64-bit integer as a
    // double and refuses one that overflows; an underflow is a small value.
    const std::string_view token = s_.substr(start, i_ - start);
    // Up to 15 digits and no fraction or exponent: well inside the double's range.
    if (token.size() <= 15 && token.find_first_of(".eE") == std::string_view::npos) return true;
    double value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range)
      return true;
    return decimal_exponent(token) < 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_json_text(std::string_view in) { return Reader(in).text(); }

}  // namespace bm::text
