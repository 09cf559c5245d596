/*
 * Tests event names, emit targets and the EventBus: which names are valid and how refusals quote
 * them, the JSON form of each target kind, and which listener kinds an emit reaches. It also
 * checks listener ids and payload text, that a failed emit reaches no listener, that emits and
 * listens made inside a callback wait until the current delivery ends, and that queued emits are
 * not lost when threads listen and unlisten at the same time.
 */
#include "src/bridge/events/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bm::bridge {
namespace {

using K = EmitTarget::Kind;

TEST(EventName, RuleTable) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"deep-link://new-url", true},
      {"", true},
      {"a_b:c/d-e09", true},
      {"\xC3\xA9v\xC3\xA9nement", true},   // letters outside ASCII
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},  // CJK
      {"\xD9\xA3", true},                  // Arabic-Indic digit three (Nd)
      {"\xE2\x85\xAB", true},              // Roman numeral twelve (Nl)
      {"\xC2\xBD", true},                  // vulgar fraction one half (No)
      {"\xE0\xA4\x95\xE0\xA4\xBF", true},  // Devanagari ka + vowel sign i (alphabetic mark)
      {"a b", false},
      {"a.b", false},
      {"a*", false},
      {"\xF0\x9F\x98\x80", false},  // emoji
      {"ab\xFF", false},            // not UTF-8
      {std::string("a\0b", 3), false},
  };
  // Letters, digits, marks and number forms from any script pass, as do '-', '/', ':' and '_'.
  // Spaces, dots, stars, emoji, bytes that are not UTF-8 and embedded NULs fail, and an empty name
  // is valid.
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

TEST(EventName, MessageQuotesTheName) {
  EXPECT_EQ(invalid_event_name_message("a b"),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"a b\"");
  EXPECT_EQ(invalid_event_name_message("q\"\\\n\x01"),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"q\\\"\\\\\\n\\u{1}\"");
}

TEST(EmitTargetJson, FormsAndRoundTrip) {
  EXPECT_EQ(emit_target_json(EmitTarget::any()).dump(), R"({"kind":"Any"})");
  EXPECT_EQ(emit_target_json(EmitTarget::window("main")).dump(), R"({"kind":"Window","label":"main"})");
  for (const auto& t : {EmitTarget::any(), EmitTarget::any_label("x"), EmitTarget::app(), EmitTarget::window("w"),
                        EmitTarget::webview("v"), EmitTarget::webview_window("vw")}) {
    auto back = emit_target_from_json(emit_target_json(t));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, t);
  }
  // Refused: an unknown kind, a labelled kind with no label, a missing kind and a bare string.
  for (const char* bad : {R"({"kind":"Nope"})", R"({"kind":"Window"})", R"({"label":"x"})", R"("App")"})
    EXPECT_FALSE(emit_target_from_json(nlohmann::json::parse(bad)).ok()) << bad;
}

TEST(EmitTarget, FitTable) {
  const K labelled[] = {K::AnyLabel, K::Window, K::Webview, K::WebviewWindow};
  // Listener kinds that fit each emit kind under the same label.
  auto fits = [](K emit, K listener) {
    switch (emit) {
      case K::AnyLabel: return listener != K::Any && listener != K::App;
      case K::Window: return listener == K::Window || listener == K::AnyLabel;
      case K::Webview: return listener == K::Webview || listener == K::AnyLabel;
      case K::WebviewWindow: return listener == K::WebviewWindow || listener == K::AnyLabel;
      default: return false;
    }
  };
  for (K emit : labelled) {
    for (K listener : {K::Any, K::AnyLabel, K::App, K::Window, K::Webview, K::WebviewWindow}) {
      EmitTarget l{listener, "L"}, e{emit, "L"}, other{emit, "M"};
      // Any and App listeners carry no label, so their label is cleared before comparing.
      if (listener == K::Any || listener == K::App) l.label.clear();
      EXPECT_EQ(target_fits(l, e), fits(emit, listener)) << int(emit) << " " << int(listener);
      // passes_rule also lets an Any listener through every emit kind, where target_fits does not.
      EXPECT_EQ(passes_rule(l, e), listener == K::Any || fits(emit, listener));
      // Labels compared byte for byte.
      if (l.has_label()) {
        EXPECT_FALSE(target_fits(l, other));
      }
    }
  }
  EXPECT_TRUE(target_fits(EmitTarget::app(), EmitTarget::app()));
  EXPECT_FALSE(target_fits(EmitTarget::window("main"), EmitTarget::app()));
  // An emit with no target, or with the Any target, passes every listener.
  EXPECT_TRUE(passes_rule(EmitTarget::window("main"), std::nullopt));
  EXPECT_TRUE(passes_rule(EmitTarget::window("main"), EmitTarget::any()));
}

struct Seen {
  std::string event;
  EventId id;
  std::string payload;
};

TEST(EventBus, IdsPayloadsAndTargets) {
  EventBus bus;
  std::vector<Seen> seen;
  auto record = [&](std::string tag) {
    return [&seen, tag](EventId id, const std::string& payload) { seen.push_back({tag, id, payload}); };
  };
  // Listener ids and event ids come from one counter: the app listener takes 0, next_event_id
  // takes 1, and the window listener then gets 2.
  EXPECT_EQ(bus.listen("deep-link://new-url", EmitTarget::app(), record("app")), 0u);
  EXPECT_EQ(bus.next_event_id(), 1u);  // a page listener takes the next value
  EXPECT_EQ(bus.listen("deep-link://new-url", EmitTarget::window("main"), record("win")), 2u);

  // With no payload each listener receives the text null, and with no target both listeners fit.
  ASSERT_TRUE(bus.emit("deep-link://new-url", std::nullopt, std::nullopt).ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, "null");

  seen.clear();
  // An App target reaches only the app listener, and the payload arrives as compact JSON text.
  ASSERT_TRUE(bus.emit("deep-link://new-url", nlohmann::json::array({"a", "b"}), EmitTarget::app()).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "app");
  EXPECT_EQ(seen[0].id, 0u);
  EXPECT_EQ(seen[0].payload, R"(["a","b"])");

  seen.clear();
  ASSERT_TRUE(bus.emit("deep-link://new-url", 1, EmitTarget::window("main")).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "win");

  seen.clear();
  // After unlisten(2) only the app listener remains, and an emit under another name reaches
  // nobody.
  bus.unlisten(2);
  ASSERT_TRUE(bus.emit("deep-link://new-url", 1, std::nullopt).ok());
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_TRUE(bus.emit("other", 1, std::nullopt).ok());
  EXPECT_EQ(seen.size(), 1u);
}

TEST(EventBus, FailedEmitsDeliverNothing) {
  EventBus bus;
  int calls = 0;
  bus.listen("e", EmitTarget::any(), [&](EventId, const std::string&) { ++calls; });
  auto bad_name = bus.emit("e!", 1, std::nullopt);
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.message(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"e!\"");
  // A string holding a byte that is not UTF-8 cannot be serialized, so the emit fails before
  // delivery.
  EXPECT_FALSE(bus.emit("e", nlohmann::json("\xFF"), std::nullopt).ok());  // not writable as JSON

  std::vector<std::string> page_payloads;
  // The page delivery hook runs before local listeners. When it fails, the emit returns its
  // message and no listener is called, which is why calls stays 0 after payload 2.
  bus.set_page_delivery([&](const EmitRecord& r, const TargetTest&) -> Status {
    page_payloads.push_back(r.payload);
    if (r.payload == "2") return fail("page delivery failed");
    return {};
  });
  auto page_fail = bus.emit("e", 2, std::nullopt);
  ASSERT_FALSE(page_fail.ok());
  EXPECT_EQ(page_fail.message(), "page delivery failed");
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(bus.emit("e", 3, std::nullopt).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(page_payloads, (std::vector<std::string>{"2", "3"}));
}

TEST(EventBus, WorkFromInsideACallbackRunsAfterTheDelivery) {
  EventBus bus;
  std::vector<std::string> order;
  bool listened = false;
  // This listener emits and listens during delivery. The nested emit runs only after both first
  // listeners have finished. The late listener misses the current delivery and joins the next one,
  // between first:b and second.
  bus.listen("first", EmitTarget::any(), [&](EventId, const std::string&) {
    order.push_back("first:a");
    (void)bus.emit("second", std::nullopt, std::nullopt);
    if (!listened) {
      listened = true;
      bus.listen("first", EmitTarget::any(), [&](EventId, const std::string&) { order.push_back("first:late"); });
    }
    order.push_back("first:a-end");
  });
  bus.listen("first", EmitTarget::any(), [&](EventId, const std::string&) { order.push_back("first:b"); });
  bus.listen("second", EmitTarget::any(), [&](EventId, const std::string&) { order.push_back("second"); });

  ASSERT_TRUE(bus.emit("first", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"first:a", "first:a-end", "first:b", "second"}));
  EXPECT_EQ(bus.pending_count(), 0u);

  order.clear();
  ASSERT_TRUE(bus.emit("first", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"first:a", "first:a-end", "first:b", "first:late", "second"}));
}

// An emit that finds the table busy with another thread's listen or unlisten
// is queued; it must be delivered once that listen or unlisten has returned,
// not whenever some later delivery happens to run.
TEST(EventBusThreads, EmitQueuedBehindListenIsNotStranded) {
  EventBus bus;
  std::atomic<int> delivered{0};
  bus.listen("tick", EmitTarget::any(), [&](EventId, const std::string&) { delivered.fetch_add(1); });

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> ops{0};
  std::thread churn([&] {
    while (!stop.load()) {
      const EventId id = bus.listen("other", EmitTarget::any(), [](EventId, const std::string&) {});
      bus.unlisten(id);
      ops.fetch_add(2);
    }
  });

  // After each emit, the main thread waits until the churn thread has finished two more
  // operations, which covers the listen or unlisten pair that may have been in progress. By then
  // the tick must have been delivered exactly i times, and the loop stops at the first miss.
  constexpr int kEmits = 20000;
  int stranded = 0;
  for (int i = 1; i <= kEmits; ++i) {
    ASSERT_TRUE(bus.emit("tick", i, std::nullopt).ok());
    // Once the churn thread has finished the operation it was in when the
    // emit was queued, the emit must have been carried out.
    const std::uint64_t after = ops.load();
    while (ops.load() < after + 2) std::this_thread::yield();
    if (delivered.load() != i) {
      ++stranded;
      break;
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(stranded, 0);
  EXPECT_EQ(bus.pending_count(), 0u);
}

TEST(EventBusThreads, ManyThreadsLoseNothing) {
  EventBus bus;
  std::atomic<int> delivered{0};
  // Even threads emit to the App target. Odd threads add and remove a window listener, then emit
  // to a window label nobody listens on. So only the even threads' emits count: 4 threads times
  // 5000 emits, or 20000.
  bus.listen("tick", EmitTarget::app(), [&](EventId, const std::string&) { delivered.fetch_add(1); });
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (t % 2 == 0) {
          ASSERT_TRUE(bus.emit("tick", i, EmitTarget::app()).ok());
        } else {
          bus.unlisten(bus.listen("tick", EmitTarget::window("w"), [](EventId, const std::string&) {}));
          // A targeted emit that no listener fits must not disturb the count.
          ASSERT_TRUE(bus.emit("tick", i, EmitTarget::window("none")).ok());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), (kThreads / 2) * kPerThread);
  // No emit is left queued once every thread has joined.
  EXPECT_EQ(bus.pending_count(), 0u);
}

}  // namespace
}  // namespace bm::bridge
