// The shell half of the two bridge transports: reading a call into a
// BridgeRequest and turning a BridgeReply into the transport's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/host.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::bridge {

using CallbackId = std::uint32_t;

struct RawBytes {
  std::string bytes;
  friend bool operator==(const RawBytes&, const RawBytes&) = default;
};
using BridgeBody = std::variant<nlohmann::json, RawBytes>;

struct BridgeRequest {
  std::string command;
  CallbackId callback = 0;
  CallbackId error = 0;
  std::shared_ptr<const url::Url> caller_url;  // never null
  BridgeBody body;
  host::Headers headers;
  std::string invoke_key;
};

// One call's answer. `text` is JSON text for Json and Failure, the bytes for
// Raw.
struct BridgeReply {
  enum class Kind { Json, Raw, Failure };
  Kind kind = Kind::Json;
  std::string text;

  static BridgeReply json(std::string t) { return {Kind::Json, std::move(t)}; }
  static BridgeReply raw(std::string b) { return {Kind::Raw, std::move(b)}; }
  static BridgeReply failure(std::string json_text) { return {Kind::Failure, std::move(json_text)}; }
  // A failure whose value is the JSON string `message`.
  static BridgeReply error_text(std::string_view message);
};

// JSON text of a value; invalid UTF-8 in strings becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// Case-insensitive lookup; the first of several. None when absent.
const std::string* find_header(const host::Headers& headers, std::string_view name);

// Percent-decodes, replacing byte sequences that are not UTF-8 with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The last address parsed at one place on one thread, kept while the text
// stays the same: a page makes call after call from the same address, so
// the parse is made once and shared. Keep one per call site, as a
// thread_local.
class RecentUrl {
 public:
  // Null when `text` is not a URL. The reference is valid until the next
  // call; a copy keeps the address for as long as it is held.
  const std::shared_ptr<const url::Url>& parse(std::string_view text);

 private:
  std::string text_;
  std::shared_ptr<const url::Url> url_;
};

// Reads a call-protocol request; the error is the page-visible text.
Result<BridgeRequest> parse_protocol_call(host::SchemeRequest request);

// Status 200 with "Kelvo-Response", the content type and the body.
// The body moves into the response: pass a reply that is no longer needed.
host::SchemeResponse reply_over_protocol(BridgeReply reply);
// Sets the CORS headers every response of the call protocol carries.
host::SchemeResponse add_bridge_headers(host::SchemeResponse response);
host::SchemeResponse plain_text_response(int status, std::string body);
host::SchemeResponse preflight_response();

// The message transport's record.
struct BridgeRequestOptions {
  host::Headers headers;
  bool custom_protocol_ipc_blocked = false;
};

struct BridgeMessage {
  std::string cmd;
  CallbackId callback = 0;
  CallbackId error = 0;
  nlohmann::json payload;
  std::optional<BridgeRequestOptions> options;
  std::string invoke_key;
};

// Fails with the reader's text: syntax errors, a missing or repeated field,
// a wrong type, or an invalid header in options.headers.
Result<BridgeMessage> read_bridge_message(std::string_view text);

// "window.__KELVO_INTERNALS__.runCallback(<id>, <value>)"; long objects and
// arrays go through JSON.parse, which engines parse faster than literals.
std::string format_callback_script(CallbackId id, std::string_view json_text);

// The asset protocol's answer: this program has no built-in web files, so
// every lookup ends in the error reply. `lookup` answers the stored bytes of
// a path, or none.
host::SchemeResponse asset_protocol_reply(const host::SchemeRequest& request, std::string_view page_origin,
                                          const std::function<std::optional<std::string>(const std::string&)>& lookup);

}  // namespace bm::bridge
