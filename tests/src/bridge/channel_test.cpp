/*
 * Tests how replies reach a page. Small replies are inlined into a runCallback script. JSON of
 * 8192 bytes or more, and raw bytes of 1024 or more, go into a ChannelDataQueue, and the script
 * then invokes the channel's fetch command with the stored id. fetch_channel_data hands each
 * stored body out once. PageChannel copies share one message index, evaluator and queue, and an
 * end message follows when the last copy is destroyed. channel_arg turns a command argument of the
 * __CHANNEL__:ID form into such a channel.
 */
#include <gtest/gtest.h>

#include "src/bridge/events/channel.hpp"
#include "tests/support/fake_app.hpp"

namespace bm::bridge {
namespace {

// Brackets and quotes take four bytes, so n - 4 letters make the text exactly n long; for 8191
// that is 8187 letters.
std::string json_of_size(std::size_t n) {  // an array of exactly n bytes
  return "[\"" + std::string(n - 4, 'a') + "\"]";
}

// The searched text is 21 characters long, so substr starts at the id's first digit and stoul
// stops at the closing quote. An inline script holds no such text and yields nullopt.
std::optional<std::uint32_t> queued_id(const std::string& script) {
  auto at = script.find("'Kelvo-Channel-Id': '");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(script.substr(at + 21)));
}

// Pins the thresholds from both sides: 8191-byte JSON and 1023 raw bytes stay inline and the queue
// stays empty, while 8192 and 1024 are each queued, leaving two.
TEST(ChannelReplyForm, SplitsAtTheScriptThresholds) {
  ChannelDataQueue queue;
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::json(json_of_size(8191))),
            "window.__KELVO_INTERNALS__.runCallback(9, " + json_of_size(8191) + ")");
  // Raw bytes are inlined as unsigned decimals in a Uint8Array, so \xff comes out as 255, not -1.
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::raw("\x01\xff")),
            "window.__KELVO_INTERNALS__.runCallback(9, new Uint8Array([1,255]).buffer)");
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(channel_reply_script(queue, 9, BridgeReply::raw(std::string(1023, 'x'))).find("invoke("),
            std::string::npos);

  auto big_json = channel_reply_script(queue, 9, BridgeReply::json(json_of_size(8192)));
  EXPECT_EQ(big_json.rfind("window.__KELVO_INTERNALS__.invoke('plugin:__KELVO_CHANNEL__|fetch', null, "
                           "{ headers: { 'Kelvo-Channel-Id': '",
                           0),
            0u);
  EXPECT_TRUE(
      big_json.ends_with("' } }).then((response) => window.__KELVO_INTERNALS__.runCallback(9, response))"
                         ".catch(console.error)"));
  auto big_raw = channel_reply_script(queue, 9, BridgeReply::raw(std::string(1024, 'x')));
  ASSERT_EQ(queue.size(), 2u);

  // The page's fetch takes each body once.
  auto id = queued_id(big_raw);
  ASSERT_TRUE(id);
  // The lowercase header name and the leading "+" are both accepted.
  auto body = fetch_channel_data(queue, {{"kelvo-channel-id", "+" + std::to_string(*id)}});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->kind, BridgeReply::Kind::Raw);
  EXPECT_EQ(body->text.size(), 1024u);
  // The second fetch of the same id is "data not found", because the first fetch removed the body.
  auto again = fetch_channel_data(queue, {{"Kelvo-Channel-Id", std::to_string(*id)}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "data not found");
  // Negative, non-numeric, empty and one-past-uint32 ids are all treated as a missing header, not
  // as an unknown id.
  for (const char* bad : {"-7", "7a", "", "4294967296"}) {
    auto r = fetch_channel_data(queue, {{"Kelvo-Channel-Id", bad}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "missing channel id header") << bad;
  }
  EXPECT_EQ(fetch_channel_data(queue, {}).message(), "missing channel id header");
}

TEST(ReplyToMessage, CallsTheCallbackWithDataOrRunsAScript) {
  ChannelDataQueue q;
  const std::string run = "window.__KELVO_INTERNALS__.runCallback(";
  const std::string big = json_of_size(9000);
  const std::string app = "plugin:app|x", fetch = "plugin:__KELVO_CHANNEL__|fetch";
  // A call carries its value as data, and its script is the same call.
  struct Call {
    std::string command;
    BridgeReply reply;
    bool blocked;
    CallbackId id;
    std::string json;
  };
  // A blocked 9000-byte JSON reply stays inline. Raw bytes answering the fetch command come back
  // as a JSON array, [5,6]. An error reply goes to the second callback id, 2, as a JSON string.
  const Call calls[] = {
      {app, BridgeReply::json("{}"), false, 1, "{}"},
      {app, BridgeReply::json("42"), false, 1, "42"},
      {app, BridgeReply::json(big), true, 1, big},  // blocked: never the queue
      {fetch, BridgeReply::raw("\x05\x06"), false, 1, "[5,6]"},
      {app, BridgeReply::error_text("no"), false, 2, "\"no\""},
  };
  for (const auto& c : calls) {
    // The 1 and 2 passed here are the success and error callback ids that reply.id is checked
    // against.
    auto reply = reply_to_message(q, c.command, c.reply, 1, 2, c.blocked);
    EXPECT_EQ(reply.function, kRunCallbackFunction) << c.json;
    EXPECT_EQ(reply.id, c.id) << c.json;
    EXPECT_EQ(reply.json, c.json);
    EXPECT_EQ(reply.script, format_callback_script(c.id, c.json));
  }
  EXPECT_EQ(reply_to_message(q, app, BridgeReply::json("{}"), 1, 2, false).script, run + "1, {})");
  // Not blocked, large objects and bytes take the channel, by script only.
  auto queued = reply_to_message(q, app, BridgeReply::json(big), 1, 2, false);
  EXPECT_TRUE(queued.function.empty());
  EXPECT_TRUE(queued_id(queued.script));
  // Even one byte of raw data on an ordinary command gets no function or json form, only an inline
  // script.
  auto bytes = reply_to_message(q, app, BridgeReply::raw("\x05"), 1, 2, false);
  EXPECT_TRUE(bytes.function.empty());
  EXPECT_EQ(bytes.script, run + "1, new Uint8Array([5]).buffer)");
  // Text that is not valid JSON goes to the error callback, 2, as a JSON string, even when
  // blocked.
  auto invalid = reply_to_message(q, app, BridgeReply::json("{oops"), 1, 2, true);
  EXPECT_EQ(invalid.id, 2u);
  EXPECT_EQ(invalid.script.rfind(run + "2, \"", 0), 0u) << invalid.script;
  // Only the unblocked 9000-byte JSON was queued; every other reply in this test stayed inline.
  EXPECT_EQ(q.size(), 1u);
}

TEST(ParseChannelId, AcceptsUnsignedDecimalsAfterThePrefix) {
  // The prefix is case-sensitive and must start the text. One leading "+" is allowed, but at least
  // one digit must follow. 4294967295 is the largest id, and one more is refused.
  const std::pair<const char*, std::optional<CallbackId>> cases[] = {
      {"__CHANNEL__:5", 5},
      {"__CHANNEL__:+5", 5},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:5a", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__channel__:5", std::nullopt},
      {"5", std::nullopt},
      {" __CHANNEL__:5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_channel_id(text), want) << text;
}

// Records what a channel hands to the page, and can fail like a web view that is gone.
struct PageRecorder {
  // The vector and flag are held by shared pointer, so evaluators copied into channels record
  // into, and read the gone flag from, the same place as the test.
  std::shared_ptr<std::vector<std::string>> scripts = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> gone = std::make_shared<bool>(false);
  // Once gone is set, each evaluation fails with a fixed message and records nothing, like a
  // closed web view.
  ScriptEvaluator evaluator() const {
    return [scripts = scripts, gone = gone](const std::string& s) -> Status {
      if (*gone) return fail("failed to evaluate script: the web view is gone");
      scripts->push_back(s);
      return {};
    };
  }
};

TEST(PageChannel, IndexesMessagesSplitsAtTheThresholdsAndEndsWhenTheLastCopyGoes) {
  auto queue = std::make_shared<ChannelDataQueue>();
  PageRecorder page;
  const std::string run = "window.__KELVO_INTERNALS__.runCallback(7, ";
  {
    // The channel and its copy share one message index, which sent() reports.
    PageChannel channel(7, page.evaluator(), queue);
    PageChannel copy = channel;
    ASSERT_TRUE(send_on_channel(channel, BridgeReply::json(json_of_size(8191))).ok());
    ASSERT_TRUE(send_on_channel(copy, BridgeReply::raw(std::string(1023, '\x02'))).ok());
    ASSERT_TRUE(send_on_channel(copy, nlohmann::json{{"a", 1}}).ok());
    EXPECT_EQ(queue->size(), 0u);
    ASSERT_TRUE(send_on_channel(channel, BridgeReply::json(json_of_size(8192))).ok());
    ASSERT_TRUE(send_on_channel(channel, BridgeReply::raw(std::string(1024, 'x'))).ok());
    EXPECT_EQ(queue->size(), 2u);
    // Five messages went out across both copies, numbered 0 to 4; the end message is not sent
    // until both are destroyed.
    EXPECT_EQ(channel.sent(), 5u);
  }
  const auto& s = *page.scripts;
  // Both copies are gone by now, so a sixth script, the end message, follows the five.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0], run + "{ message: " + json_of_size(8191) + ", index: 0 })");
  EXPECT_EQ(s[1].rfind(run + "{ message: new Uint8Array([2,2,", 0), 0u);
  EXPECT_TRUE(s[1].ends_with("]).buffer, index: 1 })"));
  EXPECT_EQ(s[2], run + "{ message: {\"a\":1}, index: 2 })");
  // The queued messages 3 and 4 carry the fetched response as message, with their own index.
  for (int i : {3, 4}) {
    EXPECT_EQ(s[i].rfind("window.__KELVO_INTERNALS__.invoke('plugin:__KELVO_CHANNEL__|fetch', null, "
                         "{ headers: { 'Kelvo-Channel-Id': '",
                         0),
              0u);
    EXPECT_TRUE(s[i].ends_with("' } }).then((response) => " + run + "{ message: response, index: " + std::to_string(i) +
                               " })).catch(console.error)"))
        << s[i];
  }
  // The id from the first queued script still fetches its body after the channel is gone; here it
  // is the 8192-byte JSON.
  auto fetched = fetch_channel_data(*queue, {{"Kelvo-Channel-Id", std::to_string(*queued_id(s[3]))}});
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched->text, json_of_size(8192));
  EXPECT_EQ(s[5], run + "{ end: true, index: 5 })");
}

TEST(PageChannel, AFailedEvaluationIsTheSendsFailureAndKeepsTheQueuedBody) {
  auto queue = std::make_shared<ChannelDataQueue>();
  PageRecorder page;
  *page.gone = true;
  PageChannel channel(1, page.evaluator(), queue);
  // The 5000-byte body exceeds the 1024-byte raw threshold, so it is queued before evaluation is
  // tried.
  auto sent = send_on_channel(channel, BridgeReply::raw(std::string(5000, 'x')));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.message(), "failed to evaluate script: the web view is gone");
  // The failed evaluation leaves the body queued and still counts the message in sent().
  EXPECT_EQ(queue->size(), 1u);
  EXPECT_EQ(channel.sent(), 1u);
}

TEST(ChannelArg, RefusesWhatIsNotAChannel) {
  testing::FakeApp fake;
  auto window = fake.window();
  auto replies = std::make_shared<std::vector<BridgeReply>>();
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(),
       "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {{{"onEvent", 5}}, "invalid args `onEvent` for command `download`: invalid type: integer `5`, expected a string"},
      {{{"onEvent", "__CHANNEL__:-1"}},
       "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
  };
  // A missing key and a non-string value use the general invalid-args form; a string in the wrong
  // channel form gets its own message.
  for (const auto& [payload, text] : cases) {
    auto inv = fake.invocation("main", "download", payload, replies);
    auto channel = channel_arg(inv, "onEvent");
    ASSERT_FALSE(channel.ok()) << payload;
    EXPECT_EQ(channel.message(), text);
  }

  // A good one talks to the calling web view and queues in the application's queue.
  auto inv = fake.invocation("main", "download", {{"onEvent", "__CHANNEL__:+12"}}, replies);
  {
    auto channel = channel_arg(inv, "onEvent");
    ASSERT_TRUE(channel.ok()) << channel.message();
    EXPECT_EQ(channel->id(), 12u);
    ASSERT_TRUE(send_on_channel(*channel, BridgeReply::raw(std::string(2048, 'x'))).ok());
  }
  // channel_arg used the application's own queue, so the 2048-byte body is found there.
  EXPECT_EQ(channel_queue(fake.app)->size(), 1u);
  // Script 0 is the fetch script for the queued body. Script 1 is the end message, sent when the
  // channel left scope, with index 1.
  ASSERT_EQ(window->scripts.size(), 2u);
  EXPECT_EQ(window->scripts[1], "window.__KELVO_INTERNALS__.runCallback(12, { end: true, index: 1 })");
}

}  // namespace
}  // namespace bm::bridge
