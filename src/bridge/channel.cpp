/*
 * Turns the reply of a message-transport call into a script that runs in the page. reply_by_script
 * chooses the form. channel_reply_script puts small Json or Raw bodies straight into a runCallback
 * call; a larger body is pushed onto the ChannelDataQueue, and the script instead invokes the
 * fetch command with the body's data id in a header. fetch_channel_data then takes that body out
 * by its id, so each queued body is served once. Ids come from one process-wide counter, so
 * separate queues never hand out the same id.
 */
#include "src/bridge/channel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include <nlohmann/json.hpp>

#include "src/bridge/scripts.hpp"

namespace bm::bridge {
namespace {

// Process-wide, shared by every send form.
std::atomic<std::uint32_t> channel_data_counter{0};

// Prefix of every inline reply; the callback id and the reply value follow it.
constexpr std::string_view kRunCallback = "window.__KELVO_INTERNALS__.runCallback(";

// The page invokes the fetch command with a null payload and the id header, then passes the
// response to the same callback that an inline reply would have used; a failed fetch is only
// logged to the page console.
std::string fetch_script(std::uint32_t data_id, CallbackId id) {
  return "window.__KELVO_INTERNALS__.invoke('" + std::string(kFetchChannelDataCommand) +
         "', null, { headers: { 'Kelvo-Channel-Id': '" + std::to_string(data_id) +
         "' } }).then((response) => window.__KELVO_INTERNALS__.runCallback(" + std::to_string(id) +
         ", response)).catch(console.error)";
}

}  // namespace

std::uint32_t ChannelDataQueue::push(BridgeReply body) {
  // The id is taken before the lock, from the shared counter. After 2^32 pushes the counter wraps,
  // and insert_or_assign then replaces any body still waiting under the reused id.
  std::uint32_t id = channel_data_counter.fetch_add(1);
  std::lock_guard lock(mu_);
  bodies_.insert_or_assign(id, std::move(body));
  return id;
}

// The body is removed when it is taken, so a second fetch of the same id gets none.
std::optional<BridgeReply> ChannelDataQueue::take(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  auto body = std::move(it->second);
  bodies_.erase(it);
  return body;
}

std::size_t ChannelDataQueue::size() const {
  std::lock_guard lock(mu_);
  return bodies_.size();
}

// Each byte is written as an unsigned number from 0 to 255, e.g. bytes 0x01 0xFF give "[1,255]"
// and no bytes give "[]". The reserve allows up to three digits and a comma per byte.
std::string bytes_as_json_array(std::string_view bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
  return out;
}

std::string channel_reply_script(ChannelDataQueue& queue, CallbackId id, const BridgeReply& body) {
  const std::string prefix = std::string(kRunCallback) + std::to_string(id) + ", ";
  // The limits are strict: a Json body of exactly 8192 bytes is queued. A Raw body is inlined as a
  // Uint8Array's buffer, so the page gets an ArrayBuffer. Its lower limit of 1024 reflects that
  // each byte can take four characters in the script.
  if (body.kind == BridgeReply::Kind::Json && body.text.size() < kMaxScriptJson) return prefix + body.text + ")";
  if (body.kind == BridgeReply::Kind::Raw && body.text.size() < kMaxScriptRaw)
    return prefix + "new Uint8Array(" + bytes_as_json_array(body.text) + ").buffer)";
  return fetch_script(queue.push(body), id);
}

std::string reply_by_script(ChannelDataQueue& queue, std::string_view command, const BridgeReply& reply,
                            CallbackId callback, CallbackId error, bool custom_protocol_ipc_blocked) {
  // The fetch command's own reply never goes through the channel again, since that would only
  // queue it for yet another fetch. When custom-protocol IPC is blocked, the channel is not used
  // either.
  const bool channel_allowed = command != kFetchChannelDataCommand && !custom_protocol_ipc_blocked;
  switch (reply.kind) {
    case BridgeReply::Kind::Failure:
      // A failure whose text is not valid JSON breaks out to the error path below instead of
      // reaching the error callback as it stands.
      if (!nlohmann::json::accept(reply.text)) break;
      return format_callback_script(error, reply.text);
    case BridgeReply::Kind::Json: {
      if (!nlohmann::json::accept(reply.text)) break;
      // Only objects and arrays may use the channel. Scalars such as 42 or "ok" are always
      // inlined, whatever their size.
      const bool structured = !reply.text.empty() && (reply.text.front() == '{' || reply.text.front() == '[');
      if (structured && channel_allowed) return channel_reply_script(queue, callback, reply);
      return format_callback_script(callback, reply.text);
    }
    case BridgeReply::Kind::Raw:
      // Without the channel, raw bytes reach the callback as a plain JSON array of numbers rather
      // than as an ArrayBuffer.
      if (channel_allowed) return channel_reply_script(queue, callback, reply);
      return format_callback_script(callback, bytes_as_json_array(reply.text));
  }
  // Reached only when the reply text is not valid JSON. The text is parsed again just to get the
  // parser's message, which goes to the error callback as a JSON string.
  std::string reason = "reply is not valid JSON";
  try {
    auto parsed = nlohmann::json::parse(reply.text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    reason = e.what();
  }
  return format_callback_script(error, to_json_text(reason));
}

// The header must be an optional '+' followed by digits only, and from_chars also rejects
// overflow. So "+7" gives 7, while "-1", " 7", "" and "4294967296" are all treated like a missing
// header and get the same error.
Result<BridgeReply> fetch_channel_data(ChannelDataQueue& queue, const host::Headers& headers) {
  const std::string* header = find_header(headers, "Kelvo-Channel-Id");
  std::optional<std::uint32_t> id;
  if (header) {
    std::string_view v = *header;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    std::uint32_t parsed = 0;
    if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
      if (ec == std::errc() && p == v.data() + v.size()) id = parsed;
    }
  }
  if (!id) return fail("missing channel id header");
  auto body = queue.take(*id);
  if (!body) return fail("data not found");
  return std::move(*body);
}

}  // namespace bm::bridge
