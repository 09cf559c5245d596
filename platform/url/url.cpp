// The basic URL parser, the URL serializer, origins and the API setters.
#include "platform/url/url.hpp"

#include "platform/url/url_detail.hpp"

namespace bm::url {
namespace detail {
namespace {

// at() returns a 64-bit value, so -1 lies outside every char32_t value and can mark the end of
// input.
constexpr std::int64_t kEof = -1;

// These are the ports the serializer leaves out. Other schemes have no default, so any port they
// carry is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The port as serialized after the host, when there is one.
void append_port(std::string& out, std::optional<std::uint16_t> port) {
  if (!port) return;
  out.push_back(':');
  out += std::to_string(*port);
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The raw form in the input: a letter, then ":" or "|", as in "C|".
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}

// The form stored in a path segment once "|" has been turned into ":".
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// "Starts with a Windows drive letter": two code points forming one, then
// the end or one of / \ ? #.
bool starts_with_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

// `lower` must already be lower case; only ASCII letters in `s` are folded.
bool ieq(std::u32string_view s, std::u32string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

// "%2e" matches in either case, so "%2E" and ".%2E" count as dot segments too.
bool is_single_dot(std::u32string_view s) { return s == U"." || ieq(s, U"%2e"); }
bool is_double_dot(std::u32string_view s) {
  return s == U".." || ieq(s, U".%2e") || ieq(s, U"%2e.") || ieq(s, U"%2e%2e");
}

}  // namespace

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Outcome of one run: failure, or success (including the early returns that
// leave a setter's value unapplied).
enum class Outcome : std::uint8_t { Ok, Failure };

// Holds the state of one parse. at_sign_seen_ and the other flags are never reset, so each Parser
// is run once.
class Parser {
 public:
  Parser(Url& url, const Url* base, std::optional<State> override) : url_(url), base_(base), override_(override) {}

  // Runs the basic URL parser. On failure `error` names what failed.
  Outcome run(std::string_view raw, std::string& error) {
    // Malformed UTF-8 has already become U+FFFD before any state sees it.
    std::u32string decoded = decode_utf8(raw);
    std::u32string_view view(decoded);
    // Only a full parse trims leading and trailing C0 controls and spaces; a setter sees its value
    // as given. Tabs and newlines are removed everywhere in both modes, so "ht\ttp:" reads as
    // "http:".
    if (!override_) {
      while (!view.empty() && view.front() <= 0x20) view.remove_prefix(1);
      while (!view.empty() && view.back() <= 0x20) view.remove_suffix(1);
    }
    input_.reserve(view.size());
    for (char32_t c : view)
      if (c != 0x09 && c != 0x0A && c != 0x0D) input_.push_back(c);
    state_ = override_ ? *override_ : State::SchemeStart;
    const Outcome out = loop();
    // A failure that set no reason reports the generic message.
    if (out == Outcome::Failure) error = error_.empty() ? "invalid URL" : error_;
    return out;
  }

 private:
  std::int64_t at(std::size_t i) const { return i < input_.size() ? std::int64_t(input_[i]) : kEof; }
  // The code points after the current one; empty when the pointer is on or past the last code
  // point.
  std::u32string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::u32string_view(input_).substr(pointer_ + 1) : std::u32string_view();
  }
  bool special() const { return special_scheme(url_.scheme_); }
  Outcome fail(const char* why) {
    error_ = why;
    return Outcome::Failure;
  }
  bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  std::string buffer_utf8() const { return encode_utf8(buffer_); }

  // An empty query or fragment begins, and the parser goes on in it.
  void start_query() {
    url_.query_ = std::string();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::Fragment;
  }
  // The credentials, host and port come from the base.
  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // The end of input or a code point that ends the authority and its parts.
  bool ends_authority(std::int64_t c) const {
    return c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\');
  }
  // Goes on in `next` with the same code point.
  void reconsume_in(State next) {
    state_ = next;
    back();
  }
  // A relative reference that is not a path from the root keeps the base's
  // path and query, up to what it gives itself. In a file URL, one that
  // starts with a drive letter takes none of the base's path.
  void carry_base_path(std::int64_t c, bool file) {
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == U'?') {
      start_query();
    } else if (c == U'#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // substr(pointer_) starts at the current code point, which is the first code point of the
      // relative input.
      if (file && starts_with_drive_letter(std::u32string_view(input_).substr(pointer_))) url_.path_.clear();
      else shorten_path();
      reconsume_in(State::Path);
    }
  }

  // The main loop. `pointer_` is unsigned; "decrease by one" before the
  // increment at the loop's end is expressed by `back()`, which wraps to the
  // same index after the increment.
  void back() { --pointer_; }

  Outcome loop() {
    // The end check comes after the step. The end of input therefore reaches one state, and then
    // each state it is reconsumed in.
    for (pointer_ = 0;; ++pointer_) {
      Outcome r = Outcome::Ok;
      if (step(at(pointer_), r) == Step::Return) return r;
      // Done once a run leaves the pointer on the end of input; a pointer
      // moved back before the start wraps and is not done.
      if (pointer_ != static_cast<std::size_t>(-1) && pointer_ >= input_.size()) return Outcome::Ok;
    }
  }

  enum class Step : std::uint8_t { Continue, Return };

  Step ret(Outcome& r, Outcome value) {
    r = value;
    return Step::Return;
  }

  Step step(std::int64_t c, Outcome& r) {
    Url& url = url_;
    switch (state_) {
      case State::SchemeStart:
        // Without a state override, input that does not start with a letter is reread as a
        // relative reference; the protocol setter fails instead.
        if (c != kEof && is_ascii_alpha(char32_t(c))) {
          buffer_.push_back(ascii_lower(char32_t(c)));
          state_ = State::Scheme;
        } else if (!override_) {
          reconsume_in(State::NoScheme);
        } else {
          return ret(r, fail("invalid scheme"));
        }
        return Step::Continue;

      case State::Scheme:
        if (c != kEof &&
            (is_ascii_alpha(char32_t(c)) || is_ascii_digit(char32_t(c)) || c == U'+' || c == U'-' || c == U'.')) {
          buffer_.push_back(ascii_lower(char32_t(c)));
        } else if (c == U':') {
          // The buffer holds the lower-cased scheme, so "HTTP:" gives "http".
          const std::string scheme = buffer_utf8();
          // The protocol setter may not switch between special and non-special schemes. It may not
          // turn a URL with credentials or a port into file, and it may not move a file URL with
          // an empty host to another scheme. Each of these ends with success and the scheme
          // unchanged.
          if (override_) {
            if (special() != special_scheme(scheme)) return ret(r, Outcome::Ok);
            if ((includes_credentials() || url.port_) && scheme == "file") return ret(r, Outcome::Ok);
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return ret(r, Outcome::Ok);
          }
          url.scheme_ = scheme;
          if (override_) {
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return ret(r, Outcome::Ok);
          }
          buffer_.clear();
          if (url.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme_ == url.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining()[0] == U'/') {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            // A non-special scheme not followed by "/" has an opaque path, held as one string, as
            // in "mailto:x".
            url.opaque_path_ = true;
            url.path_.assign(1, std::string());
            state_ = State::OpaquePath;
          }
        } else if (!override_) {
          buffer_.clear();
          state_ = State::NoScheme;
          // The input is not a scheme after all. The pointer wraps to the largest index, and the
          // loop's increment turns it into 0. The end check in loop() skips this value, so the
          // restart also happens at end of input, as for "abc" with no colon.
          pointer_ = static_cast<std::size_t>(-1);  // start over from the first code point
        } else {
          return ret(r, fail("invalid scheme"));
        }
        return Step::Continue;

      case State::NoScheme:
        // A base with an opaque path accepts only a fragment: "#x" against "mailto:a" gives
        // "mailto:a#x", and anything else fails.
        if (!base_ || (base_->opaque_path_ && c != U'#')) return ret(r, fail("relative URL without a base"));
        if (base_->opaque_path_ && c == U'#') {
          url.scheme_ = base_->scheme_;
          url.opaque_path_ = true;
          url.path_ = base_->path_;
          url.query_ = base_->query_;
          start_fragment();
        } else if (base_->scheme_ != "file") {
          reconsume_in(State::Relative);
        } else {
          reconsume_in(State::File);
        }
        return Step::Continue;

      case State::SpecialRelativeOrAuthority:
        // "//" in a special URL with the base's scheme starts a new authority; anything else is
        // read relative to the base.
        if (c == U'/' && !remaining().empty() && remaining()[0] == U'/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reconsume_in(State::Relative);
        }
        return Step::Continue;

      case State::PathOrAuthority:
        if (c == U'/') {
          state_ = State::Authority;
        } else {
          reconsume_in(State::Path);
        }
        return Step::Continue;

      case State::Relative:
        url.scheme_ = base_->scheme_;
        // For special schemes a backslash acts as a slash.
        if (c == U'/' || (special() && c == U'\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_base_authority();
          carry_base_path(c, false);
        }
        return Step::Continue;

      case State::RelativeSlash:
        // "//h", or for special schemes "\\h", brings a new authority. A single slash keeps the
        // base's authority and replaces its path.
        if (special() && (c == U'/' || c == U'\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
          state_ = State::Authority;
        } else {
          copy_base_authority();
          reconsume_in(State::Path);
        }
        return Step::Continue;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Consumes both slashes when they are present. Otherwise the code point is read again in
        // the next state, which skips any slashes anyway.
        if (c == U'/' && !remaining().empty() && remaining()[0] == U'/') ++pointer_;
        else back();
        return Step::Continue;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          reconsume_in(State::Authority);
        }
        return Step::Continue;

      case State::Authority:
        if (c == U'@') {
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t cp : buffer_) {
            // Only the first ":" across all credentials separates username from password; later
            // ones are encoded into the password.
            if (cp == U':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url.password_ : url.username_, cp, EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return ret(r, fail("missing host after credentials"));
          // Steps back over the host text after the last "@", plus one for the loop's increment,
          // so the Host state rereads it from its first code point. buffer_ holds raw code points
          // here, so its size equals the number of input positions.
          pointer_ -= buffer_.size() + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(char32_t(c));
        }
        return Step::Continue;

      case State::Host:
      case State::Hostname:
        // The host setter on a file URL follows the file host rules, including the "localhost"
        // rule.
        if (override_ && url.scheme_ == "file") {
          reconsume_in(State::FileHost);
        } else if (c == U':' && !inside_brackets_) {
          if (buffer_.empty()) return ret(r, fail("missing host"));
          if (override_ == State::Hostname) return ret(r, fail("a hostname cannot carry a port"));
          // Only special schemes get domain and IPv4 parsing; other schemes keep an opaque host.
          auto host = parse_host(buffer_, !special());
          if (!host) return ret(r, fail("invalid host"));
          url.host_ = std::move(*host);
          host_applied_ = override_.has_value();
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_authority(c)) {
          back();
          if (special() && buffer_.empty()) return ret(r, fail("missing host"));
          // In setter mode the host cannot be emptied while credentials or a port depend on it.
          if (override_ && buffer_.empty() && (includes_credentials() || url.port_))
            return ret(r, fail("host cannot be emptied while credentials or a port are set"));
          auto host = parse_host(buffer_, !special());
          if (!host) return ret(r, fail("invalid host"));
          url.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
          // The host and hostname setters stop after the host and leave path, query and fragment
          // as they were.
          if (override_) return ret(r, Outcome::Ok);
        } else {
          if (c == U'[') inside_brackets_ = true;
          if (c == U']') inside_brackets_ = false;
          buffer_.push_back(char32_t(c));
        }
        return Step::Continue;

      case State::Port:
        if (c != kEof && is_ascii_digit(char32_t(c))) {
          buffer_.push_back(char32_t(c));
        } else if (ends_authority(c) || override_) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              // Checked after each digit, so a long run of digits fails before the sum can
              // overflow.
              port = port * 10 + (d - U'0');
              if (port > 65535) return ret(r, fail("port out of range"));
            }
            // A port equal to the scheme's default is dropped. For schemes with no default, the
            // comparison is always false and the port is kept.
            if (default_port(url.scheme_) == port) url.port_.reset();
            else url.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
            if (override_) return ret(r, Outcome::Ok);
          }
          // Reached with an empty buffer in setter mode, as for the host value "h:". run_override
          // still commits the host, because it was applied before the port.
          if (override_) return ret(r, fail("invalid port"));
          reconsume_in(State::PathStart);
        } else {
          return ret(r, fail("invalid port"));
        }
        return Step::Continue;

      case State::File:
        // The host starts out empty; a file base may replace it below.
        url.scheme_ = "file";
        url.host_ = std::string();
        if (c == U'/' || c == U'\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url.host_ = base_->host_;
          carry_base_path(c, true);
        } else {
          reconsume_in(State::Path);
        }
        return Step::Continue;

      case State::FileSlash:
        if (c == U'/' || c == U'\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url.host_ = base_->host_;
            if (!starts_with_drive_letter(std::u32string_view(input_).substr(pointer_)) && !base_->path_.empty() &&
                is_normalized_drive_letter(base_->path_[0]))
              url.path_.push_back(base_->path_[0]);
          }
          reconsume_in(State::Path);
        }
        return Step::Continue;

      case State::FileHost:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          back();
          if (!override_ && is_windows_drive_letter(buffer_)) {
            state_ = State::Path;  // the buffer is the path's first segment
          } else if (buffer_.empty()) {
            url.host_ = std::string();
            if (override_) return ret(r, Outcome::Ok);
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return ret(r, fail("invalid host"));
            // "localhost" as a file host is stored as the empty host.
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            if (override_) return ret(r, Outcome::Ok);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(char32_t(c));
        }
        return Step::Continue;

      case State::PathStart:
        // Special URLs consume one leading slash or backslash here, and the first segment starts
        // after it.
        if (special()) {
          state_ = State::Path;
          if (c != U'/' && c != U'\\') back();
        } else if (!override_ && c == U'?') {
          start_query();
        } else if (!override_ && c == U'#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != U'/') back();
        } else if (override_ && !url.host_) {
          url.path_.emplace_back();
        }
        return Step::Continue;

      case State::Path: {
        const bool slash = c == U'/' || (special() && c == U'\\');
        // A segment ends at the end of input, at a slash, or, outside setter mode, at "?" or "#".
        // ".." drops the last segment, and ".." or "." at the end adds an empty one, so "/a/b/.."
        // and "/a/." both give "/a/". A "." before a slash adds nothing.
        if (c == kEof || slash || (!override_ && (c == U'?' || c == U'#'))) {
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // In a file URL a first segment "C|" is stored as "C:".
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = U':';
            url.path_.push_back(buffer_utf8());
          }
          buffer_.clear();
          if (c == U'?') start_query();
          else if (c == U'#') start_fragment();
        } else {
          // append_encoded yields only ASCII, so buffer_utf8 returns these same bytes. A literal
          // "." is never encoded, so only a "%2e" from the input matches the dot checks.
          std::string enc;
          append_encoded(enc, char32_t(c), EncodeSet::Path);
          for (char ch : enc) buffer_.push_back(static_cast<unsigned char>(ch));
        }
        return Step::Continue;
      }

      case State::OpaquePath:
        if (c == U'?') {
          start_query();
        } else if (c == U'#') {
          start_fragment();
        } else if (c == U' ') {
          // A space right before the query or fragment is encoded so that
          // dropping those later cannot leave a trailing space.
          const auto rest = remaining();
          if (!rest.empty() && (rest[0] == U'?' || rest[0] == U'#')) url.path_[0] += "%20";
          else url.path_[0].push_back(' ');
        } else if (c != kEof) {
          // Other code points are encoded only if they are controls or lie outside printable
          // ASCII.
          append_encoded(url.path_[0], char32_t(c), EncodeSet::C0Control);
        }
        return Step::Continue;

      case State::Query:
        // In setter mode "#" is encoded into the query instead of starting a fragment, so "a#b"
        // becomes "a%23b".
        if ((!override_ && c == U'#') || c == kEof) {
          if (c == U'#') start_fragment();
        } else {
          if (!url.query_) url.query_ = std::string();
          // Special schemes also encode the apostrophe.
          append_encoded(*url.query_, char32_t(c), special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return Step::Continue;

      case State::Fragment:
        if (c != kEof) {
          if (!url.fragment_) url.fragment_ = std::string();
          append_encoded(*url.fragment_, char32_t(c), EncodeSet::Fragment);
        }
        return Step::Continue;
    }
    return Step::Continue;
  }

  Url& url_;
  // Null for setter runs and for a parse without a base.
  const Url* base_;
  // Set for setter runs; it picks the first state and turns on the setter rules in step().
  std::optional<State> override_;
  State state_ = State::SchemeStart;
  std::u32string input_;
  // Code points gathered for the scheme, credentials, host, port or current path segment, cleared
  // once each is stored.
  std::u32string buffer_;
  // Index into input_; it equals input_.size() for the end-of-input step.
  std::size_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string error_;

 public:
  // The host setter has set the host before its port part failed; the
  // setter keeps that host.
  bool host_applied_ = false;
};

namespace {
// Runs the parser with a state override on a copy and commits on success.
bool run_override(Url& url, std::string_view input, State state) {
  // Works on a copy without a base. A failed setter leaves the URL as it was, except for a host
  // that was applied before its port failed.
  Url copy = url;
  std::string error;
  Parser parser(copy, nullptr, state);
  if (parser.run(input, error) == Outcome::Failure && !parser.host_applied_) return false;
  url = std::move(copy);
  return true;
}
}  // namespace

}  // namespace detail

using detail::State;

Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  std::string error;
  if (detail::Parser(url, base, std::nullopt).run(input, error) == detail::Outcome::Failure)
    return fail("invalid URL: " + error);
  // href_ is cached here, and each setter calls serialize() again after a change.
  url.serialize();
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto b = parse(base);
  // A base that fails to parse fails the call, with the base's own message.
  if (!b) return fail("invalid base URL: " + b.message());
  return parse(input, &b.value());
}

std::string Url::path_string() const {
  // An opaque path is one string stored as the only segment. Otherwise each segment gets a leading
  // "/", so no segments give "" and one empty segment gives "/".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& seg : path_) {
    out.push_back('/');
    out += seg;
  }
  return out;
}

void Url::serialize() {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    detail::append_port(out, port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += path_string();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

// For a URL with no host, an empty host or the file scheme, the credential and port setters change
// nothing.
bool Url::cannot_have_credentials_or_port() const { return !host_ || host_->empty() || scheme_ == "file"; }

const std::string& Url::href() const { return href_; }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_string());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_;
    out += "://";
    if (host_) out += *host_;
    // The parser has already dropped default ports, so only a non-default port appears.
    detail::append_port(out, port_);
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string_view Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
// Includes the port; hostname() gives the host alone.
std::string Url::host() const {
  if (!host_) return {};
  std::string out = *host_;
  detail::append_port(out, port_);
  return out;
}
std::string Url::hostname() const { return host_.value_or(""); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::optional<std::uint16_t> Url::port_number() const { return port_; }
std::string Url::pathname() const { return path_string(); }
std::string Url::search() const {
  // An empty query gives "" just as no query does, so "x?" and "x" have the same search.
  if (!query_ || query_->empty()) return {};
  std::string out(1, '?');
  return out += *query_;
}
std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  std::string out(1, '#');
  return out += *fragment_;
}
std::string Url::query() const { return query_.value_or(""); }
bool Url::has_host() const { return host_.has_value(); }
bool Url::is_special() const { return detail::special_scheme(scheme_); }
bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::set_href(std::string_view value) {
  // The whole URL is replaced, and a failed parse leaves it unchanged. parse() has already
  // serialized the result.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(parsed.value());
  return true;
}

bool Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The appended ":" brings the Scheme state to its ":" branch. Text after an earlier ":" in the
  // value is never read, and a non-scheme character before it makes the setter fail.
  input.push_back(':');
  if (!detail::run_override(*this, input, State::SchemeStart)) return false;
  serialize();
  return true;
}

bool Url::set_userinfo(std::string& field, std::string_view value) {
  // Returns true and changes nothing when the URL cannot hold credentials.
  if (cannot_have_credentials_or_port()) return true;
  field.clear();
  // The value is encoded as a whole, with no splitting, so "a:b" as a username becomes "a%3Ab".
  for (char32_t c : detail::decode_utf8(value)) detail::append_encoded(field, c, detail::EncodeSet::Userinfo);
  serialize();
  return true;
}

bool Url::set_username(std::string_view value) { return set_userinfo(username_, value); }
bool Url::set_password(std::string_view value) { return set_userinfo(password_, value); }

bool Url::set_host(std::string_view value) {
  // A URL with an opaque path keeps its host and reports success.
  if (opaque_path_) return true;
  if (!detail::run_override(*this, value, State::Host)) return false;
  serialize();
  return true;
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return true;
  if (!detail::run_override(*this, value, State::Hostname)) return false;
  serialize();
  return true;
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return true;
  // An empty value removes the port.
  if (value.empty()) {
    port_.reset();
  } else if (!detail::run_override(*this, value, State::Port)) {
    return false;
  }
  serialize();
  return true;
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return true;
  Url copy = *this;
  // Cleared first because the Path state appends segments to what is already there.
  copy.path_.clear();
  if (!detail::run_override(copy, value, State::PathStart)) return false;
  *this = std::move(copy);
  serialize();
  return true;
}

namespace detail {
namespace {
// The search and hash setters: empty clears the component, otherwise one
// leading `lead` is dropped and the rest parsed in `state`.
bool set_component(Url& url, std::optional<std::string>& field, std::string_view value, char lead, State state) {
  // An empty value removes the component together with its "?" or "#".
  if (value.empty()) {
    field.reset();
    return true;
  }
  if (value.front() == lead) value.remove_prefix(1);
  // The field is emptied before parsing because the Query and Fragment states append to it. The
  // old value is put back if the run fails.
  const std::optional<std::string> old = field;
  field = std::string();
  if (run_override(url, value, state)) return true;
  field = old;
  return false;
}
}  // namespace
}  // namespace detail

bool Url::set_search(std::string_view value) {
  if (!detail::set_component(*this, query_, value, '?', State::Query)) return false;
  serialize();
  return true;
}

bool Url::set_hash(std::string_view value) {
  if (!detail::set_component(*this, fragment_, value, '#', State::Fragment)) return false;
  serialize();
  return true;
}

}  // namespace bm::url
