/*
 * Checks read_bridge_message, which turns one JSON text into a bridge message record. Fields may
 * come in any order, and the optional options object may be absent, null or empty. Every rejected
 * input yields a message whose opening names the fault. Each case feeds a literal string and
 * checks either the parsed fields or the start of the returned error text.
 */
#include <gtest/gtest.h>

#include "src/bridge/transport/protocol.hpp"

namespace bm::bridge {
namespace {

using nlohmann::json;

TEST(BridgeMessageReader, ReadsTheRecordInAnyOrder) {
  // The keys come shuffled, and `extra` is an unknown key that itself holds a cmd field, so a
  // successful read shows that key order is free and that unknown keys do not clash with known
  // ones.
  auto m = read_bridge_message(
      R"({"__KELVO_INVOKE_KEY__":"k","payload":{"a":[1]},"options":{"headers":{"X-A":"1","x-b":"two words"},)"
      R"("customProtocolIpcBlocked":true},"error":2,"callback":1,"extra":{"cmd":5},"cmd":"plugin:app|name"})");
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->cmd, "plugin:app|name");
  EXPECT_EQ(m->callback, 1u);
  EXPECT_EQ(m->error, 2u);
  EXPECT_EQ(m->payload, json::parse(R"({"a":[1]})"));
  EXPECT_EQ(m->invoke_key, "k");
  ASSERT_TRUE(m->options.has_value());
  EXPECT_TRUE(m->options->custom_protocol_ipc_blocked);
  EXPECT_EQ(m->options->headers, (host::Headers{{"X-A", "1"}, {"x-b", "two words"}}));

  // Each entry is appended before the closing brace: no options key, a null, an empty object and
  // headers set to null. All four must read as ok with no blocked flag and no headers.
  for (const char* options : {"", R"(,"options":null)", R"(,"options":{})", R"(,"options":{"headers":null})"}) {
    auto d = read_bridge_message(std::string(R"({"cmd":"c","callback":0,"error":4294967295,"payload":null,)"
                                             R"("__KELVO_INVOKE_KEY__":"\u006b")") +
                                 options + "}");
    ASSERT_TRUE(d.ok()) << options << ": " << d.message();
    EXPECT_EQ(d->invoke_key, "k");
    EXPECT_TRUE(d->payload.is_null());
    // Options may come back absent or present, so both checks accept either form as long as the
    // flag is false and the headers are empty.
    EXPECT_FALSE(d->options && d->options->custom_protocol_ipc_blocked);
    EXPECT_TRUE(!d->options || d->options->headers.empty());
  }
}

TEST(BridgeMessageReader, NamesTheFault) {
  const std::string base = R"("cmd":"c","callback":1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k")";
  struct Case {
    std::string text;
    std::string starts_with;
  };
  const Case cases[] = {
      {R"({"cmd":"c","callback":1,"error":2,"__KELVO_INVOKE_KEY__":"k"})", "missing field `payload` at line 1 column "},
      {R"({"callback":1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k"})", "missing field `cmd`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{}})", "missing field `__KELVO_INVOKE_KEY__`"},
      {"{" + base + R"(,"cmd":"d"})", "duplicate field `cmd` at line 1 column "},
      {"{\n" + base + ",\n\"\\u0063md\":\"d\"}", "duplicate field `cmd` at line 3 column 1"},
      {"{" + base + R"(,"options":{"headers":{},"headers":{}}})", "duplicate field `headers`"},
      {"{" + base + R"(,"options":{"headers":{"bad name":"v"}}})", "invalid header `bad name` `v`"},
      {"{" + base + R"(,"options":{"headers":{"X":"a\nb"}}})", "invalid header `X` `a\nb`"},
      {"{" + base + R"(,"options":{"headers":{"X":1}}})", "invalid type for field `X`"},
      {"{" + base + R"(,"options":{"customProtocolIpcBlocked":1}})",
       "invalid type for field `customProtocolIpcBlocked`"},
      {"{" + base + R"(,"options":[]})", "invalid type for field `options`"},
      {R"({"cmd":1,"callback":1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k"})", "invalid type for field `cmd`"},
      {R"({"cmd":"c","callback":-1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`"},
      {R"({"cmd":"c","callback":1.5,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`"},
      {R"({"cmd":"c","callback":1,"error":4294967296,"payload":{},"__KELVO_INVOKE_KEY__":"k"})",
       "invalid type for field `error`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":null})",
       "invalid type for field `__KELVO_INVOKE_KEY__`"},
      {"[1]", "invalid type: expected a message object"},
      {"", "parse error"},
      {"{\"cmd\":", "parse error"},
  };
  for (const auto& c : cases) {
    auto m = read_bridge_message(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    // rfind from position 0 returns 0 only when the message begins with the expected text.
    EXPECT_EQ(m.message().rfind(c.starts_with, 0), 0u) << c.text << "\n -> " << m.message();
  }
}

}  // namespace
}  // namespace bm::bridge
