/*
 * Delivers shell-to-page messages as scripts that call the page's runCallback, either as a reply
 * to one call or as an indexed stream on a PageChannel. message_script puts a small body into the
 * script; a larger one goes into the ChannelDataQueue under a new data id, and the script fetches
 * it with the channel-data command before calling back. fetch_channel_data removes the body again
 * with take. PageChannel's shared state counts messages and sends the end message when its last
 * copy is destroyed.
 */
#include "src/bridge/events/channel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/text/json_text.hpp"
#include "src/bridge/dispatch/args.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {
namespace {

// Process-wide, shared by every send form.
std::atomic<std::uint32_t> channel_data_counter{0};

constexpr std::string_view kRunCallback = "window.__KELVO_INTERNALS__.runCallback(";

// The three forms of one message to callback `id`; with an index the value
// is wrapped as a channel message, without it (the reply form) it stands alone.
std::string message_script(ChannelDataQueue& queue, CallbackId id, BridgeReply body,
                           std::optional<std::uint64_t> index) {
  // A JSON body under 8192 bytes is pasted into the call as it is, and a raw body under 1024 bytes
  // becomes a Uint8Array built from its byte values; anything larger takes the queued path.
  const std::string run = std::string(kRunCallback) + std::to_string(id) + ", ";
  auto wrap = [&](const std::string& value) {
    // With index 3 the value becomes "{ message: <value>, index: 3 }"; in the reply form it is
    // passed bare.
    return index ? "{ message: " + value + ", index: " + std::to_string(*index) + " }" : value;
  };
  if (body.kind == BridgeReply::Kind::Json && body.text.size() < kMaxScriptJson) return run + wrap(body.text) + ")";
  if (body.kind == BridgeReply::Kind::Raw && body.text.size() < kMaxScriptRaw)
    return run + wrap("new Uint8Array(" + bytes_as_json_array(body.text) + ").buffer") + ")";
  // The page's fetch sends this data id back in the channel-id header, which fetch_channel_data
  // parses to take the body.
  const std::uint32_t data_id = queue.push(std::move(body));
  return "window.__KELVO_INTERNALS__.invoke('" + std::string(kFetchChannelDataCommand) +
         "', null, { headers: { 'Kelvo-Channel-Id': '" + std::to_string(data_id) + "' } }).then((response) => " + run +
         wrap("response") + ")).catch(console.error)";
}

// Digits with one optional leading "+", fitting in 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view v) {
  // Only one "+" is stripped, so "++5" fails the digit check; from_chars then rejects anything
  // above 4294967295, so "4294967296" gives an out-of-range error.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t parsed = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return parsed;
}

}  // namespace

std::uint32_t ChannelDataQueue::push(BridgeReply body) {
  // Ids are unique until the 32-bit counter wraps; only then can insert_or_assign replace a body
  // still queued.
  std::uint32_t id = channel_data_counter.fetch_add(1);
  std::lock_guard lock(mu_);
  bodies_.insert_or_assign(id, std::move(body));
  return id;
}

std::optional<BridgeReply> ChannelDataQueue::take(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  // take removes the body, so each queued body can be fetched once and a second fetch of the same
  // id finds nothing.
  auto body = std::move(it->second);
  bodies_.erase(it);
  return body;
}

std::shared_ptr<ChannelDataQueue> channel_queue(const framework::ApplicationHandle& app) {
  if (auto q = app.try_state<ChannelDataQueue>()) return q;
  app.manage(std::make_shared<ChannelDataQueue>());
  return app.try_state<ChannelDataQueue>();
}

std::size_t ChannelDataQueue::size() const {
  std::lock_guard lock(mu_);
  return bodies_.size();
}

std::string bytes_as_json_array(std::string_view bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    // The unsigned char cast keeps high bytes positive, so byte 0xFF prints 255, not -1.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
  return out;
}

std::string channel_reply_script(ChannelDataQueue& queue, CallbackId id, BridgeReply body) {
  return message_script(queue, id, std::move(body), std::nullopt);
}

ScriptEvaluator evaluator_for(std::weak_ptr<host::Window> window) {
  return [window = std::move(window)](const std::string& script) -> Status {
    auto w = window.lock();
    // Only a weak reference is held, so after the window closes every later send returns this
    // error instead of keeping the window alive.
    if (!w) return fail("failed to evaluate script: the web view is gone");
    w->eval(script);
    return {};
  };
}

std::optional<CallbackId> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  return parse_u32(text.substr(kChannelPrefix.size()));
}

struct PageChannel::Shared {
  CallbackId id;
  ScriptEvaluator evaluate;
  std::shared_ptr<ChannelDataQueue> queue;
  std::atomic<std::uint64_t> counter{0};

  ~Shared() {
    // The end message tells the page how many messages were sent; its failure is ignored.
    if (evaluate)
      (void)evaluate(std::string(kRunCallback) + std::to_string(id) +
                     ", { end: true, index: " + std::to_string(counter.load()) + " })");
  }
};

PageChannel::PageChannel(CallbackId id, ScriptEvaluator evaluate, std::shared_ptr<ChannelDataQueue> queue)
    : s_(std::make_shared<Shared>()) {
  s_->id = id;
  s_->evaluate = std::move(evaluate);
  s_->queue = std::move(queue);
}

CallbackId PageChannel::id() const { return s_->id; }
std::uint64_t PageChannel::sent() const { return s_->counter.load(); }

Status send_on_channel(const PageChannel& channel, BridgeReply body) {
  auto& s = *channel.s_;
  // fetch_add gives each concurrent send a distinct index starting at 0; the index is used up even
  // when evaluation fails, so the end message's count includes failed sends.
  const std::uint64_t index = s.counter.fetch_add(1);
  return s.evaluate(message_script(*s.queue, s.id, std::move(body), index));
}

Status send_on_channel(const PageChannel& channel, const nlohmann::json& message) {
  return send_on_channel(channel, BridgeReply::json(to_json_text(message)));
}

Result<PageChannel> channel_arg(const Invocation& inv, std::string_view key) {
  auto value = required_arg(inv, key);
  if (!value) return value.error();
  if (!(*value)->is_string()) return fail(invalid_args(key, inv.command, invalid_type(**value, "a string")));
  const auto& text = (*value)->get_ref<const std::string&>();
  auto id = parse_channel_id(text);
  if (!id) return fail("invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format");
  // The channel writes to the calling web view's window, held weakly, and queues into the
  // application's shared queue.
  return PageChannel(*id, evaluator_for(inv.webview.window), channel_queue(inv.app));
}

host::PageCall reply_to_message(ChannelDataQueue& queue, std::string_view command, BridgeReply reply,
                                CallbackId callback, CallbackId error, bool custom_protocol_ipc_blocked,
                                bool with_script) {
  // Queueing is off for replies to the channel-data fetch itself and when custom-protocol IPC is
  // blocked; such replies are sent inline however large they are.
  const bool channel_allowed = command != kFetchChannelDataCommand && !custom_protocol_ipc_blocked;
  auto call = [with_script](CallbackId id, std::string json) {
    std::string script = with_script ? format_callback_script(id, json) : std::string();
    return host::PageCall{std::string(kRunCallbackFunction), id, std::move(json), std::move(script)};
  };
  auto script_only = [](std::string script) { return host::PageCall{{}, 0, {}, std::move(script)}; };
  switch (reply.kind) {
    case BridgeReply::Kind::Failure:
      if (!text::is_json_text(reply.text)) break;
      return call(error, std::move(reply.text));
    case BridgeReply::Kind::Json: {
      if (!text::is_json_text(reply.text)) break;
      // A large object or array waits in the queue for the page's fetch.
      const bool structured = !reply.text.empty() && (reply.text.front() == '{' || reply.text.front() == '[');
      // Only objects and arrays of 8192 bytes or more are queued; a long JSON string or number is
      // still sent inline.
      if (structured && channel_allowed && reply.text.size() >= kMaxScriptJson)
        return script_only(channel_reply_script(queue, callback, std::move(reply)));
      return call(callback, std::move(reply.text));
    }
    case BridgeReply::Kind::Raw:
      if (channel_allowed) return script_only(channel_reply_script(queue, callback, std::move(reply)));
      return call(callback, bytes_as_json_array(reply.text));
  }
  // The text is parsed again only to get the library's error message for the error callback; if
  // parsing succeeds after all, the generic reason is kept.
  std::string reason = "reply is not valid JSON";
  try {
    auto parsed = nlohmann::json::parse(reply.text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    reason = e.what();
  }
  return call(error, to_json_text(reason));
}

Result<BridgeReply> fetch_channel_data(ChannelDataQueue& queue, const host::Headers& headers) {
  const std::string* header = find_header(headers, "Kelvo-Channel-Id");
  // A missing header and a value that is not digits both give the same missing-id error.
  const auto id = header ? parse_u32(*header) : std::nullopt;
  if (!id) return fail("missing channel id header");
  auto body = queue.take(*id);
  if (!body) return fail("data not found");
  return std::move(*body);
}

}  // namespace bm::bridge
