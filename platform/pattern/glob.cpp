/*
 * Compiles a glob into tokens over code points and matches text by tracking every token position
 * that is still live. compile() decodes the pattern to UTF-32, turns star runs into any_run,
 * any_dirs or any_tail, and reads "[...]" classes into inclusive ranges. It flags a pattern
 * without wildcards as literal, so that matches() compares bytes. matches() advances a set of live
 * states one code point at a time, so its cost is text length times token count.
 */
#include "platform/pattern/glob.hpp"

#include "platform/text/utf8.hpp"

namespace bm::glob {

using text::decode_utf8;

Result<Pattern> Pattern::compile(std::string_view pattern) {
  Pattern p;
  p.source_ = std::string(pattern);
  const std::u32string in = decode_utf8(pattern);
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = in[i];
    if (c == U'?') {
      p.tokens_.push_back(Token{Kind::any_char, 0, false, {}});
      ++i;
    } else if (c == U'*') {
      std::size_t run = 0;
      while (i + run < n && in[i + run] == U'*') ++run;
      // Three or more stars in a row are refused; "a***", for example, fails here.
      if (run > 2) return fail("invalid glob pattern '" + p.source_ + "': a wildcard is either * or **");
      if (run == 1) {
        p.tokens_.push_back(Token{Kind::any_run, 0, false, {}});
        ++i;
        continue;
      }
      // "**" must stand alone between separators (or the pattern's ends).
      const bool after_sep = i == 0 || in[i - 1] == U'/';
      const std::size_t next = i + 2;
      if (!after_sep || (next < n && in[next] != U'/'))
        return fail("invalid glob pattern '" + p.source_ + "': ** must form a whole path component");
      if (next == n) {
        p.tokens_.push_back(Token{Kind::any_tail, 0, false, {}});
        i = next;
      } else {
        p.tokens_.push_back(Token{Kind::any_dirs, 0, false, {}});  // takes the "/" after it
        i = next + 1;
      }
    } else if (c == U'[') {
      Token t{Kind::char_class, 0, false, {}};
      std::size_t j = i + 1;
      // A "!" right after "[" negates the class. A "]" in first place is a member, so "[]a]" holds
      // "]" and "a".
      if (j < n && in[j] == U'!') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < n) {
        if (in[j] == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        const char32_t lo = in[j];
        // A "-" makes a range only between two members. Just before the closing "]" it is a member
        // itself: "[a-]" holds "a" and "-".
        if (j + 2 < n && in[j + 1] == U'-' && in[j + 2] != U']') {
          const char32_t hi = in[j + 2];
          if (hi < lo) return fail("invalid glob pattern '" + p.source_ + "': reversed range in a character class");
          t.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          t.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      if (!closed) return fail("invalid glob pattern '" + p.source_ + "': unclosed character class");
      p.tokens_.push_back(std::move(t));
      i = j + 1;
    } else {
      p.tokens_.push_back(Token{Kind::literal, c, false, {}});
      ++i;
    }
  }
  // There is no escape syntax, so a pattern made only of literal tokens equals the text it
  // accepts.
  p.literal_ = true;
  for (const Token& t : p.tokens_)
    if (t.kind != Kind::literal) p.literal_ = false;
  return p;
}

bool Pattern::matches(std::string_view text) const {
  // Literal patterns skip decoding: the text must equal the pattern byte for byte.
  if (literal_) return text == source_;
  const std::u32string in = decode_utf8(text);
  const std::size_t m = tokens_.size();
  // State k (0..m) sits before token k; state m + 1 + k is "inside" an
  // any_dirs token k, which has consumed part of a directory run.
  std::vector<char> cur(2 * m + 2, 0);
  std::vector<char> next(cur.size(), 0);
  auto close = [&](std::vector<char>& s) {
    for (std::size_t k = 0; k < m; ++k) {
      if (!s[k]) continue;
      const Kind kind = tokens_[k].kind;
      if (kind == Kind::any_run || kind == Kind::any_dirs || kind == Kind::any_tail) s[k + 1] = 1;
    }
  };
  // Before any input, state 0 is live, plus every state that close() reaches through
  // empty-matching tokens.
  cur[0] = 1;
  close(cur);
  for (char32_t c : in) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t k = 0; k < m; ++k) {
      const Token& t = tokens_[k];
      // A state inside any_dirs stays live on every character, and on "/" it also steps past the
      // token. It is progress, so `any` is set.
      if (cur[m + 1 + k]) {  // inside any_dirs
        next[m + 1 + k] = 1;
        if (c == U'/') next[k + 1] = 1;
        any = true;
      }
      if (!cur[k]) continue;
      switch (t.kind) {
        case Kind::literal:
          if (c == t.ch) {
            next[k + 1] = 1;
            any = true;
          }
          break;
        case Kind::any_char:
          next[k + 1] = 1;
          any = true;
          break;
        // Both * and a trailing ** stay on their own token for each character; close() is what
        // moves past them. "/" is ordinary here, so "*" crosses separators too.
        case Kind::any_run:
        case Kind::any_tail:
          next[k] = 1;
          any = true;
          break;
        case Kind::any_dirs:
          next[m + 1 + k] = 1;
          if (c == U'/') next[k + 1] = 1;
          any = true;
          break;
        case Kind::char_class: {
          bool in_set = false;
          for (const auto& [lo, hi] : t.ranges) {
            if (c >= lo && c <= hi) {
              in_set = true;
              break;
            }
          }
          // A plain class takes a character that lies in some range. A negated class takes one
          // that lies in none.
          if (in_set != t.negated) {
            next[k + 1] = 1;
            any = true;
          }
          break;
        }
      }
    }
    // Once no state is live, no rest of the text can match, so the loop ends early.
    if (!any) return false;
    close(next);
    cur.swap(next);
  }
  // The text matches only when the state after the last token is live. For a trailing * or **,
  // close() has already made it live.
  return cur[m] != 0;
}

}  // namespace bm::glob
