// The glob matcher on arbitrary patterns and texts, against a plain
// backtracking reading of the same rules on small inputs: the automaton
// must answer as that reading does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/pattern/glob.hpp"
#include "platform/text/utf8.hpp"

namespace {

// Code points the patterns are made of: the syntax, "/" and a few others,
// one of them beyond ASCII.
const char32_t kAlphabet[] = {U'*', U'?', U'[', U']', U'!', U'-', U'/', U'a', U'b', U'z', U'.', U'\u00e9'};

std::u32string consume_text(FuzzedDataProvider& in, std::size_t max) {
  std::u32string out;
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, max);
  for (std::size_t i = 0; i < n; ++i)
    out += kAlphabet[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kAlphabet) - 1)];
  return out;
}

std::string utf8(const std::u32string& s) { return bm::text::encode_utf8(s); }

// The rules, read directly from the pattern text by backtracking.
class Reference {
 public:
  Reference(std::u32string p, std::u32string t) : p_(std::move(p)), t_(std::move(t)) {}
  bool match() { return at(0, 0); }

 private:
  bool at(std::size_t pi, std::size_t ti) {
    const auto key = std::make_pair(pi, ti);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    const bool r = step(pi, ti);
    memo_[key] = r;
    return r;
  }

  bool step(std::size_t pi, std::size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    const char32_t c = p_[pi];
    if (c == U'*' && pi + 1 < p_.size() && p_[pi + 1] == U'*') {
      if (pi + 2 == p_.size()) return true;  // "**" at the end: any run
      // "**/": nothing, or any run that ends with "/".
      if (at(pi + 3, ti)) return true;
      for (std::size_t j = ti; j < t_.size(); ++j)
        if (t_[j] == U'/' && at(pi + 3, j + 1)) return true;
      return false;
    }
    if (c == U'*') {
      for (std::size_t j = ti; j <= t_.size(); ++j)
        if (at(pi + 1, j)) return true;
      return false;
    }
    if (ti == t_.size()) return false;
    if (c == U'?') return at(pi + 1, ti + 1);
    if (c == U'[') {
      std::size_t j = pi + 1;
      bool negated = false, in_set = false;
      if (j < p_.size() && p_[j] == U'!') {
        negated = true;
        ++j;
      }
      bool first = true;
      while (!(p_[j] == U']' && !first)) {  // compile() accepted it, so it closes
        first = false;
        if (j + 2 < p_.size() && p_[j + 1] == U'-' && p_[j + 2] != U']') {
          in_set |= t_[ti] >= p_[j] && t_[ti] <= p_[j + 2];
          j += 3;
        } else {
          in_set |= t_[ti] == p_[j];
          ++j;
        }
      }
      return in_set != negated && at(j + 1, ti + 1);
    }
    return c == t_[ti] && at(pi + 1, ti + 1);
  }

  std::u32string p_, t_;
  std::map<std::pair<std::size_t, std::size_t>, bool> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    // Any bytes at all: no crash, and a refusal names its fault.
    const std::string pattern = in.ConsumeRandomLengthString(64);
    auto compiled = bm::glob::Pattern::compile(pattern);
    if (!compiled) {
      if (compiled.message().empty()) std::abort();
      return 0;
    }
    (void)compiled->matches(in.ConsumeRemainingBytesAsString());
    return 0;
  }
  const std::u32string pattern = consume_text(in, 12);
  auto compiled = bm::glob::Pattern::compile(utf8(pattern));
  if (!compiled) return 0;
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    const std::u32string text = consume_text(in, 16);
    const bool got = compiled->matches(utf8(text));
    if (got != Reference(pattern, text).match()) {
      std::fprintf(stderr, "pattern \"%s\" on \"%s\": matcher says %d\n", utf8(pattern).c_str(), utf8(text).c_str(),
                   got);
      std::abort();
    }
  }
  return 0;
}
