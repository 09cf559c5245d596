// Page channels: a stream of messages from the shell to one page callback,
// with a running index and an end message; and the reply form of the message
// transport. Bodies too large for a script wait in the ChannelDataQueue until
// the page fetches them with the channel-data command.
//
// How a command takes and uses a channel:
//
//   auto channel = channel_arg(inv, "onEvent");   // the argument "__CHANNEL__:<id>"
//   if (!channel) { inv.resolver.reject(channel.message()); return true; }
//   send_on_channel(*channel, nlohmann::json{{"event", "Started"}});   // index 0
//   send_on_channel(*channel, BridgeReply::raw(bytes));                // index 1
//
// Copies of a PageChannel share one message counter; keep one as long as the
// stream lasts (a download task, a menu item). When the last copy goes, the
// page gets the end message. Sends are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/host/host.hpp"
#include "platform/result.hpp"
#include "src/bridge/transport/protocol.hpp"

namespace bm::bridge {

class Invocation;

inline constexpr std::string_view kChannelFacility = "__KELVO_CHANNEL__";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::size_t kMaxScriptJson = 8192;  // a script carries less than this
inline constexpr std::size_t kMaxScriptRaw = 1024;

// Bodies by data id; Json or Raw replies only. Ids come from one process-wide
// counter shared by every send form.
class ChannelDataQueue {
 public:
  std::uint32_t push(BridgeReply body);
  std::optional<BridgeReply> take(std::uint32_t id);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, BridgeReply> bodies_;
};

// The application's queue.
std::shared_ptr<ChannelDataQueue> channel_queue(const framework::ApplicationHandle& app);

// Hands a script to the web view without waiting for its result; fails when
// the script cannot be handed over (the web view is gone).
using ScriptEvaluator = std::function<Status(const std::string& script)>;
ScriptEvaluator evaluator_for(std::weak_ptr<host::Window> window);

// "__CHANNEL__:" then decimal digits (one leading "+" allowed) fitting in 32 bits.
std::optional<CallbackId> parse_channel_id(std::string_view text);

class PageChannel {
 public:
  PageChannel(CallbackId id, ScriptEvaluator evaluate, std::shared_ptr<ChannelDataQueue> queue);
  CallbackId id() const;
  // Messages sent so far, which is the next message's index.
  std::uint64_t sent() const;

 private:
  friend Status send_on_channel(const PageChannel& channel, BridgeReply body);
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// A channel argument of the calling web view: a value that is not a string
// gets the invalid-args text, a malformed string the invalid-channel text.
Result<PageChannel> channel_arg(const Invocation& inv, std::string_view key);

// One message, Json (JSON text) or Raw (bytes): in the script when small,
// else queued for the page's fetch. A queued body stays queued when the
// script cannot be evaluated.
Status send_on_channel(const PageChannel& channel, BridgeReply body);
Status send_on_channel(const PageChannel& channel, const nlohmann::json& message);

// Bytes written as a JSON array of numbers.
std::string bytes_as_json_array(std::string_view bytes);

// One reply delivered to the page callback `id` in the reply form: in the
// script when small, else queued and fetched by the page.
// Large bodies move into the queue.
std::string channel_reply_script(ChannelDataQueue& queue, CallbackId id, BridgeReply body);

// The page function that takes a reply: runCallback(id, value).
inline constexpr std::string_view kRunCallbackFunction = "__KELVO_INTERNALS__.runCallback";

// What answers a message-transport call: the callback called with its value
// as JSON, or (function empty) a script, for raw bytes and queued bodies.
// A callback's call carries its script too unless `with_script` is false
// (for a window that makes calls as data).
host::PageCall reply_to_message(ChannelDataQueue& queue, std::string_view command, BridgeReply reply,
                                CallbackId callback, CallbackId error, bool custom_protocol_ipc_blocked,
                                bool with_script = true);

// The `fetch` command: the body queued under the "Kelvo-Channel-Id" header.
Result<BridgeReply> fetch_channel_data(ChannelDataQueue& queue, const host::Headers& headers);

}  // namespace bm::bridge
