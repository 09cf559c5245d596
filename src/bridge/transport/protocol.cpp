/*
 * Reads bridge calls from pages and writes the replies. parse_protocol_call turns a scheme request
 * into a BridgeRequest, taking the command from the URL path, the key, origin and ids from
 * headers, and the body by content type. read_bridge_message first checks that a posted message is
 * JSON, then scans its text so that repeated, missing and mistyped fields are reported with line
 * and column. Answers leave as scheme responses carrying a Kelvo-Response header or as callback
 * scripts, and to_json_text writes single strings without the library's serializer. Thread-local
 * caches keep the last decoded path and parsed URL on each thread.
 */
#include "src/bridge/transport/protocol.hpp"

#include "platform/text/json_text.hpp"
#include "platform/text/utf8.hpp"

#include "src/bridge/transport/scripts.hpp"

#include <algorithm>
#include <charconv>
#include <forward_list>

namespace bm::bridge {
namespace {

using nlohmann::json;

// Folds only ASCII A-Z; every other byte must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Tab and 0x20..0x7E: what a header value must hold to be read as text.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The HTTP token characters.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ) OWS
bool parse_media_type(std::string_view s) {
  std::size_t i = 0;
  auto token = [&] {
    std::size_t start = i;
    while (i < s.size() && is_tchar(s[i])) ++i;
    return i > start;
  };
  auto ows = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  if (!token() || i >= s.size() || s[i] != '/') return false;
  ++i;
  if (!token()) return false;
  for (;;) {
    ows();
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    ++i;
    ows();
    if (i == s.size()) return true;
    if (!token() || i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return false;
        if (s[i] == '\\') {
          ++i;
          continue;
        }
        if (s[i] == '"') break;
      }
      ++i;
    } else if (!token()) {
      return false;
    }
  }
}

// Digits with one optional leading "+", at most 2^32 - 1.
std::optional<CallbackId> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  CallbackId v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The path of an absolute URL, without query or fragment.
std::string_view url_path(std::string_view u) {
  std::size_t i = 0;
  if (auto scheme_end = u.find("://"); scheme_end != std::string_view::npos) {
    i = scheme_end + 3;
    while (i < u.size() && u[i] != '/' && u[i] != '?' && u[i] != '#') ++i;
    if (i == u.size()) return {};
  }
  std::size_t end = i;
  while (end < u.size() && u[end] != '?' && u[end] != '#') ++end;
  return u.substr(i, end - i);
}

std::string json_reader_message(const json::exception& e) {
  std::string_view what = e.what();
  // Drop the library's "[json.exception.x.y] " tag; the rest names the fault.
  if (!what.empty() && what.front() == '[') {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// ---- BridgeMessage reader -------------------------------------------------
// nlohmann::json keeps one member per key, so the message's shape (repeated
// and missing fields, with positions) is read by a small scanner over text
// that has already been validated.

struct Member {
  std::string_view key;  // into the text, or into the scanner's decoded keys
  std::string_view value;
  std::size_t offset;  // of the key
};

// A JSON string of validated text, quotes included: without escapes it is
// its own content, so only a string with escapes goes through the parser.
std::string string_content(std::string_view quoted) {
  if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
  return json::parse(quoted).get<std::string>();
}

// Only finds boundaries by byte offset: the text must already be valid JSON, since nothing here
// checks syntax.
struct Scanner {
  std::string_view text;
  // Keys written with escapes, decoded; stable addresses for the members'
  // views. Empty for the page scripts' own messages.
  mutable std::forward_list<std::string> decoded_keys = {};

  std::size_t skip_ws(std::size_t i) const {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  }
  // A backslash skips the character after it, so an escaped quote does not end the string; returns
  // one past the closing quote.
  std::size_t skip_string(std::size_t i) const {  // i at the opening quote
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return text.size();
  }
  // A container is matched by counting brackets while skipping strings, so brackets inside strings
  // do not count; a scalar runs to the next comma, closing bracket or whitespace.
  std::size_t skip_value(std::size_t i) const {
    if (i >= text.size()) return i;
    char c = text[i];
    if (c == '"') return skip_string(i);
    if (c == '{' || c == '[') {
      int depth = 0;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          i = skip_string(i);
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        else if ((d == '}' || d == ']') && --depth == 0) return i + 1;
        ++i;
      }
      return i;
    }
    auto ends_scalar = [](char d) {
      return d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\n' || d == '\r';
    };
    while (i < text.size() && !ends_scalar(text[i])) ++i;
    return i;
  }
  // Hands each member of the object that opens at `i` to `visit`, in order,
  // until it answers an error; `end` gets the offset of the object's "}".
  template <class Visit>
  std::optional<Error> each_member(std::size_t i, std::size_t& end, Visit&& visit) const {
    i = skip_ws(i + 1);
    while (i < text.size() && text[i] != '}') {
      std::size_t key_end = skip_string(i);
      Member m;
      m.offset = i;
      std::string_view quoted = text.substr(i, key_end - i);
      if (quoted.find('\\') == std::string_view::npos) {
        m.key = quoted.substr(1, quoted.size() - 2);
      } else {
        m.key = decoded_keys.emplace_front(string_content(quoted));
      }
      // The inner skip reaches the ":", the "+ 1" steps over it, and the outer skip reaches the
      // value.
      std::size_t v = skip_ws(skip_ws(key_end) + 1);  // past ':'
      std::size_t v_end = skip_value(v);
      m.value = text.substr(v, v_end - v);
      if (auto error = visit(m)) return error;
      i = skip_ws(v_end);
      if (i < text.size() && text[i] == ',') i = skip_ws(i + 1);
    }
    end = i;
    return std::nullopt;
  }
  std::string position(std::size_t offset) const {
    std::size_t line = 1, column = 1;
    for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // Precondition: `part` is a view into `text`.
  std::size_t offset_of(std::string_view part) const { return static_cast<std::size_t>(part.data() - text.data()); }
};

// A duplicate points at its key, a wrong type at its value.
Error duplicate(const Scanner& s, const Member& m) {
  return fail("duplicate field `" + std::string(m.key) + "`" + s.position(m.offset));
}
Error wrong_type(const Scanner& s, const Member& m, std::string_view expected) {
  return fail("invalid type for field `" + std::string(m.key) + "`: expected " + std::string(expected) +
              s.position(s.offset_of(m.value)));
}

// Plain digits that fit 32 bits take the fast path. Anything else is parsed: "5000000000"
// overflows from_chars, is unsigned but too large, and is rejected; negatives, fractions and
// exponents are not unsigned and are rejected too.
Result<CallbackId> read_callback_id(const Scanner& s, const Member& m) {
  // Validated JSON: digits alone are an unsigned integer (no leading zeros).
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(m.value.data(), m.value.data() + m.value.size(), id);
  if (ec == std::errc() && end == m.value.data() + m.value.size()) return id;
  json v = json::parse(m.value);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
    return wrong_type(s, m, "an unsigned 32-bit integer");
  return static_cast<CallbackId>(v.get<std::uint64_t>());
}

Result<std::string> read_string(const Scanner& s, const Member& m) {
  if (m.value.empty() || m.value.front() != '"') return wrong_type(s, m, "a string");
  return string_content(m.value);
}

// Unlike visible_ascii, lets through bytes of 0x80 and above; other control characters and DEL are
// refused.
bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

// null means no headers. Every value must be a string and every name a token; names keep their
// order and may repeat.
Result<host::Headers> read_headers(const Scanner& s, const Member& field) {
  if (field.value == "null") return host::Headers{};
  if (field.value.front() != '{') return wrong_type(s, field, "an object of header names and values");
  std::size_t end = 0;
  host::Headers out;
  auto error = s.each_member(s.offset_of(field.value), end, [&](const Member& m) -> std::optional<Error> {
    auto value = read_string(s, m);
    if (!value) return value.error();
    if (!is_token(m.key) || !valid_header_value(*value))
      return fail("invalid header `" + std::string(m.key) + "` `" + *value + "`");
    out.emplace_back(std::string(m.key), std::move(value).value());
    return std::nullopt;
  });
  if (error) return std::move(*error);
  return out;
}

// Unknown keys are ignored, each known key may appear once, and an absent one keeps its default.
Result<BridgeRequestOptions> read_options(const Scanner& s, const Member& field) {
  BridgeRequestOptions out;
  std::size_t end = 0;
  bool seen_headers = false, seen_blocked = false;
  auto error = s.each_member(s.offset_of(field.value), end, [&](const Member& m) -> std::optional<Error> {
    if (m.key == "headers") {
      if (seen_headers) return duplicate(s, m);
      seen_headers = true;
      auto h = read_headers(s, m);
      if (!h) return h.error();
      out.headers = std::move(h).value();
    } else if (m.key == "customProtocolIpcBlocked") {
      if (seen_blocked) return duplicate(s, m);
      seen_blocked = true;
      if (m.value == "true") out.custom_protocol_ipc_blocked = true;
      else if (m.value == "false") out.custom_protocol_ipc_blocked = false;
      else return wrong_type(s, m, "a boolean");
    }
    return std::nullopt;
  });
  if (error) return std::move(*error);
  return out;
}

Result<BridgeMessage> read_message_checked(const Scanner& s) {
  std::size_t start = s.skip_ws(0);
  if (s.text[start] != '{') return fail("invalid type: expected a message object" + s.position(start));
  std::size_t end = 0;
  BridgeMessage msg;
  enum Field { Cmd, Callback, ErrorId, Payload, Options, Key, Count };
  static constexpr std::string_view kNames[Count] = {"cmd",     "callback", "error",
                                                     "payload", "options",  "__KELVO_INVOKE_KEY__"};
  bool seen[Count] = {};
  auto error = s.each_member(start, end, [&](const Member& m) -> std::optional<Error> {
    // Lookup is by position in kNames, so the Field enum must list the names in the same order.
    auto it = std::find(std::begin(kNames), std::end(kNames), m.key);
    if (it == std::end(kNames)) return std::nullopt;
    auto f = static_cast<Field>(it - std::begin(kNames));
    if (seen[f]) return duplicate(s, m);
    seen[f] = true;
    switch (f) {
      case Cmd:
      case Key: {
        auto v = read_string(s, m);
        if (!v) return v.error();
        (f == Cmd ? msg.cmd : msg.invoke_key) = std::move(v).value();
        break;
      }
      case Callback:
      case ErrorId: {
        auto v = read_callback_id(s, m);
        if (!v) return v.error();
        (f == Callback ? msg.callback : msg.error) = *v;
        break;
      }
      case Payload:
        // The page's call without arguments, as the call protocol reads it.
        msg.payload = m.value == "{}" ? json::object() : json::parse(m.value);
        break;
      case Options: {
        if (m.value == "null") break;
        if (m.value.front() != '{') return wrong_type(s, m, "an options object or null");
        auto o = read_options(s, m);
        if (!o) return o.error();
        msg.options = std::move(o).value();
        break;
      }
      case Count: break;
    }
    return std::nullopt;
  });
  if (error) return std::move(*error);
  // options is the only field that may be missing. The position given is one past the object's
  // closing brace.
  for (Field f : {Cmd, Callback, ErrorId, Payload, Key})
    if (!seen[f]) return fail("missing field `" + std::string(kNames[f]) + "`" + s.position(end + 1));
  return msg;
}

}  // namespace

BridgeReply BridgeReply::error_text(std::string_view message) { return failure(to_json_text(std::string(message))); }

namespace {

// A JSON string of valid UTF-8, escaped as the JSON library writes it: the
// short escapes, \u00xx for the other control characters, the rest as it is.
// Most replies are one string; this spares them the library's serializer.
std::string quote_json_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Invalid UTF-8 and non-string values go through dump with the replace handler, which writes
// U+FFFD instead of throwing on invalid UTF-8.
std::string to_json_text(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (text::is_valid_utf8(s)) return quote_json_string(s);
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// First match, compared case-insensitively.
const std::string* find_header(const host::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

// Decoding can produce invalid UTF-8; it is made valid, never rejected.
std::string percent_decode_lossy(std::string_view text) { return text::to_valid_utf8(text::percent_decode(text)); }

// The same text returns the cached pointer unparsed; unparsable text caches null. The returned
// reference is replaced by the next call with different text on this thread.
const std::shared_ptr<const url::Url>& RecentUrl::parse(std::string_view text) {
  // Starts out as the empty text, which is no URL either.
  if (text != text_) {
    auto parsed = url::Url::parse(text);
    url_ = parsed ? std::make_shared<const url::Url>(std::move(parsed).value()) : nullptr;
    text_.assign(text);
  }
  return url_;
}

Result<BridgeRequest> parse_protocol_call(host::SchemeRequest request) {
  BridgeRequest out;
  std::string_view path = url_path(request.url);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A page calls the same few commands over and over: the last address is
  // decoded once while it stays the same.
  thread_local std::string last_path, last_command;
  if (path != last_path) {
    last_command = percent_decode_lossy(path);
    last_path.assign(path);
  }
  out.command = last_command;

  std::string_view content_type = "application/octet-stream";
  // A Content-Type holding characters outside visible ASCII is treated as absent, leaving
  // octet-stream.
  if (const auto* ct = find_header(request.headers, "Content-Type"); ct && visible_ascii(*ct)) {
    if (!parse_media_type(*ct)) return fail("unknown content type");
    content_type = *ct;
  }

  const auto* key = find_header(request.headers, "Kelvo-Invoke-Key");
  if (!key) return fail("missing Kelvo-Invoke-Key header");
  if (!visible_ascii(*key)) return fail("Kelvo invoke key header value must be a string");
  out.invoke_key = *key;

  const auto* origin = find_header(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!visible_ascii(*origin)) return fail("Origin header value must be a string");
  thread_local RecentUrl recent;
  out.caller_url = recent.parse(*origin);
  if (!out.caller_url) return fail("Origin header is not a valid URL");

  struct IdHeader {
    const char* name;
    const char* label;
    CallbackId* target;
  };
  for (auto [name, label, target] :
       {IdHeader{"Kelvo-Callback", "callback", &out.callback}, IdHeader{"Kelvo-Error", "error", &out.error}}) {
    const auto* v = find_header(request.headers, name);
    if (!v) return fail(std::string("missing ") + name + " header");
    if (!visible_ascii(*v)) return fail(std::string("Kelvo ") + label + " header value must be a string");
    auto id = parse_u32(*v);
    if (!id) return fail(std::string("Kelvo ") + label + " header value must be a numeric string");
    *target = *id;
  }

  // The whole header value is compared, so "application/json; charset=utf-8" passes the media-type
  // check but ends in "not implemented".
  if (iequals(content_type, "application/octet-stream")) {
    out.body = RawBytes{std::move(request.body)};
  } else if (iequals(content_type, "application/json")) {
    if (request.body.empty() || request.body == "{}") {  // the page's call without payload
      out.body = json::object();
    } else {
      try {
        out.body = json::parse(request.body);
      } catch (const json::exception& e) {
        return fail(json_reader_message(e));
      }
    }
  } else {
    return fail("content type " + std::string(content_type) + " is not implemented");
  }
  out.headers = std::move(request.headers);
  return out;
}

// Every bridge response gets these two headers; the exposed Kelvo-Response header is how the
// page's script reads whether a call succeeded.
host::SchemeResponse add_bridge_headers(host::SchemeResponse response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "Kelvo-Response");
  return response;
}

host::SchemeResponse plain_text_response(int status, std::string body) {
  host::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

host::SchemeResponse preflight_response() {
  host::SchemeResponse r;
  r.status = 200;
  r.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return r;
}

host::SchemeResponse reply_over_protocol(BridgeReply reply) {
  host::SchemeResponse r;
  r.status = 200;
  r.headers.reserve(4);  // with the two that add_bridge_headers adds
  // A Failure reply is marked "error"; only a Raw reply is sent as octet-stream, all others as
  // JSON.
  const bool ok = reply.kind != BridgeReply::Kind::Failure;
  r.headers.emplace_back("Kelvo-Response", ok ? "ok" : "error");
  r.headers.emplace_back("Content-Type",
                         reply.kind == BridgeReply::Kind::Raw ? "application/octet-stream" : "application/json");
  r.body = std::move(reply.text);
  return r;
}

Result<BridgeMessage> read_bridge_message(std::string_view text) {
  try {
    // Invalid text is parsed only to get the library's error description; should that parse
    // succeed, the generic message is used.
    if (!bm::text::is_json_text(text)) {
      auto parsed = json::parse(text);  // throws with the reader's description
      (void)parsed;
      return fail("invalid message");
    }
    return read_message_checked(Scanner{text});
  } catch (const json::exception& e) {
    return fail(json_reader_message(e));
  }
}

// Scalars and texts of at most 10240 bytes go in literally: id 7 with "hi" gives
// window.__KELVO_INTERNALS__.runCallback(7, "hi"). Larger objects and arrays go through
// quote_script_value, unless the quoted form reaches 2^30 - 2 bytes, in which case the literal is
// used.
std::string format_callback_script(CallbackId id, std::string_view json_text) {
  constexpr std::size_t kMaxLiteral = 10240;
  constexpr std::size_t kMaxQuoted = (std::size_t{1} << 30) - 2;
  std::string out = "window.__KELVO_INTERNALS__.runCallback(" + std::to_string(id) + ", ";
  if (json_text.size() > kMaxLiteral && (json_text.front() == '{' || json_text.front() == '[')) {
    std::string quoted = quote_script_value(json_text, false);
    if (quoted.size() < kMaxQuoted) {
      out += quoted;
      out += ')';
      return out;
    }
  }
  out += json_text;
  out += ')';
  return out;
}

host::SchemeResponse asset_protocol_reply(const host::SchemeRequest& request, std::string_view page_origin,
                                          const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::string_view raw = url_path(request.url);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::vector<std::string> candidates;
  if (!path.empty()) candidates = {path, path + ".html", path + "/index.html"};
  candidates.push_back("index.html");
  for (const auto& c : candidates) {
    if (auto bytes = lookup ? lookup(c) : std::nullopt) {
      host::SchemeResponse r;
      r.status = 200;
      r.body = std::move(*bytes);
      return r;
    }
  }
  auto r = plain_text_response(500, "asset not found: " + candidates.front());
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  return r;
}

}  // namespace bm::bridge
