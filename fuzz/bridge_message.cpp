// The message transport's reader on arbitrary text: never crashes, accepts
// only JSON, and its replies are well formed; its JSON gate judges every text
// as the JSON library does.
#include <cstdlib>

#include "platform/text/json_text.hpp"

#include "src/bridge/events/channel.hpp"
#include "src/bridge/transport/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm::bridge;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (bm::text::is_json_text(text) != nlohmann::json::accept(text)) std::abort();
  auto message = read_bridge_message(text);
  if (!message) {
    if (message.message().empty()) std::abort();
    return 0;
  }
  if (!nlohmann::json::accept(text)) std::abort();  // accepted text is JSON
  for (const auto& [name, value] : message->options ? message->options->headers : bm::host::Headers{}) {
    if (name.empty() || value.find('\n') != std::string::npos) std::abort();
  }
  ChannelDataQueue queue;
  const bool blocked = message->options && message->options->custom_protocol_ipc_blocked;
  auto payload = to_json_text(message->payload);
  auto reply =
      reply_to_message(queue, message->cmd, BridgeReply::json(payload), message->callback, message->error, blocked);
  if (reply.script.rfind("window.__KELVO_INTERNALS__.", 0) != 0) std::abort();
  if (!reply.function.empty() && !nlohmann::json::accept(reply.json)) std::abort();  // a call's value is JSON
  return 0;
}
