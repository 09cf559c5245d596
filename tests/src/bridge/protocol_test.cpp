/*
 * Tests the custom-protocol side of the bridge. parse_protocol_call turns a scheme request's URL,
 * headers and body into a call record or a fault text. The file also covers the lossy percent
 * decoding of the command, the reply builders with their status and headers, JSON string writing,
 * callback script formatting and the asset protocol's lookup order. Helpers build a POST request
 * with a full set of valid headers, and with replaces or removes one header, so each case differs
 * from a good call in a single place.
 */
#include <gtest/gtest.h>

#include "src/bridge/transport/protocol.hpp"

namespace bm::bridge {
namespace {

using nlohmann::json;

// Builds a POST scheme request. The defaults give an empty JSON object body and an ipc URL whose
// path decodes to plugin:app|version.
host::SchemeRequest call(host::Headers headers, std::string body = "{}",
                         std::string url = "ipc://localhost/plugin%3Aapp%7Cversion") {
  return host::SchemeRequest{"POST", std::move(url), std::move(headers), std::move(body)};
}

// Every header a call needs, each valid: a callback of 12 and an error of the largest 32-bit
// value.
host::Headers good_headers() {
  return {{"Content-Type", "application/json"},
          {"Kelvo-Invoke-Key", "0123456789abcdefghij"},
          {"Origin", "https://brellowmint.com"},
          {"Kelvo-Callback", "12"},
          {"Kelvo-Error", "4294967295"}};
}

// Removes each header whose name matches exactly, case included, and appends one with the value if
// a value is given. nullopt only removes.
host::Headers with(host::Headers h, const std::string& name, std::optional<std::string> value) {
  std::erase_if(h, [&](const auto& p) { return p.first == name; });
  if (value) h.emplace_back(name, *value);
  return h;
}

TEST(ParseProtocolCall, ReadsAWellFormedCall) {
  // Both the custom scheme and the http form give the same command; the query and fragment are not
  // part of it.
  for (const char* url :
       {"ipc://localhost/plugin%3Aapp%7Cversion", "http://ipc.localhost/plugin%3Aapp%7Cversion?x=1#f"}) {
    auto r = parse_protocol_call(call(good_headers(), "{}", url));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->command, "plugin:app|version");
    EXPECT_EQ(r->callback, 12u);
    EXPECT_EQ(r->error, 4294967295u);
    EXPECT_EQ(r->caller_url->origin(), "https://brellowmint.com");
    EXPECT_EQ(std::get<json>(r->body), json::object());
    EXPECT_EQ(r->invoke_key, "0123456789abcdefghij");
    // All five headers are kept in the record as received.
    EXPECT_EQ(r->headers.size(), 5u);
  }
}

// The parsed caller is kept from one call to the next: each call must still
// be judged by its own Origin, whatever came before it.
TEST(ParseProtocolCall, EachCallHasItsOwnOrigin) {
  // The repeats, with an invalid entry between valid ones, check that neither an earlier parse nor
  // a failed one leaks into the next call's caller_url.
  for (const char* origin : {"https://brellowmint.com", "http://localhost:8123", "https://brellowmint.com", "not a url",
                             "http://localhost:8123"}) {
    auto r = parse_protocol_call(call(with(good_headers(), "Origin", origin)));
    if (std::string_view(origin) == "not a url") {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->caller_url->origin(), origin);
  }
}

TEST(ParseProtocolCall, AnswersEachFaultWithItsText) {
  struct Case {
    host::Headers headers;
    std::string body;
    std::string error;
  };
  const auto g = good_headers();
  // Holds a byte above 0x7F. Each header given this value fails with its "must be a string" text.
  const std::string tab_high = "a\x80";
  // Only exact application/json is read as JSON: parameters or other types are refused, and a
  // value without a slash is unknown. With both the invoke key and Origin missing, the invoke key
  // is reported. Callback and error must be unsigned decimal numbers within 32 bits, so -1, 1.5,
  // 4294967296, a lone + and the empty string all fail.
  const Case cases[] = {
      {with(g, "Content-Type", "application/json; charset=utf-8"), "{}",
       "content type application/json; charset=utf-8 is not implemented"},
      {with(g, "Content-Type", "text/plain"), "", "content type text/plain is not implemented"},
      {with(g, "Content-Type", "json"), "{}", "unknown content type"},
      {with(g, "Content-Type", "application/json;"), "{}", "content type application/json; is not implemented"},
      {with(g, "Kelvo-Invoke-Key", std::nullopt), "{}", "missing Kelvo-Invoke-Key header"},
      {with(with(g, "Kelvo-Invoke-Key", std::nullopt), "Origin", std::nullopt), "{}",
       "missing Kelvo-Invoke-Key header"},
      {{}, "", "missing Kelvo-Invoke-Key header"},
      {with(g, "Kelvo-Invoke-Key", tab_high), "{}", "Kelvo invoke key header value must be a string"},
      {with(g, "Origin", std::nullopt), "{}", "missing Origin header"},
      {with(g, "Origin", tab_high), "{}", "Origin header value must be a string"},
      {with(g, "Origin", "null"), "{}", "Origin header is not a valid URL"},
      {with(g, "Kelvo-Callback", std::nullopt), "{}", "missing Kelvo-Callback header"},
      {with(g, "Kelvo-Callback", tab_high), "{}", "Kelvo callback header value must be a string"},
      {with(g, "Kelvo-Callback", "-1"), "{}", "Kelvo callback header value must be a numeric string"},
      {with(g, "Kelvo-Callback", "1.5"), "{}", "Kelvo callback header value must be a numeric string"},
      {with(g, "Kelvo-Callback", "4294967296"), "{}", "Kelvo callback header value must be a numeric string"},
      {with(g, "Kelvo-Callback", "+"), "{}", "Kelvo callback header value must be a numeric string"},
      {with(g, "Kelvo-Callback", ""), "{}", "Kelvo callback header value must be a numeric string"},
      {with(g, "Kelvo-Error", std::nullopt), "{}", "missing Kelvo-Error header"},
      {with(g, "Kelvo-Error", tab_high), "{}", "Kelvo error header value must be a string"},
      {with(g, "Kelvo-Error", "++1"), "{}", "Kelvo error header value must be a numeric string"},
  };
  for (const auto& c : cases) {
    auto r = parse_protocol_call(call(c.headers, c.body));
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.message(), c.error);
  }
}

TEST(ParseProtocolCall, ReadsTheBodyByContentType) {
  const auto g = good_headers();
  // No content type (or one that is not visible ASCII): raw bytes.
  auto raw = parse_protocol_call(call(with(g, "Content-Type", std::nullopt), ""));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(std::get<RawBytes>(raw->body).bytes, "");
  auto odd = parse_protocol_call(call(with(g, "Content-Type", "application/json\x01"), std::string("\0\1", 2)));
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(std::get<RawBytes>(odd->body).bytes, std::string("\0\1", 2));

  // The content type is compared without regard to case.
  auto upper = parse_protocol_call(call(with(g, "Content-Type", "Application/JSON"), ""));
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(std::get<json>(upper->body), json::object());

  // Header names match without regard to case, an empty invoke key is accepted, and the numbers
  // allow a leading + and leading zeros.
  auto lower_names = parse_protocol_call(call({{"content-type", "application/json"},
                                               {"kelvo-invoke-key", ""},
                                               {"origin", "http://localhost:3000"},
                                               {"kelvo-callback", "+7"},
                                               {"kelvo-error", "007"}},
                                              R"({"a":[1,2]})"));
  ASSERT_TRUE(lower_names.ok()) << lower_names.message();
  EXPECT_EQ(lower_names->callback, 7u);
  EXPECT_EQ(lower_names->error, 7u);
  EXPECT_EQ(lower_names->invoke_key, "");
  EXPECT_EQ(std::get<json>(lower_names->body)["a"][1], 2);

  auto bad = parse_protocol_call(call(g, "{\n  \"a\": }"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("line 2"), std::string::npos) << bad.message();
}

TEST(ParseProtocolCall, DecodesTheCommandLossily) {
  // Invalid or truncated escapes in the path become the replacement sequence while complete ones
  // decode, and the query after ? is left out of the command.
  auto r = parse_protocol_call(call(good_headers(), "{}", "ipc://localhost/a%20b%FF%E2%82%AC%E2%82|c?q=%41"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->command, "a b\xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD|c");
  EXPECT_EQ(percent_decode_lossy("%ED%A0%80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // a surrogate
  // A malformed escape such as %zz, or a trailing %4, is kept as literal text.
  EXPECT_EQ(percent_decode_lossy("%F0%9F%98%80%zz%4"), "\xF0\x9F\x98\x80%zz%4");
  EXPECT_EQ(percent_decode_lossy("plain\xFF"), "plain\xEF\xBF\xBD");  // no escape, still made valid

  // The command is the path alone, whatever follows it or stands for it.
  for (auto [url, command] : {std::pair{"ipc://localhost/plugin:app|version#f", "plugin:app|version"},
                              std::pair{"ipc://localhost", ""}, std::pair{"ipc://localhost?x=/y", ""},
                              std::pair{"ipc://localhost#/y", ""}, std::pair{"http://ipc.localhost/a/b?c#d", "a/b"}}) {
    auto parsed = parse_protocol_call(call(good_headers(), "{}", url));
    ASSERT_TRUE(parsed.ok()) << url;
    EXPECT_EQ(parsed->command, command) << url;
  }
}

TEST(ProtocolReplies, CarryStatusHeadersAndBodyExactly) {
  auto header = [](const host::SchemeResponse& r, std::string_view name) -> std::string {
    const std::string* v = find_header(r.headers, name);
    return v ? *v : "<none>";
  };
  // A JSON reply is status 200 with Kelvo-Response ok. add_bridge_headers adds
  // Access-Control-Allow-Origin * and exposes Kelvo-Response to the page.
  auto ok = add_bridge_headers(reply_over_protocol(BridgeReply::json(R"({"a":1})")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(header(ok, "Kelvo-Response"), "ok");
  EXPECT_EQ(header(ok, "Content-Type"), "application/json");
  EXPECT_EQ(ok.body, R"({"a":1})");
  EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(ok, "Access-Control-Expose-Headers"), "Kelvo-Response");

  auto raw = reply_over_protocol(BridgeReply::raw(std::string("\0\xff", 2)));
  EXPECT_EQ(header(raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw.body, std::string("\0\xff", 2));

  // A refusal still answers 200. Only Kelvo-Response marks it as an error, and the body is the
  // text written as a JSON string.
  auto refused = reply_over_protocol(BridgeReply::error_text("Command plugin:x|y not allowed by ACL"));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(header(refused, "Kelvo-Response"), "error");
  EXPECT_EQ(header(refused, "Content-Type"), "application/json");
  EXPECT_EQ(refused.body, R"("Command plugin:x|y not allowed by ACL")");

  // A plain text response carries no Kelvo-Response header, but add_bridge_headers still adds the
  // origin header.
  auto bad_method = add_bridge_headers(plain_text_response(405, "only POST and OPTIONS are allowed"));
  EXPECT_EQ(header(bad_method, "Kelvo-Response"), "<none>");
  EXPECT_EQ(header(bad_method, "Content-Type"), "text/plain");
  EXPECT_EQ(header(bad_method, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(preflight_response(), "Access-Control-Allow-Headers"), "*");
}

// Replies that are one string are written without the library's serializer,
// and must read byte for byte as it would write them.
TEST(JsonText, StringsReadAsTheLibraryWritesThem) {
  // Covers the empty string, quotes and backslashes, every control byte from 0x00 to 0x1F,
  // multi-byte UTF-8 and an embedded NUL, each compared with nlohmann::json's dump of the same
  // string.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  for (const std::string& s : {std::string(), std::string("0.2.15"), std::string("say \"hi\" \\ back"), every_control,
                               std::string("\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"), std::string("a\0b", 3)}) {
    EXPECT_EQ(to_json_text(s), json(s).dump()) << s;
  }
  // Not UTF-8: the library's replacement, as before.
  EXPECT_EQ(to_json_text(std::string("a\xff\"")), "\"a\xef\xbf\xbd\\\"\"");
  // A JSON value is written compactly, as dump writes it.
  EXPECT_EQ(to_json_text(json{{"k", "v"}}), R"({"k":"v"})");
}

TEST(FormatCallbackScript, QuotesOnlyLongObjectsAndArrays) {
  const std::string prefix = "window.__KELVO_INTERNALS__.runCallback(5, ";
  EXPECT_EQ(format_callback_script(5, "\"x\""), prefix + "\"x\")");

  // 10240 characters (1 + 10238 + 1) is the largest array still written inline.
  std::string at_limit = "[" + std::string(10238, '1') + "]";
  ASSERT_EQ(at_limit.size(), 10240u);
  EXPECT_EQ(format_callback_script(5, at_limit), prefix + at_limit + ")");

  // One character over the limit, at 10241, the array is wrapped in JSON.parse. The single quote
  // in its first element is escaped for the single-quoted JavaScript literal.
  std::string over = "[\"it's\"," + std::string(10241 - 9, '1') + "]";
  ASSERT_EQ(over.size(), 10241u);
  auto quoted = format_callback_script(5, over);
  EXPECT_EQ(quoted.rfind(prefix + "JSON.parse('[\"it\\'s\",", 0), 0u) << quoted.substr(0, 80);
  EXPECT_TRUE(quoted.ends_with("1]'))"));

  // A string of 20000 characters stays inline, so the length limit applies to objects and arrays
  // alone.
  std::string long_string = "\"" + std::string(19998, 'a') + "\"";
  EXPECT_EQ(format_callback_script(5, long_string), prefix + long_string + ")");
}

TEST(AssetProtocol, AnswersTheErrorReplyNamingTheFirstPathTried) {
  std::vector<std::string> tried;
  // Records each path asked for and finds none, so the reply is the not-found error.
  auto lookup = [&](const std::string& p) -> std::optional<std::string> {
    tried.push_back(p);
    return std::nullopt;
  };
  auto r = asset_protocol_reply({"GET", "kelvo://localhost/docs%20x/", {}, {}}, "https://brellowmint.com", lookup);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: docs x");
  // For a path ending in a slash, the decoded path without the slash is tried as is, with .html
  // and as a folder's index.html, then the root index.html is tried. The error names the first
  // path tried.
  EXPECT_EQ(tried, (std::vector<std::string>{"docs x", "docs x.html", "docs x/index.html", "index.html"}));
  // The origin passed in is echoed in Access-Control-Allow-Origin.
  EXPECT_EQ(*find_header(r.headers, "Access-Control-Allow-Origin"), "https://brellowmint.com");
  EXPECT_EQ(*find_header(r.headers, "Content-Type"), "text/plain");

  tried.clear();
  // An empty path tries index.html only once.
  auto root = asset_protocol_reply({"GET", "http://kelvo.localhost/", {}, {}}, "https://a.b", lookup);
  EXPECT_EQ(root.body, "asset not found: index.html");
  EXPECT_EQ(tried, (std::vector<std::string>{"index.html"}));
}

}  // namespace
}  // namespace bm::bridge
