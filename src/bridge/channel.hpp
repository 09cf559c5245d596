// Replies too large for a script wait here until the page fetches them with
// the channel-data command; the reply form of the message transport.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"
#include "platform/result.hpp"
#include "src/bridge/protocol.hpp"

namespace bm::bridge {

inline constexpr std::string_view kChannelFacility = "__KELVO_CHANNEL__";
inline constexpr std::size_t kMaxScriptJson = 8192;  // a script carries less than this
inline constexpr std::size_t kMaxScriptRaw = 1024;

// Bodies by data id; Json or Raw replies only.
class ChannelDataQueue {
 public:
  std::uint32_t push(BridgeReply body);
  std::optional<BridgeReply> take(std::uint32_t id);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, BridgeReply> bodies_;
};

// Bytes written as a JSON array of numbers.
std::string bytes_as_json_array(std::string_view bytes);

// One reply delivered to the page callback `id` in the reply form: in the
// script when small, else queued and fetched by the page.
std::string channel_reply_script(ChannelDataQueue& queue, CallbackId id, const BridgeReply& body);

// The script that answers a message-transport call.
std::string reply_by_script(ChannelDataQueue& queue, std::string_view command, const BridgeReply& reply,
                            CallbackId callback, CallbackId error, bool custom_protocol_ipc_blocked);

// The `fetch` command: the body queued under the "Kelvo-Channel-Id" header.
Result<BridgeReply> fetch_channel_data(ChannelDataQueue& queue, const host::Headers& headers);

}  // namespace bm::bridge
