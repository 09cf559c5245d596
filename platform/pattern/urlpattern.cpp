/*
 * Compiles URL patterns into one PCRE2 expression per URL component and tests or executes URLs
 * against them. ConstructorStringParser splits a pattern string into component strings, and
 * process_init combines them with an optional base URL. Each component's text is then tokenized,
 * parsed into Parts, turned into an anchored expression and a normalised pattern string, and
 * compiled. Fixed text passes through the component's Encoder, which canonicalises it with the URL
 * parser's setters on a throw-away URL. Matching splits a url::Url or an Init into eight component
 * strings and runs each expression with match data that is kept per thread.
 */
#include "platform/pattern/urlpattern.hpp"

// PCRE2 needs its code unit width defined before its header is included. 8 selects the UTF-8
// functions that every call here uses.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>

#include "platform/text/utf8.hpp"

namespace bm::urlpattern {

using text::append_utf8;
using text::decode_utf8;
using text::encode_utf8;

// ---------------------------------------------------------------------------
// Compiled component

struct UrlPattern::Component {
  // The pattern text rebuilt from the parsed parts; the accessors such as protocol() return it.
  std::string pattern_string;
  // The anchored "^...$" expression generated from the parts, kept next to its compiled form.
  std::string regexp_string;
  // One name per capturing group, in order, so that capture i has group_names[i-1]. Unnamed groups
  // carry numeric names starting at 0.
  std::vector<std::string> group_names;
  // Set when any part is a custom regexp group; pure wildcards and fixed text leave it false.
  bool has_regexp_groups = false;
  // A lone "*": every canonical component value matches, so test() need not
  // run the expression (canonical values hold no line breaks for "." to miss).
  bool matches_anything = false;
  // Owned by this object and freed in the destructor, which is why copying is deleted. Components
  // are shared as shared_ptr<const Component>.
  pcre2_code* code = nullptr;

  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  ~Component() { pcre2_code_free(code); }
};

namespace {

using Component = UrlPattern::Component;

// The number of components. Index gives each component's slot in field(), in the component arrays
// and in url_components().
constexpr std::size_t kComponents = 8;
enum Index : std::size_t { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

// Maps an Index to the matching Init member, so that loops can walk all eight components in a
// single order.
std::optional<std::string>& field(Init& init, std::size_t i) {
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                          &init.port,     &init.pathname, &init.search,   &init.hash};
  return *fields[i];
}

struct SpecialScheme {
  std::string_view scheme;
  std::string_view port;  // empty: none
};
// The special schemes with their default ports. "file" has none, so no port is ever dropped for
// it.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"ftp", "21"}, {"file", ""}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};

// An exact, case-sensitive lookup. Any other scheme, including an empty one, gives null.
const SpecialScheme* special_scheme(std::string_view s) {
  for (const auto& sc : kSpecialSchemes)
    if (sc.scheme == s) return &sc;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Regular expressions (PCRE2)

struct MatchData {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  ~MatchData() { pcre2_match_data_free(data); }
  // The block only grows. It is replaced when a pattern needs more capture pairs than it holds;
  // otherwise it is reused, so a smaller request later keeps the larger block.
  pcre2_match_data* get(std::uint32_t need) {
    if (need > pairs) {
      pcre2_match_data_free(data);
      data = pcre2_match_data_create(need, nullptr);
      pairs = need;
    }
    return data;
  }
};

// Each thread gets its own block, so concurrent matches on the same const pattern never share
// match data.
MatchData& thread_match_data() {
  thread_local MatchData md;
  return md;
}

// PCRE2 accepts much that an ECMAScript "v"-flag expression rejects. Refuse
// the PCRE2-only syntax a pattern author is likely to write: escapes that are
// no JavaScript escape (\H, \R, \Q, \A, ...), group forms other than
// (?:...), lookarounds, named groups and modifier groups (recursion,
// atomic and branch-reset groups, comments, inline options), possessive
// quantifiers and POSIX classes.
Status check_ecmascript_syntax(std::string_view re) {
  auto bad = [&](std::string_view what) -> Status {
    return fail("invalid regular expression /" + std::string(re) + "/: " + std::string(what));
  };
  // class_depth counts "[" nested inside a class, which the "v" flag allows. Inside a class, only
  // escapes, "[" and "]" are examined.
  int class_depth = 0;
  bool after_quantifier = false;
  for (std::size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    // Tells whether the character just before ended a quantifier; this is all the possessive-"+"
    // check needs.
    const bool was_quantifier = after_quantifier;
    after_quantifier = false;
    if (c == '\\') {
      if (i + 1 >= re.size()) return bad("a trailing \\");
      const char e = re[++i];
      const bool letter = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z');
      // A letter escape outside this set is refused, for example \H or \A. Non-letter escapes such
      // as \. or \/ always pass.
      if (letter && std::string_view("dDwWsSbBfnrtvcpPukxq").find(e) == std::string_view::npos)
        return bad(std::string("the escape \\") + e + " is not an ECMAScript escape");
      // \p{..}, \u{..}, \q{..} and \k<..> carry their own braces.
      const bool braced = e == 'p' || e == 'P' || e == 'u' || e == 'q';
      // For a braced or angle-bracketed form, the scan jumps to its closing "}" or ">", so that
      // contents such as the "L" in "\p{L}" are not read as syntax.
      if ((braced && i + 1 < re.size() && re[i + 1] == '{') || (e == 'k' && i + 1 < re.size() && re[i + 1] == '<')) {
        const std::size_t close = re.find(e == 'k' ? '>' : '}', i + 1);
        if (close == std::string_view::npos) return bad("an unclosed escape");
        i = close;
      }
      continue;
    }
    if (class_depth > 0) {
      if (c == '[') {
        // Inside a class, "[" followed by ":", "." or "=" is PCRE2's POSIX form, as in
        // "[:alpha:]", and is refused.
        if (i + 1 < re.size() && (re[i + 1] == ':' || re[i + 1] == '.' || re[i + 1] == '='))
          return bad("POSIX classes are not ECMAScript syntax");
        ++class_depth;  // a nested class of the "v" flag
      } else if (c == ']') {
        --class_depth;
      }
      continue;
    }
    switch (c) {
      case '[':
        class_depth = 1;
        if (i + 1 < re.size() && re[i + 1] == '^') ++i;
        break;
      case '(':
        if (i + 1 < re.size() && re[i + 1] == '?') {
          const std::string_view rest = re.substr(i + 2);
          // These forms pass: (?: and the lookaheads (?= and (?!, the lookbehinds (?<= and (?<!,
          // and a named group (?<name>. Anything else must be a modifier group.
          const bool ok_form = rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!") ||
                               rest.starts_with("<=") || rest.starts_with("<!") ||
                               (rest.starts_with("<") && rest.size() > 1 && rest[1] != '=' && rest[1] != '!');
          bool modifiers = false;
          if (!ok_form) {
            // Counts leading characters from "ims-" and requires ":" right after them. So "(?i:a)"
            // and "(?-s:a)" pass, while "(?i)a" and "(?x:a)" fail.
            std::size_t k = 0;
            while (k < rest.size() && std::string_view("ims-").find(rest[k]) != std::string_view::npos) ++k;
            modifiers = k > 0 && k < rest.size() && rest[k] == ':';
          }
          if (!ok_form && !modifiers) return bad("this group form is not ECMAScript syntax");
        }
        break;
      case '*':
      case '+':
      case '?':
        // "*?" is lazy; a "+" after any quantifier is PCRE2's possessive form.
        if (c == '+' && was_quantifier) return bad("possessive quantifiers are not ECMAScript syntax");
        after_quantifier = true;
        break;
      // A "}" ends a {n,m} quantifier, so a "+" right after it, as in "a{2}+", is refused as
      // possessive too.
      case '}': after_quantifier = true; break;
      default: break;
    }
  }
  return {};
}

// The ECMAScript check runs first, so PCRE2-only syntax is refused with a message of its own
// before PCRE2 ever sees it.
Result<pcre2_code*> compile_regexp(const std::string& source, bool ignore_case) {
  if (auto st = check_ecmascript_syntax(source); !st) return st.error();
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  // JavaScript's \u{...} form and its line terminators for ".".
  pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALT_BSUX);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
  std::uint32_t flags = PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                        PCRE2_MATCH_UNSET_BACKREF | PCRE2_NO_UTF_CHECK;
  if (ignore_case) flags |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &code, &offset, ctx);
  // The context is only needed while compiling, and it is freed whether or not compiling
  // succeeded.
  pcre2_compile_context_free(ctx);
  if (re == nullptr) {
    // On failure, `code` holds PCRE2's error number, and its message is fetched into a 256-unit
    // buffer. `offset` is not reported.
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return fail("invalid regular expression /" + source + "/: " + reinterpret_cast<const char*>(buf));
  }
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);  // optional speed-up; the interpreter is the fallback
  return re;
}

// Runs `re` on the whole subject. Returns the number of capture pairs used,
// 0 for no match. Resource-limit failures count as no match.
int run_regexp(pcre2_code* re, std::string_view subject, pcre2_match_data* md) {
  // No anchoring options are passed; every generated expression carries its own "^" and "$".
  int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  // When the JIT stack runs out, the same match is retried in the interpreter instead of being
  // counted as no match.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, PCRE2_NO_JIT, md, nullptr);
  // A positive rc is one more than the highest capture that was set. PCRE2's 0 (ovector too small)
  // and every negative error become 0 here.
  return rc > 0 ? rc : 0;
}

// Sizes the thread's match data to captures + 1 pairs, because pair 0 is the whole match.
bool component_matches(const Component& c, std::string_view input) {
  std::uint32_t captures = 0;
  pcre2_pattern_info(c.code, PCRE2_INFO_CAPTURECOUNT, &captures);
  return run_regexp(c.code, input, thread_match_data().get(captures + 1)) > 0;
}

std::optional<ComponentResult> component_exec(const Component& c, std::string_view input) {
  std::uint32_t captures = 0;
  pcre2_pattern_info(c.code, PCRE2_INFO_CAPTURECOUNT, &captures);
  pcre2_match_data* md = thread_match_data().get(captures + 1);
  const int rc = run_regexp(c.code, input, md);
  if (rc == 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  ComponentResult r;
  r.input = std::string(input);
  // Capture i, counted from 1, is paired with group_names[i-1]. A capture at or beyond rc, or one
  // left unset (an optional group that did not take part), gives an absent value.
  for (std::size_t i = 1; i <= captures && i - 1 < c.group_names.size(); ++i) {
    std::optional<std::string> value;
    if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET)
      value = std::string(input.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    r.groups.emplace_back(c.group_names[i - 1], std::move(value));
  }
  return r;
}

// Group-name characters are ASCII letters, "$" and "_", plus digits after the first character.
// ZWNJ and ZWJ may continue a name, and every other non-ASCII code point is tested against Unicode
// ID_Start or ID_Continue.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c < 0x80) {
    const bool alpha = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'$' || c == U'_';
    return alpha || (!first && c >= U'0' && c <= U'9');
  }
  if (!first && (c == 0x200C || c == 0x200D)) return true;
  // ECMAScript's IdentifierStart / IdentifierPart, from the Unicode tables
  // that PCRE2 carries.
  struct Classes {
    pcre2_code* start = nullptr;
    pcre2_code* part = nullptr;
    Classes() {
      int e = 0;
      PCRE2_SIZE o = 0;
      start = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^\\p{ID_Start}$"), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &e, &o,
                            nullptr);
      part = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^\\p{ID_Continue}$"), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &e, &o,
                           nullptr);
    }
    ~Classes() {
      pcre2_code_free(start);
      pcre2_code_free(part);
    }
  };
  // Compiled once on first use, even when first calls happen at the same time, and freed at exit.
  // If a compile fails, its pointer stays null and every non-ASCII code point is refused.
  static const Classes classes;
  pcre2_code* re = first ? classes.start : classes.part;
  if (re == nullptr) return false;
  std::string s;
  append_utf8(s, c);
  // Encodes the single code point as UTF-8 and matches it against the anchored one-character
  // expression.
  return run_regexp(re, s, thread_match_data().get(1)) > 0;
}

// ---------------------------------------------------------------------------
// Tokenizer

enum class TokenType { open, close, regexp, name, ch, escaped_char, other_modifier, asterisk, end, invalid_char };

// `index` is the code-point offset where the token starts. It is used in error messages and by
// ConstructorStringParser to slice component text. `value` holds the token's text without its
// syntax: a name without its ":", a regexp without its parentheses.
struct Token {
  TokenType type;
  std::size_t index;  // code point offset in the input
  std::u32string value;
};

// Strict stops at the first bad token. Lenient turns the bad token into an invalid_char token and
// goes on, which suits ConstructorStringParser, since it only splits text.
enum class Policy { strict, lenient };

class Tokenizer {
 public:
  // Keeps a reference to `input`, so the input must outlive run().
  Tokenizer(const std::u32string& input, Policy policy) : input_(input), policy_(policy) {}

  // index_ is where the current token starts, next_ is just past the code point in cp_, and each
  // add() moves index_ to the next token's start.
  Result<std::vector<Token>> run() {
    const std::size_t len = input_.size();
    while (index_ < len) {
      // Reads the code point at index_ into cp_ and leaves next_ just past it; add_default then
      // makes a one-code-point token.
      seek_and_get(index_);
      if (cp_ == U'*') {
        add_default(TokenType::asterisk);
        continue;
      }
      if (cp_ == U'+' || cp_ == U'?') {
        add_default(TokenType::other_modifier);
        continue;
      }
      if (cp_ == U'\\') {
        // A backslash as the last code point has nothing to escape. In lenient mode it becomes an
        // invalid_char token holding the backslash alone.
        if (index_ == len - 1) {
          if (!error(next_, index_)) return fail("a pattern ends with a lone \"\\\"");
          continue;
        }
        const std::size_t escaped_index = next_;
        get_next();
        // The token spans both code points, but its value is only the escaped one: "\:" gives ":".
        add_default_length(TokenType::escaped_char, next_, escaped_index);
        continue;
      }
      if (cp_ == U'{') {
        add_default(TokenType::open);
        continue;
      }
      if (cp_ == U'}') {
        add_default(TokenType::close);
        continue;
      }
      if (cp_ == U':') {
        // Reads the longest run of name code points after ":". The first one must be able to start
        // an identifier, so ":1" has no name. ":id/x" gives the name "id", and the scan goes on at
        // "/".
        std::size_t pos = next_;
        const std::size_t start = pos;
        while (pos < len) {
          seek_and_get(pos);
          if (!is_valid_name_code_point(cp_, pos == start)) break;
          pos = next_;
        }
        if (pos <= start) {
          // In lenient mode the ":" alone becomes an invalid_char token, and the scan resumes
          // right after it.
          if (!error(start, index_)) return fail("a \":\" is not followed by a group name");
          continue;
        }
        add_default_length(TokenType::name, pos, start);
        continue;
      }
      // Scans to the matching ")", counting nested groups, each of which must start with "?".
      // Escapes are skipped in pairs, so "\)" does not close the group. For example, "(a(?:b)c)"
      // gives the regexp token "a(?:b)c".
      if (cp_ == U'(') {
        std::size_t depth = 1;
        std::size_t pos = next_;
        const std::size_t start = pos;
        bool failed = false;
        std::string why;
        while (pos < len) {
          seek_and_get(pos);
          if (cp_ >= 0x80) {
            why = "a regular expression group holds a non-ASCII character";
            failed = true;
            break;
          }
          // The outer group may not begin with "?": "(?:a)" at the top level is refused.
          if (pos == start && cp_ == U'?') {
            why = "a regular expression group starts with \"?\"";
            failed = true;
            break;
          }
          if (cp_ == U'\\') {
            if (pos == len - 1) {
              why = "a regular expression group ends with \"\\\"";
              failed = true;
              break;
            }
            // The escaped code point is consumed as well, and it must be ASCII.
            get_next();
            if (cp_ >= 0x80) {
              why = "a regular expression group holds a non-ASCII character";
              failed = true;
              break;
            }
            pos = next_;
            continue;
          }
          if (cp_ == U')') {
            --depth;
            if (depth == 0) {
              pos = next_;
              break;
            }
          } else if (cp_ == U'(') {
            ++depth;
            // A "(" in last place leaves no room for the "?" that every nested group needs.
            if (pos == len - 1) {
              why = "an unclosed regular expression group";
              failed = true;
              break;
            }
            const std::size_t temp = next_;
            get_next();
            if (cp_ != U'?') {
              why = "a capturing group inside a regular expression group";
              failed = true;
              break;
            }
            // next_ goes back to the "?", so the loop reads it as an ordinary code point.
            next_ = temp;
          }
          pos = next_;
        }
        if (failed) {
          if (!error(start, index_)) return fail(why);
          continue;
        }
        if (depth != 0) {
          if (!error(start, index_)) return fail("an unclosed regular expression group");
          continue;
        }
        // pos is just past ")" and start just past "(", so rlen counts only the content between
        // them; "()" gives 0.
        const std::size_t rlen = pos - start - 1;
        if (rlen == 0) {
          if (!error(start, index_)) return fail("an empty regular expression group");
          continue;
        }
        add(TokenType::regexp, pos, start, rlen);
        continue;
      }
      add_default(TokenType::ch);
    }
    // The end token's value is empty, and its index is the input's length, which
    // make_component_string uses as the final slice end.
    add_default_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  void get_next() { cp_ = input_[next_++]; }
  void seek_and_get(std::size_t i) {
    next_ = i;
    get_next();
  }
  // Each token records index_ as its start; index_ then jumps to next_pos, where the next token
  // begins.
  void add(TokenType t, std::size_t next_pos, std::size_t value_pos, std::size_t value_len) {
    tokens_.push_back({t, index_, input_.substr(value_pos, value_len)});
    index_ = next_pos;
  }
  void add_default_length(TokenType t, std::size_t next_pos, std::size_t value_pos) {
    add(t, next_pos, value_pos, next_pos - value_pos);
  }
  void add_default(TokenType t) { add_default_length(t, next_, index_); }
  // False when the policy is strict (the caller fails).
  bool error(std::size_t next_pos, std::size_t value_pos) {
    if (policy_ == Policy::strict) return false;
    // The invalid token's value runs from value_pos to next_pos, and scanning resumes at next_pos.
    // A failed "(" group, for example, yields an invalid_char "(" and resumes just after it.
    add_default_length(TokenType::invalid_char, next_pos, value_pos);
    return true;
  }

  const std::u32string& input_;
  Policy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  char32_t cp_ = 0;
};

// ---------------------------------------------------------------------------
// Pattern parser

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// One piece of a component pattern. It is either fixed text or a group. A group carries its regexp
// (empty for the two wildcard kinds), its name, and the fixed prefix and suffix that are matched
// with it inside one optional or repeated unit.
struct Part {
  PartType type;
  std::u32string value;
  Modifier modifier = Modifier::none;
  std::u32string name;
  std::u32string prefix;
  std::u32string suffix;
};

// delimiter bounds a segment wildcard, as in "[^\/]+?" for paths. prefix is the single character a
// group may take in from just before it, as "/" in "/:id".
struct CompileOptions {
  std::u32string delimiter;  // one code point or empty
  std::u32string prefix;     // one code point or empty
  bool ignore_case = false;
};

const CompileOptions kDefaultOptions{};
// Hostnames split segments at "." and take no prefix. Pathnames both split and prefix with "/".
// The default options have neither, so their segment wildcard spans any character.
const CompileOptions kHostnameOptions{U".", U"", false};
const CompileOptions kPathnameOptions{U"/", U"/", false};

using Encoder = Result<std::string> (*)(std::string_view);

// Backslash-escapes the characters that are special in the generated expression, "/" included, so
// that fixed text matches only itself: "a.b" becomes "a\.b".
void escape_regexp(std::string& out, std::u32string_view s) {
  for (char32_t c : s) {
    switch (c) {
      case U'.':
      case U'+':
      case U'*':
      case U'?':
      case U'^':
      case U'$':
      case U'{':
      case U'}':
      case U'(':
      case U')':
      case U'[':
      case U']':
      case U'|':
      case U'/':
      case U'\\': out.push_back('\\'); break;
      default: break;
    }
    append_utf8(out, c);
  }
}

// Escapes pattern-syntax characters while a pattern string is rebuilt; ":" becomes "\:", so fixed
// text is not read back as a group name.
void escape_pattern(std::string& out, std::u32string_view s) {
  for (char32_t c : s) {
    switch (c) {
      case U'+':
      case U'*':
      case U'?':
      case U':':
      case U'{':
      case U'}':
      case U'(':
      case U')':
      case U'\\': out.push_back('\\'); break;
      default: break;
    }
    append_utf8(out, c);
  }
}

std::string escape_pattern_string(std::string_view s) {
  std::string out;
  escape_pattern(out, decode_utf8(s));
  return out;
}

// With delimiter "/" this gives "[^\/]+?". With none it gives "[^]+?", which the empty-class
// option lets match any run.
std::u32string segment_wildcard_regexp(const CompileOptions& o) {
  std::string s = "[^";
  escape_regexp(s, o.delimiter);
  s += "]+?";
  return decode_utf8(s);
}

const std::u32string kFullWildcard = U".*";

std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::optional: return "?";
    case Modifier::zero_or_more: return "*";
    case Modifier::one_or_more: return "+";
    case Modifier::none: break;
  }
  return "";
}

// Turns tokens into Parts. A character followed by a name, a regexp or "*" forms a group, and the
// character becomes its prefix only when it equals options.prefix. Other characters and escapes
// collect in pending_ as fixed text, and "{...}" makes a group with an explicit prefix and suffix.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const CompileOptions& options, Encoder encode)
      : tokens_(std::move(tokens)),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)),
        options_(options) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::ch);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::u32string prefix;
        if (char_token != nullptr) prefix = char_token->value;
        // A character other than the prefix character stays fixed text. In "a:id" the "a" goes to
        // pending_, while with the path options the "/" of "/:id" becomes the group's prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text is flushed before the group, so the parts keep source order.
        if (auto st = flush_pending(); !st) return st.error();
        const Token* modifier = try_consume_modifier();
        if (auto st = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !st) return st.error();
        continue;
      }
      const Token* fixed = char_token;
      // An escaped character always stays fixed text, even "\/", so it can never become a prefix.
      if (fixed == nullptr) fixed = try_consume(TokenType::escaped_char);
      if (fixed != nullptr) {
        pending_ += fixed->value;
        continue;
      }
      // For "{prefix:name(re)suffix}modifier", the text on either side of the group becomes its
      // prefix and suffix.
      if (try_consume(TokenType::open) != nullptr) {
        std::u32string prefix = consume_text();
        const Token* name = try_consume(TokenType::name);
        const Token* rw = try_consume_regexp_or_wildcard(name);
        std::u32string suffix = consume_text();
        if (try_consume(TokenType::close) == nullptr) return fail("a \"{\" group is not closed by \"}\"");
        const Token* modifier = try_consume_modifier();
        if (auto st = add_part(prefix, name, rw, suffix, modifier); !st) return st.error();
        continue;
      }
      // What remains here must be the end token. A stray "}", or a "+" that does not follow a
      // group, fails with its position.
      if (auto st = flush_pending(); !st) return st.error();
      if (try_consume(TokenType::end) == nullptr) return fail(unexpected());
    }
    return std::move(parts_);
  }

 private:
  std::string unexpected() const {
    const Token& t = tokens_[index_];
    return "unexpected \"" + encode_utf8(t.value) + "\" at position " + std::to_string(t.index);
  }
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::other_modifier);
    return t != nullptr ? t : try_consume(TokenType::asterisk);
  }
  // A "*" is a full wildcard only when no name comes before it. After a name, it is left for
  // try_consume_modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::regexp);
    if (name == nullptr && t == nullptr) t = try_consume(TokenType::asterisk);
    return t;
  }
  std::u32string consume_text() {
    std::u32string r;
    for (;;) {
      const Token* t = try_consume(TokenType::ch);
      if (t == nullptr) t = try_consume(TokenType::escaped_char);
      if (t == nullptr) break;
      r += t->value;
    }
    return r;
  }
  // Sends the text through the component's Encoder: UTF-32 to UTF-8, canonicalised, then back to
  // UTF-32.
  Result<std::u32string> encode(const std::u32string& s) {
    auto r = encode_(encode_utf8(s));
    if (!r) return r.error();
    return decode_utf8(*r);
  }
  // Text the canonical form drops whole (a newline, a tab) leaves no part: an
  // empty one, under any modifier, matches only the empty string, as no part
  // does, yet it would count in the pattern string made from the parts, which
  // then reads as another pattern (":h\n*?" would come out as ":h*?").
  Status add_fixed_text(const std::u32string& text, Modifier modifier) {
    auto encoded = encode(text);
    if (!encoded) return encoded.error();
    if (!encoded->empty()) parts_.push_back({PartType::fixed_text, std::move(*encoded), modifier, U"", U"", U""});
    return {};
  }
  // pending_ is moved out before encoding, so it is empty again whatever the encoding gives.
  Status flush_pending() {
    if (pending_.empty()) return {};
    const std::u32string text = std::move(pending_);
    pending_.clear();
    return add_fixed_text(text, Modifier::none);
  }
  Status add_part(const std::u32string& prefix, const Token* name_token, const Token* rw, const std::u32string& suffix,
                  const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == U"?") modifier = Modifier::optional;
      else if (modifier_token->value == U"*") modifier = Modifier::zero_or_more;
      else modifier = Modifier::one_or_more;
    }
    // A "{text}" with no group and no modifier is plain text: it joins pending_ and merges with
    // its neighbours.
    if (name_token == nullptr && rw == nullptr && modifier == Modifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto st = flush_pending(); !st) return st;
    // "{text}" with a modifier becomes one optional or repeated fixed-text part. An empty "{}"
    // with a modifier adds nothing.
    if (name_token == nullptr && rw == nullptr) {
      if (prefix.empty()) return {};
      return add_fixed_text(prefix, modifier);
    }
    std::u32string regexp_value;
    // A bare name gets the segment wildcard, an unnamed "*" gets the full wildcard, and a regexp
    // keeps its own text.
    if (rw == nullptr) regexp_value = segment_wildcard_;
    else if (rw->type == TokenType::asterisk) regexp_value = kFullWildcard;
    else regexp_value = rw->value;
    PartType type = PartType::regexp;
    // A regexp whose text equals a wildcard's is stored as that wildcard, so "(.*)" and "*"
    // compile and print the same way.
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcard) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    std::u32string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (rw != nullptr) {
      // Unnamed groups are named 0, 1, 2 and so on in source order. A custom name cannot start
      // with a digit, so the two kinds never clash.
      for (char c : std::to_string(next_numeric_name_)) name.push_back(static_cast<char32_t>(c));
      ++next_numeric_name_;
    }
    // Every group name must be unique within the component; the check scans the parts made so far.
    for (const Part& p : parts_)
      if (p.type != PartType::fixed_text && p.name == name)
        return fail("the group name \"" + encode_utf8(name) + "\" is used twice");
    // The prefix and suffix go through the Encoder in the same way as fixed text.
    auto encoded_prefix = encode(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                      std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  Encoder encode_;
  std::u32string segment_wildcard_;
  const CompileOptions& options_;
  std::vector<Part> parts_;
  std::u32string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const CompileOptions& options, Encoder encode) {
  const std::u32string in = decode_utf8(input);
  auto tokens = Tokenizer(in, Policy::strict).run();
  if (!tokens) return tokens.error();
  return PatternParser(std::move(*tokens), options, encode).run();
}

bool starts_with_digit(const std::u32string& s) { return !s.empty() && s[0] >= U'0' && s[0] <= U'9'; }

// Builds "^...$" from the parts: fixed text is escaped, and each group part gives exactly one
// capture. With path options, "/:id" gives "(?:\/([^\/]+?))". With "+" it gives
// "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and "*" adds a final "?".
void generate_regexp(const std::vector<Part>& parts, const CompileOptions& options, std::string& out,
                     std::vector<std::string>& names) {
  const std::u32string segment = segment_wildcard_regexp(options);
  out = "^";
  for (const Part& part : parts) {
    const std::string_view mod = modifier_string(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        escape_regexp(out, part.value);
      } else {
        out += "(?:";
        escape_regexp(out, part.value);
        out += ")";
        out += mod;
      }
      continue;
    }
    // names receives one entry per group part, in capture order, to match group_names.
    names.push_back(encode_utf8(part.name));
    std::string value;
    if (part.type == PartType::segment_wildcard) value = encode_utf8(segment);
    else if (part.type == PartType::full_wildcard) value = encode_utf8(kFullWildcard);
    else value = encode_utf8(part.value);
    if (part.prefix.empty() && part.suffix.empty()) {
      // Without a prefix or suffix, "?" goes straight after the capture. "*" and "+" repeat inside
      // a single capture, as in "((?:value)+)", so the group captures the whole run.
      if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
        out += "(" + value + ")";
        out += mod;
      } else {
        out += "((?:" + value + ")";
        out += mod;
        out += ")";
      }
      continue;
    }
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      out += "(?:";
      escape_regexp(out, part.prefix);
      out += "(" + value + ")";
      escape_regexp(out, part.suffix);
      out += ")";
      out += mod;
      continue;
    }
    out += "(?:";
    escape_regexp(out, part.prefix);
    out += "((?:" + value + ")(?:";
    escape_regexp(out, part.suffix);
    escape_regexp(out, part.prefix);
    out += "(?:" + value + "))*)";
    escape_regexp(out, part.suffix);
    out += ")";
    // With "*" the whole repeated unit becomes optional; with "+" it is required at least once.
    if (part.modifier == Modifier::zero_or_more) out += "?";
  }
  out += "$";
}

// Rebuilds a normalised pattern string from the parts. It adds "{...}", "(...)" or a backslash
// only where the plain form would parse back differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const CompileOptions& options) {
  std::string out;
  const std::u32string segment = segment_wildcard_regexp(options);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* prev = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    const std::string_view mod = modifier_string(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        escape_pattern(out, part.value);
      } else {
        out += "{";
        escape_pattern(out, part.value);
        out += "}";
        out += mod;
      }
      continue;
    }
    // Names starting with a digit come from unnamed groups, and they are never written out.
    const bool custom_name = !starts_with_digit(part.name);
    // Braces are needed for a suffix, and for a prefix that is not the automatic prefix character.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":name" needs braces when fixed text that could continue the name follows it, or when
    // an unnamed "(...)" follows it. For example, ":a" followed by the text "b" would read back as
    // ":ab".
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
        next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
      } else {
        needs_grouping = starts_with_digit(next->name);
      }
    }
    // A group with no prefix that follows fixed text ending in the prefix character gets braces,
    // so that the "/" is not taken back in as its prefix on a reparse.
    if (!needs_grouping && part.prefix.empty() && prev != nullptr && prev->type == PartType::fixed_text &&
        !prev->value.empty() && !options.prefix.empty() && prev->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) out += "{";
    escape_pattern(out, part.prefix);
    if (custom_name) out += ":" + encode_utf8(part.name);
    if (part.type == PartType::regexp) {
      out += "(" + encode_utf8(part.value) + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      out += "(" + encode_utf8(segment) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // An unnamed full wildcard prints as "*", except right after an unbraced group with no
      // modifier, where a "*" would read as that group's modifier and "(.*)" is written instead. A
      // named one always prints as ":name(.*)".
      if (!custom_name && (prev == nullptr || prev->type == PartType::fixed_text || prev->modifier != Modifier::none ||
                           needs_grouping || !part.prefix.empty())) {
        out += "*";
      } else {
        out += "(" + encode_utf8(kFullWildcard) + ")";
      }
    }
    // A named segment wildcard whose suffix starts with a name character gets a backslash, so
    // "{:a\b}" keeps the "b" out of the name.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false)) {
      out += "\\";
    }
    escape_pattern(out, part.suffix);
    if (needs_grouping) out += "}";
    out += mod;
  }
  return out;
}

// Parses the text, generates the expression, compiles it and rebuilds the pattern string. The
// first step that fails returns its error.
Result<std::shared_ptr<const Component>> compile_component(std::string_view input, Encoder encode,
                                                           const CompileOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return parts.error();
  auto c = std::make_shared<Component>();
  generate_regexp(*parts, options, c->regexp_string, c->group_names);
  auto re = compile_regexp(c->regexp_string, options.ignore_case);
  if (!re) return re.error();
  c->code = *re;
  c->pattern_string = generate_pattern_string(*parts, options);
  for (const Part& p : *parts)
    if (p.type == PartType::regexp) c->has_regexp_groups = true;
  // Only a lone "*" with no modifier, prefix or suffix counts; that is also what an omitted
  // component gets in create().
  c->matches_anything = parts->size() == 1 && (*parts)[0].type == PartType::full_wildcard &&
                        (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty() &&
                        (*parts)[0].modifier == Modifier::none;
  return std::shared_ptr<const Component>(std::move(c));
}

// A protocol pattern counts as special when it matches any of the six special schemes. "http{s}?"
// and "*" both do.
bool protocol_component_matches_special_scheme(const Component& c) {
  for (const auto& sc : kSpecialSchemes)
    if (component_matches(c, sc.scheme)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Canonicalization. Components go through the URL parser's setters on a
// throw-away URL, so a pattern is normalised exactly as a parsed URL is.

std::string strip_tab_newline(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  // Tabs, line feeds and carriage returns are removed wherever they occur.
  for (char c : v)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Builds "<scheme>://dummy.invalid/" for the canonicalisers. The https URL is parsed once and
// copied for each use, and a scheme that does not parse falls back to it.
url::Url dummy_url(std::string_view scheme = "https") {
  auto make = [](std::string_view s) -> std::optional<url::Url> {
    auto u = url::Url::parse(std::string(s) + "://dummy.invalid/");
    if (!u) return std::nullopt;
    return std::move(*u);
  };
  static const std::optional<url::Url> special = make("https");
  if (scheme != "https") {
    if (auto u = make(scheme)) return std::move(*u);
  }
  return *special;
}

// Checks the scheme directly: a letter first, then letters, digits, "+", "-" or ".". Letters are
// lowercased, so "HTTP+x" gives "http+x", while "1a" fails.
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string v = strip_tab_newline(value);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail("invalid protocol \"" + std::string(value) + "\"");
    out.push_back(static_cast<char>(alpha ? (c | 0x20) : c));
  }
  // A value made only of tabs and newlines strips to nothing and is refused here.
  if (out.empty()) return fail("invalid protocol \"" + std::string(value) + "\"");
  return out;
}

// Goes through the setter of a throw-away URL and returns the username as that URL then holds it.
// An empty value is returned as it is.
Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy_url();
  u.set_username(value);
  return u.username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy_url();
  u.set_password(value);
  return u.password();
}

// Sets the host on a dummy URL of the given protocol (https when the protocol is empty). The
// setter's refusal is reported as an invalid hostname.
Result<std::string> canonicalize_hostname_for(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string();
  url::Url u = dummy_url(protocol.empty() ? std::string_view("https") : protocol);
  if (!u.set_hostname(value)) return fail("invalid hostname \"" + std::string(value) + "\"");
  return u.hostname();
}

Result<std::string> canonicalize_hostname(std::string_view value) { return canonicalize_hostname_for(value, ""); }

// Only hex digits, brackets and ":" are accepted; letters are lowercased, so "[::ABCD]" gives
// "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
  }
  return out;
}

// The URL parser's port state with a state override: leading digits are
// the port, the first other character ends it.
Result<std::string> canonicalize_port_for(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string();
  const std::string v = strip_tab_newline(value);
  std::size_t i = 0;
  std::uint32_t port = 0;
  // Reads the leading digits. "8080/x" gives "8080", "0080" gives "80", and "065536" fails as soon
  // as the value passes 65535. "x" has no digits and fails.
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    port = port * 10 + static_cast<std::uint32_t>(v[i] - '0');
    if (port > 65535) return fail("port \"" + std::string(value) + "\" is out of range");
    ++i;
  }
  if (i == 0) return fail("invalid port \"" + std::string(value) + "\"");
  std::string out = std::to_string(port);
  // The scheme's default port becomes empty, so "443" under "https" gives "". An empty protocol
  // keeps every port.
  if (const SpecialScheme* sc = special_scheme(protocol); sc != nullptr && sc->port == out) return std::string();
  return out;
}

Result<std::string> canonicalize_port(std::string_view value) { return canonicalize_port_for(value, ""); }

// A relative path gets "/-" in front so the setter treats it as a full path; the first two bytes
// of the result are then cut away again.
Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  url::Url u = dummy_url();
  u.set_pathname(modified);
  std::string out = u.pathname();
  // A result shorter than two bytes gives an empty path.
  if (!leading_slash) out = out.size() >= 2 ? out.substr(2) : std::string();
  return out;
}

// An opaque path takes the C0 control percent-encode set.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : strip_tab_newline(value)) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x20 or above 0x7E become %XX in upper-case hex, so 0x7F becomes "%7F". Each
    // byte of a multi-byte character is encoded separately.
    if (b < 0x20 || b > 0x7E) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy_url();
  // The setter drops one leading "?", which belongs to the value here.
  u.set_search("?" + std::string(value));
  // The search is returned as the URL then holds it.
  return u.query();
}

// The setter gets the value behind a "#". The URL's hash keeps that "#", which is cut off again;
// an empty hash stays empty.
Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy_url();
  u.set_hash("#" + std::string(value));
  std::string h = u.hash();
  return h.empty() ? h : h.substr(1);
}

// ---------------------------------------------------------------------------
// Constructor string parser

class ConstructorStringParser {
 public:
  // The input is decoded once, and token indexes count code points in input_.
  explicit ConstructorStringParser(std::string_view input) : input_(decode_utf8(input)) {}

  // Walks the lenient tokens with a state machine. On leaving a state, the text from
  // component_start_ to the current token goes into that state's Init field. token_increment_ is
  // reset to 1 each round; change_state and rewind set it to 0, so the loop does not step past the
  // token they chose.
  Result<Init> run() {
    auto tokens = Tokenizer(input_, Policy::lenient).run();
    if (!tokens) return tokens.error();
    tokens_ = std::move(*tokens);
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        // Reaching the end in init means no protocol ":" was found. The whole string is then read
        // again as a pathname, or as a search or hash when it starts with "?" or "#".
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) change_state(State::hash, 1);
          else if (is_search_prefix()) change_state(State::search, 1);
          else change_state(State::pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      // Tokens inside "{...}" never change state, so a ":" or "/" in a group stays within the
      // current component.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // A ":" outside groups in init means a protocol was written. The scan restarts from the
          // first token in protocol state and finds the ":" again.
          if (is_protocol_suffix()) rewind_and_set(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            // The protocol text is compiled as a pattern to learn whether it can match a special
            // scheme. The answer picks the next state here and the default pathname in
            // change_state.
            if (auto st = compute_protocol_matches_special_scheme(); !st) return st.error();
            State next = State::pathname;
            std::size_t skip = 1;
            // "://" skips the colon and both slashes into authority. A special protocol goes to
            // authority even without slashes, as in "https:example.com"; any other protocol goes
            // on to a path, as in "data:text".
            if (next_is_authority_slashes()) {
              next = State::authority;
              skip = 3;
            } else if (protocol_matches_special_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          // An "@" means the text so far was user info, so it is scanned again as a username.
          if (is_identity_terminator()) rewind_and_set(State::username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::hostname);
          break;
        case State::username:
          if (is_password_prefix()) change_state(State::password, 1);
          else if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // Brackets nest, so a ":" inside "[...]" is part of an IPv6 host rather than the port
          // prefix.
          if (is_ipv6_open()) ++ipv6_depth_;
          else if (is_ipv6_close()) --ipv6_depth_;
          else if (is_port_prefix() && ipv6_depth_ == 0) change_state(State::port, 1);
          else if (is_pathname_start()) change_state(State::pathname, 0);
          else if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::port:
          if (is_pathname_start()) change_state(State::pathname, 0);
          else if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::pathname:
          if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done: break;
      }
      token_index_ += token_increment_;
    }
    // A host named without a port admits only the scheme's default port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

  std::optional<std::string>* slot(State s) {
    switch (s) {
      case State::protocol: return &result_.protocol;
      case State::username: return &result_.username;
      case State::password: return &result_.password;
      case State::hostname: return &result_.hostname;
      case State::port: return &result_.port;
      case State::pathname: return &result_.pathname;
      case State::search: return &result_.search;
      case State::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  void change_state(State next, std::size_t skip) {
    if (auto* s = slot(state_)) *s = make_component_string();
    if (state_ != State::init && next != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                               state_ == State::password;
      const bool up_to_port = before_host || state_ == State::hostname || state_ == State::port;
      if (before_host &&
          (next == State::port || next == State::pathname || next == State::search || next == State::hash) &&
          !result_.hostname)
        result_.hostname = std::string();
      if (up_to_port && (next == State::search || next == State::hash) && !result_.pathname)
        result_.pathname = protocol_matches_special_ ? "/" : "";
      if ((up_to_port || state_ == State::pathname) && next == State::hash && !result_.search)
        result_.search = std::string();
    }
    state_ = next;
    // component_start_ becomes the first token after the skipped separators, so they stay out of
    // the next component.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }
  // Past the end it returns the end token, which run() always adds, so lookahead such as
  // next_is_authority_slashes needs no bounds check.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  // Only ch, escaped_char and invalid_char tokens count as separators, so the ":" that starts a
  // group name never ends a protocol, while an escaped "\:" does.
  bool is_non_special_pattern_char(std::size_t i, char32_t value) const {
    const Token& t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::ch || t.type == TokenType::escaped_char || t.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, U'/') && is_non_special_pattern_char(token_index_ + 2, U'/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, U'@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, U'/'); }
  // A "?" tokenised as a modifier still starts the search, unless it follows a name, a regexp, a
  // "}" or a "*" and so modifies that group. "/a?b" splits at the "?"; "/:id?" does not.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, U'?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const TokenType prev = safe_token(token_index_ - 1).type;
    return !(prev == TokenType::name || prev == TokenType::regexp || prev == TokenType::close ||
             prev == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, U'#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, U'['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, U']'); }
  // Slices the code points from the component's first token up to the start of the current token.
  std::string make_component_string() const {
    const std::size_t end = tokens_[token_index_].index;
    const std::size_t start = safe_token(component_start_).index;
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  Status compute_protocol_matches_special_scheme() {
    auto c = compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!c) return c.error();
    protocol_matches_special_ = protocol_component_matches_special_scheme(**c);
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t ipv6_depth_ = 0;
  bool protocol_matches_special_ = false;
  State state_ = State::init;
};

// ---------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { pattern, url };

// In pattern mode, text inherited from the base is escaped so that it reads as fixed text: the
// path "/a+b" becomes "/a\+b".
std::string process_base_string(std::string_view input, InitType type) {
  if (type != InitType::pattern) return std::string(input);
  return escape_pattern_string(input);
}

// In pattern mode, "\/" and "{/" also count as a leading slash.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string url_fragment(const url::Url& u) {
  std::string h = u.hash();
  return h.empty() ? h : h.substr(1);
}

// `seed_empty`: each component starts empty (URL mode) rather than absent
// (pattern mode).
Result<Init> process_init(const Init& init, InitType type, bool seed_empty) {
  Init result;
  // In URL mode every component starts as empty text, so a field without input or base still
  // yields a string to match.
  if (seed_empty)
    for (std::size_t i = 0; i < kComponents; ++i) field(result, i) = std::string();
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::Url::parse(*init.base_url);
    if (!parsed) return fail("invalid base URL \"" + *init.base_url + "\": " + parsed.message());
    base = std::move(*parsed);
    const bool proto = init.protocol.has_value();
    const bool host = init.hostname.has_value();
    const bool port = init.port.has_value();
    const bool path = init.pathname.has_value();
    const bool search = init.search.has_value();
    const bool user = init.username.has_value();
    // Base components are inherited only while no more specific component was given. A protocol
    // blocks everything, a hostname blocks everything after the protocol, and so on down to the
    // hash; username and password are inherited only in URL mode.
    if (!proto) result.protocol = process_base_string(base->scheme(), type);
    if (type != InitType::pattern && !proto && !host && !port && !user)
      result.username = process_base_string(base->username(), type);
    if (type != InitType::pattern && !proto && !host && !port && !user && !init.password)
      result.password = process_base_string(base->password(), type);
    if (!proto && !host) result.hostname = process_base_string(base->has_host() ? base->hostname() : "", type);
    if (!proto && !host && !port) result.port = base->port();
    if (!proto && !host && !port && !path) result.pathname = process_base_string(base->pathname(), type);
    if (!proto && !host && !port && !path && !search) result.search = process_base_string(base->query(), type);
    if (!proto && !host && !port && !path && !search && !init.hash)
      result.hash = process_base_string(url_fragment(*base), type);
  }
  const bool pattern = type == InitType::pattern;
  // Pattern mode keeps the text as written; URL mode canonicalizes it.
  auto take = [&](std::optional<std::string>& out, std::string_view value, auto&& canonicalize) -> Status {
    if (pattern) {
      out = std::string(value);
      return {};
    }
    auto c = canonicalize(value);
    if (!c) return c.error();
    out = std::move(*c);
    return {};
  };
  auto strip_first = [](std::string_view v, char c) {
    if (!v.empty() && v.front() == c) v.remove_prefix(1);
    return v;
  };
  if (init.protocol) {
    std::string_view v = *init.protocol;
    // A trailing ":" is dropped, so "https:" and "https" name the same protocol.
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (auto st = take(result.protocol, v, canonicalize_protocol); !st) return st.error();
  }
  // This protocol, given or inherited, selects the hostname rules and the default port below.
  const std::string protocol = result.protocol.value_or("");
  if (init.username)
    if (auto st = take(result.username, *init.username, canonicalize_username); !st) return st.error();
  if (init.password)
    if (auto st = take(result.password, *init.password, canonicalize_password); !st) return st.error();
  if (init.hostname) {
    auto canon = [&](std::string_view v) { return canonicalize_hostname_for(v, protocol); };
    if (auto st = take(result.hostname, *init.hostname, canon); !st) return st.error();
  }
  if (init.port) {
    auto canon = [&](std::string_view v) { return canonicalize_port_for(v, protocol); };
    if (auto st = take(result.port, *init.port, canon); !st) return st.error();
  }
  if (init.pathname) {
    std::string path = *init.pathname;
    // A relative path is joined to the base path up to and including its last "/": base "/a/b"
    // with "c" gives "/a/c".
    if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
      const std::string base_path = process_base_string(base->pathname(), type);
      const auto slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    // Special schemes and an empty protocol get hierarchical path canonicalisation; any other
    // protocol gets the opaque form.
    const bool hierarchical = protocol.empty() || special_scheme(protocol) != nullptr;
    auto canon = [&](std::string_view v) {
      return hierarchical ? canonicalize_pathname(v) : canonicalize_opaque_pathname(v);
    };
    if (auto st = take(result.pathname, path, canon); !st) return st.error();
  }
  // A single leading "?" or "#" is dropped before canonicalising.
  if (init.search)
    if (auto st = take(result.search, strip_first(*init.search, '?'), canonicalize_search); !st) return st.error();
  if (init.hash)
    if (auto st = take(result.hash, strip_first(*init.hash, '#'), canonicalize_hash); !st) return st.error();
  return result;
}

// A hostname pattern starting with "[", "{[" or "\[" is an IPv6 literal and takes the
// bracket-and-hex encoder.
bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

std::string url_component(const url::Url& u, std::size_t i) {
  switch (i) {
    case kProtocol: return std::string(u.scheme());
    case kUsername: return u.username();
    case kPassword: return u.password();
    case kHostname: return u.has_host() ? u.hostname() : std::string();
    case kPort: return u.port();
    case kPathname: return u.pathname();
    case kSearch: return u.query();
    default: return url_fragment(u);
  }
}

std::array<std::string, kComponents> url_components(const url::Url& u) {
  std::array<std::string, kComponents> v;
  for (std::size_t i = 0; i < kComponents; ++i) v[i] = url_component(u, i);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// UrlPattern

Result<Init> parse_constructor_string(std::string_view pattern) { return ConstructorStringParser(pattern).run(); }

// A pattern without a protocol needs a base URL to inherit one from. The base is copied into the
// Init, and both take the Init route.
Result<UrlPattern> UrlPattern::create(std::string_view pattern, const std::string* base, Options options) {
  auto init = parse_constructor_string(pattern);
  if (!init) return init.error();
  if (base == nullptr && !init->protocol)
    return fail("the pattern \"" + std::string(pattern) + "\" is relative and no base URL is given");
  if (base != nullptr) init->base_url = *base;
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& init, Options options) {
  auto processed = process_init(init, InitType::pattern, false);
  if (!processed) return processed.error();
  Init& p = *processed;
  // Components still absent after processing become "*" and match anything.
  for (std::size_t i = 0; i < kComponents; ++i)
    if (!field(p, i)) field(p, i) = "*";
  if (const SpecialScheme* sc = special_scheme(*p.protocol); sc != nullptr && !sc->port.empty() && *p.port == sc->port)
    p.port = std::string();

  UrlPattern up;
  auto set = [&](std::size_t i, Encoder enc, const CompileOptions& o) -> Status {
    auto c = compile_component(*field(p, i), enc, o);
    if (!c) return c.error();
    up.components_[i] = std::move(*c);
    return {};
  };
  if (auto st = set(kProtocol, canonicalize_protocol, kDefaultOptions); !st) return st.error();
  if (auto st = set(kUsername, canonicalize_username, kDefaultOptions); !st) return st.error();
  if (auto st = set(kPassword, canonicalize_password, kDefaultOptions); !st) return st.error();
  const Encoder host_enc = hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  if (auto st = set(kHostname, host_enc, kHostnameOptions); !st) return st.error();
  if (auto st = set(kPort, canonicalize_port, kDefaultOptions); !st) return st.error();
  CompileOptions compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // Whether the compiled protocol can match a special scheme decides the pathname rules:
  // "/"-delimited segments with "/" prefixes and hierarchical canonicalisation, or opaque ones.
  // ignore_case reaches only the pathname, search and hash.
  if (protocol_component_matches_special_scheme(*up.components_[kProtocol])) {
    CompileOptions path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto st = set(kPathname, canonicalize_pathname, path_options); !st) return st.error();
  } else {
    if (auto st = set(kPathname, canonicalize_opaque_pathname, compile_options); !st) return st.error();
  }
  if (auto st = set(kSearch, canonicalize_search, compile_options); !st) return st.error();
  if (auto st = set(kHash, canonicalize_hash, compile_options); !st) return st.error();
  return up;
}

const std::string& UrlPattern::protocol() const { return components_[kProtocol]->pattern_string; }
const std::string& UrlPattern::username() const { return components_[kUsername]->pattern_string; }
const std::string& UrlPattern::password() const { return components_[kPassword]->pattern_string; }
const std::string& UrlPattern::hostname() const { return components_[kHostname]->pattern_string; }
const std::string& UrlPattern::port() const { return components_[kPort]->pattern_string; }
const std::string& UrlPattern::pathname() const { return components_[kPathname]->pattern_string; }
const std::string& UrlPattern::search() const { return components_[kSearch]->pattern_string; }
const std::string& UrlPattern::hash() const { return components_[kHash]->pattern_string; }

bool UrlPattern::has_regexp_groups() const {
  for (const auto& c : components_)
    if (c->has_regexp_groups) return true;
  return false;
}

namespace {

// The host first: it is what tells most callers apart.
constexpr std::size_t kTestOrder[kComponents] = {kHostname, kProtocol, kPort,   kPathname,
                                                 kUsername, kPassword, kSearch, kHash};

// Stops at the first component that fails, in kTestOrder. A lone "*" skips PCRE2 entirely.
bool all_match(const std::shared_ptr<const Component> (&cs)[8], const std::array<std::string, kComponents>& v) {
  for (std::size_t i : kTestOrder)
    if (!cs[i]->matches_anything && !component_matches(*cs[i], v[i])) return false;
  return true;
}

// Runs every component's expression, "*" ones included, because exec reports each input and its
// groups. Any mismatch gives no result.
std::optional<MatchResult> exec_all(const std::shared_ptr<const Component> (&cs)[8],
                                    const std::array<std::string, kComponents>& v, std::vector<Input> inputs) {
  MatchResult r;
  ComponentResult* out[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                            &r.port,     &r.pathname, &r.search,   &r.hash};
  for (std::size_t i = 0; i < kComponents; ++i) {
    auto m = component_exec(*cs[i], v[i]);
    if (!m) return std::nullopt;
    *out[i] = std::move(*m);
  }
  r.inputs = std::move(inputs);
  return r;
}

// An unparsable base or input gives no URL, which callers treat as no match rather than an error.
std::optional<url::Url> parse_input(std::string_view input, const std::string* base) {
  std::optional<url::Url> base_url;
  if (base != nullptr) {
    auto b = url::Url::parse(*base);
    if (!b) return std::nullopt;
    base_url = std::move(*b);
  }
  auto u = url::Url::parse(input, base_url ? &*base_url : nullptr);
  if (!u) return std::nullopt;
  return std::move(*u);
}

// An Init given together with a base string is an error. An Init that fails URL-mode processing
// gives an empty inner optional and so matches nothing.
Result<std::optional<std::array<std::string, kComponents>>> init_components(const Init& input,
                                                                            const std::string* base) {
  if (base != nullptr) return fail("a base URL string cannot be combined with an init dictionary");
  auto applied = process_init(input, InitType::url, true);
  if (!applied) return std::optional<std::array<std::string, kComponents>>();
  std::array<std::string, kComponents> v;
  for (std::size_t i = 0; i < kComponents; ++i) v[i] = std::move(*field(*applied, i));
  return std::optional(std::move(v));
}

}  // namespace

bool UrlPattern::test(const url::Url& url) const {
  for (std::size_t i : kTestOrder)
    if (!components_[i]->matches_anything && !component_matches(*components_[i], url_component(url, i))) return false;
  return true;
}

bool UrlPattern::test(std::string_view input, const std::string* base) const {
  auto u = parse_input(input, base);
  return u && test(*u);
}

Result<bool> UrlPattern::test(const Init& input, const std::string* base) const {
  auto v = init_components(input, base);
  if (!v) return v.error();
  // The Result carries only the base-string error; an Init that cannot be processed tests false.
  return v->has_value() && all_match(components_, **v);
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& url) const {
  // inputs records what was matched: the URL's href here, and the input text with its base in the
  // string overload.
  return exec_all(components_, url_components(url), {Input(url.href())});
}

std::optional<MatchResult> UrlPattern::exec(std::string_view input, const std::string* base) const {
  auto u = parse_input(input, base);
  if (!u) return std::nullopt;
  std::vector<Input> inputs{Input(std::string(input))};
  if (base != nullptr) inputs.emplace_back(*base);
  return exec_all(components_, url_components(*u), std::move(inputs));
}

Result<std::optional<MatchResult>> UrlPattern::exec(const Init& input, const std::string* base) const {
  auto v = init_components(input, base);
  if (!v) return v.error();
  if (!v->has_value()) return std::optional<MatchResult>();
  return exec_all(components_, **v, {Input(input)});
}

}  // namespace bm::urlpattern
