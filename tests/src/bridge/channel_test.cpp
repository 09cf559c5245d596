#include <gtest/gtest.h>

#include "src/bridge/channel.hpp"

namespace bm::bridge {
namespace {

std::string json_of_size(std::size_t n) {  // an array of exactly n bytes
  return "[\"" + std::string(n - 4, 'a') + "\"]";
}

std::optional<std::uint32_t> queued_id(const std::string& script) {
  auto at = script.find("'Kelvo-Channel-Id': '");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(script.substr(at + 21)));
}

TEST(ChannelReplyForm, SplitsAtTheScriptThresholds) {
  ChannelDataQueue queue;
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::json(json_of_size(8191))),
            "window.__KELVO_INTERNALS__.runCallback(9, " + json_of_size(8191) + ")");
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::raw("\x01\xff")),
            "window.__KELVO_INTERNALS__.runCallback(9, new Uint8Array([1,255]).buffer)");
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::raw(std::string(1023, 'x'))).find("invoke("), std::string::npos);

  auto big_json = channel_reply_script(queue, 9, BridgeReply::json(json_of_size(8192)));
  EXPECT_EQ(big_json.rfind("window.__KELVO_INTERNALS__.invoke('plugin:__KELVO_CHANNEL__|fetch', null, "
                           "{ headers: { 'Kelvo-Channel-Id': '", 0), 0u);
  EXPECT_TRUE(big_json.ends_with("' } }).then((response) => window.__KELVO_INTERNALS__.runCallback(9, response))"
                                 ".catch(console.error)"));
  auto big_raw = channel_reply_script(queue, 9, BridgeReply::raw(std::string(1024, 'x')));
  ASSERT_EQ(queue.size(), 2u);

  // The page's fetch takes each body once.
  auto id = queued_id(big_raw);
  ASSERT_TRUE(id);
  auto body = fetch_channel_data(queue, {{"kelvo-channel-id", "+" + std::to_string(*id)}});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->kind, BridgeReply::Kind::Raw);
  EXPECT_EQ(body->text.size(), 1024u);
  auto again = fetch_channel_data(queue, {{"Kelvo-Channel-Id", std::to_string(*id)}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "data not found");
  for (const char* bad : {"-7", "7a", "", "4294967296"}) {
    auto r = fetch_channel_data(queue, {{"Kelvo-Channel-Id", bad}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "missing channel id header") << bad;
  }
  EXPECT_EQ(fetch_channel_data(queue, {}).message(), "missing channel id header");
}

TEST(ReplyByScript, ChoosesChannelOrScript) {
  ChannelDataQueue q;
  const std::string run = "window.__KELVO_INTERNALS__.runCallback(";
  const std::string big = json_of_size(9000);
  // Not blocked: objects and bytes take the channel; other JSON goes by script.
  EXPECT_EQ(reply_by_script(q, "plugin:app|x", BridgeReply::json("{}"), 1, 2, false), run + "1, {})");
  EXPECT_TRUE(queued_id(reply_by_script(q, "plugin:app|x", BridgeReply::json(big), 1, 2, false)));
  EXPECT_EQ(reply_by_script(q, "plugin:app|x", BridgeReply::json("42"), 1, 2, false), run + "1, 42)");
  EXPECT_EQ(reply_by_script(q, "plugin:app|x", BridgeReply::raw("\x05"), 1, 2, false),
            run + "1, new Uint8Array([5]).buffer)");
  // Blocked, or the fetch command itself: always a callback script.
  EXPECT_EQ(reply_by_script(q, "plugin:app|x", BridgeReply::json(big), 1, 2, true), run + "1, " + big + ")");
  EXPECT_EQ(reply_by_script(q, "plugin:__KELVO_CHANNEL__|fetch", BridgeReply::raw("\x05\x06"), 1, 2, false),
            run + "1, [5,6])");
  EXPECT_EQ(reply_by_script(q, "plugin:app|x", BridgeReply::error_text("no"), 1, 2, false), run + "2, \"no\")");
  auto invalid = reply_by_script(q, "plugin:app|x", BridgeReply::json("{oops"), 1, 2, true);
  EXPECT_EQ(invalid.rfind(run + "2, \"", 0), 0u) << invalid;
  EXPECT_EQ(q.size(), 1u);
}

}  // namespace
}  // namespace bm::bridge
