/*
 * Exercises the page event layer: per-web-view listeners registered through listen_in_page, emits
 * delivered as one evaluated script per web view carrying the fitting listener ids, unlisten, the
 * close-request hold-back and the event facility's page commands. A FakeApp supplies windows whose
 * FakeWindow records each evaluated script. Each test clears those records, triggers an emit and
 * reads the id list from the last script. Ids come from the bus's counter, shared with shell
 * listeners. A replaced document or an ended engine process drops that web view's records.
 */
#include <gtest/gtest.h>

#include <future>

#include "src/bridge/events/page_events.hpp"
#include "tests/support/fake_app.hpp"

namespace bm::bridge {
namespace {

using K = EmitTarget::Kind;

// Adapts a FakeWindow into the evaluator listen_in_page takes: the script is recorded and the
// evaluation reports success. The shared_ptr is captured by value, so the window stays alive as
// long as the evaluator does.
ScriptEvaluator into(std::shared_ptr<testing::FakeWindow> w) {
  return [w](const std::string& s) -> Status {
    w->eval(s);
    return {};
  };
}

// The ids an emit script hands to the page.
std::string ids_of(const std::string& script) {
  // Emit scripts end with `}, [ids]) })()`, so the last `}, [` marks the list. The substring
  // starts at the `[` (at + 3) and runs through the `]`. Example: a script ending `}, [4,7]) })()`
  // gives [4,7], and one without a list gives none.
  auto at = script.rfind("}, [");
  return at == std::string::npos ? "none" : script.substr(at + 3, script.find(']', at) - at - 2);
}

TEST(PageEvents, DeliversEachEmitToTheFittingIdsOfEveryWebView) {
  testing::FakeApp fake;
  auto main = fake.window("main"), other = fake.window("other");
  // One listener per target kind, all on main and all for event ev, so ids[i] is the id returned
  // for targets[i].
  const EmitTarget targets[] = {EmitTarget::any(),           EmitTarget::any_label("main"),
                                EmitTarget::app(),           EmitTarget::window("main"),
                                EmitTarget::webview("main"), EmitTarget::webview_window("main")};
  std::vector<EventId> ids;
  // Dereferencing the results relies on each listen succeeding, which holds because into reports
  // success.
  for (const auto& t : targets) ids.push_back(*listen_in_page(fake.app, "main", into(main), "ev", t, 40));
  auto other_id = *listen_in_page(fake.app, "other", into(other), "ev", EmitTarget::window("other"), 41);
  // Ids are the bus's, shared with shell listeners.
  EXPECT_EQ(listen_in_shell(fake.app, "x", EmitTarget::app(), nullptr), other_id + 1);

  // Clears both windows, emits under the given rule, and returns main's id list and other's joined
  // by |, with none when other got no script. A web view with listeners, none of them fitting,
  // still receives a script with an empty list, as the |[] results show.
  auto emit = [&](TargetRule rule) {
    main->scripts.clear();
    other->scripts.clear();
    EXPECT_TRUE(event_bus(fake.app).emit("ev", nlohmann::json{{"n", 1}}, rule).ok());
    EXPECT_EQ(main->scripts.size(), 1u);
    return ids_of(main->scripts.back()) + "|" + (other->scripts.empty() ? "none" : ids_of(other->scripts.back()));
  };
  // Builds the expected list from indices into ids. For example, if ids began 3,4,5, then
  // list({0,2}) gives [3,5].
  auto list = [&](std::initializer_list<int> which) {
    std::string out = "[";
    for (int i : which) out += (out.size() > 1 ? "," : "") + std::to_string(ids[i]);
    return out + "]";
  };
  const std::string other_all = "[" + std::to_string(other_id) + "]";
  // With no rule every listener fits. Reading the rows below: the Any listener takes every emit,
  // and AnyLabel(main) takes every emit aimed at label main except App. Each specific listener
  // takes an emit of its own kind and label, an AnyLabel emit for its label, or one with no rule.
  EXPECT_EQ(emit(std::nullopt), list({0, 1, 2, 3, 4, 5}) + "|" + other_all);
  EXPECT_EQ(emit(EmitTarget::any_label("main")), list({0, 1, 3, 4, 5}) + "|[]");
  EXPECT_EQ(emit(EmitTarget::app()), list({0, 2}) + "|[]");
  EXPECT_EQ(emit(EmitTarget::window("main")), list({0, 1, 3}) + "|[]");
  EXPECT_EQ(emit(EmitTarget::webview("main")), list({0, 1, 4}) + "|[]");
  EXPECT_EQ(emit(EmitTarget::webview_window("main")), list({0, 1, 5}) + "|[]");
  // A Window emit to other still reaches main's Any listener, and reaches other's own
  // Window(other) listener.
  EXPECT_EQ(emit(EmitTarget::window("other")), list({0}) + "|" + other_all);

  // Window events: Any and the window's own Window and WebviewWindow listeners.
  main->scripts.clear();
  // A window event reaches main's Any, Window and WebviewWindow listeners, but not its AnyLabel,
  // App or Webview ones. A missing payload is written as null.
  ASSERT_TRUE(emit_to_window(fake.app, "main", "ev", std::nullopt).ok());
  EXPECT_EQ(ids_of(main->scripts.back()), list({0, 3, 5}));
  EXPECT_NE(main->scripts.back().find("fn({event: 'ev', payload: null}, "), std::string::npos);

  // Unlisten removes the id wherever it is; the web view's set goes with its last pair.
  unlisten_in_page(fake.app, "ev", other_id);
  // An unknown id is ignored without error.
  unlisten_in_page(fake.app, "ev", 9999);
  // With other's only listener gone, other gets no script at all, unlike the empty [] list it
  // received while it still had a listener.
  EXPECT_EQ(emit(std::nullopt), list({0, 1, 2, 3, 4, 5}) + "|none");
}

TEST(PageEvents, ABroadcastCarriesTheIdsAsTheyAreAfterEachListenAndUnlisten) {
  testing::FakeApp fake;
  auto main = fake.window("main");
  // Reports none when main got no script, which is what happens once main has no listener records
  // for ev.
  auto broadcast = [&] {
    main->scripts.clear();
    EXPECT_TRUE(emit_event(fake.app, "ev", std::nullopt).ok());
    return main->scripts.empty() ? "none" : ids_of(main->scripts.back());
  };
  auto listen = [&] {
    return std::to_string(*listen_in_page(fake.app, "main", into(main), "ev", EmitTarget::any(), 1));
  };
  // a is taken before b, so the broadcast list follows the order of the listens.
  const std::string a = listen(), b = listen();
  EXPECT_EQ(broadcast(), "[" + a + "," + b + "]");
  const std::string c = listen();
  EXPECT_EQ(broadcast(), "[" + a + "," + b + "," + c + "]");
  unlisten_in_page(fake.app, "ev", std::stoul(b));
  EXPECT_EQ(broadcast(), "[" + a + "," + c + "]");
  unlisten_in_page(fake.app, "ev", 9999);  // no such id: the list stays
  EXPECT_EQ(broadcast(), "[" + a + "," + c + "]");
  // Replacing the document drops all of main's records, so nothing is delivered until a new
  // listen.
  main->spec.on_document_replaced();
  EXPECT_EQ(broadcast(), "none");
  const std::string d = listen();
  EXPECT_EQ(broadcast(), "[" + d + "]");
}

TEST(PageEvents, TheEmitScriptCarriesEveryIdWhole) {
  // The expected start of every emit script. The payload text is inserted as given, not quoted
  // again.
  const std::string head =
      "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'a:b', "
      "payload: {\"k\":[1,2]}}, ";
  // Ids are written in decimal exactly as given, including the largest 32-bit value, repeats and
  // an empty list.
  const std::pair<std::vector<EventId>, std::string> cases[] = {
      {{}, "[]"},
      {{0}, "[0]"},
      {{4294967295u, 9, 4294967295u}, "[4294967295,9,4294967295]"},
  };
  for (const auto& [ids, list] : cases) EXPECT_EQ(emit_script({"a:b", R"({"k":[1,2]})"}, ids), head + list + ") })()");
  // A thousand of the longest ids, each in its place.
  const std::vector<EventId> many(1000, 4294967295u);
  const std::string script = emit_script({"e", "null"}, many);
  // The list is two brackets, 1000 ten-digit ids and 999 commas: 2 + 10000 + 999 = 11001
  // characters.
  EXPECT_EQ(ids_of(script).size(), 2 + 1000 * 10 + 999);
  EXPECT_TRUE(script.ends_with("4294967295,4294967295]) })()"));
}

TEST(PageEvents, AFailedListenSpendsTheIdAndRecordsNothing) {
  testing::FakeApp fake;
  auto main = fake.window("main");
  auto failing = [](const std::string&) -> Status { return fail("the web view is gone"); };
  // The evaluator fails, so listen returns its message unchanged. The id it took is still spent,
  // so the next listen in this fresh app gets 1.
  auto first = listen_in_page(fake.app, "main", failing, "ev", EmitTarget::any(), 1);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.message(), "the web view is gone");
  EXPECT_EQ(*listen_in_page(fake.app, "main", into(main), "other", EmitTarget::any(), 1), 1u);
  main->scripts.clear();
  // No record was kept for ev, and main's only listener is for another event, so main receives no
  // script.
  ASSERT_TRUE(emit_event(fake.app, "ev", std::nullopt).ok());
  EXPECT_TRUE(main->scripts.empty());
}

TEST(CloseHoldBack, OnlyTheWindowsOwnWindowListenersHoldTheCloseBack) {
  testing::FakeApp fake;
  auto main = fake.window("main");
  const std::string ev = "kelvo://close-requested";
  // With no listener, the close goes ahead and the call returns true.
  EXPECT_TRUE(window_close_requested(fake.app, "main"));
  // None of these holds the close back: Any and AnyLabel listeners do not count, nor do a Window
  // listener for another label or a Webview listener.
  for (const auto& t :
       {EmitTarget::any(), EmitTarget::any_label("main"), EmitTarget::window("other"), EmitTarget::webview("main")})
    (void)listen_in_page(fake.app, "main", into(main), ev, t, 1);
  EXPECT_TRUE(window_close_requested(fake.app, "main"));
  // Window(main) and WebviewWindow(main) listeners each hold the close back on their own, and the
  // close is released as soon as that listener is unlistened.
  for (const auto& t : {EmitTarget::window("main"), EmitTarget::webview_window("main")}) {
    auto id = *listen_in_page(fake.app, "main", into(main), ev, t, 1);
    main->scripts.clear();
    EXPECT_FALSE(window_close_requested(fake.app, "main"));
    ASSERT_EQ(main->scripts.size(), 1u);  // the event is emitted all the same
    unlisten_in_page(fake.app, ev, id);
    EXPECT_TRUE(window_close_requested(fake.app, "main"));
  }
  // A system close goes through the window's hook.
  ASSERT_TRUE(main->spec.on_close_requested);
  // No listener is left, so the hook lets the close proceed.
  EXPECT_TRUE(main->spec.on_close_requested());
}

TEST(CloseHoldBack, AReplacedDocumentsListenersNoLongerHoldTheClose) {
  testing::FakeApp fake;
  auto main = fake.window("main"), other = fake.window("other");
  const std::string ev = "kelvo://close-requested";
  const auto on_main = EmitTarget::window("main");
  const EventId first = *listen_in_page(fake.app, "main", into(main), ev, on_main, 1);
  ASSERT_FALSE(window_close_requested(fake.app, "main"));

  // A reload or a navigation: the page's own records go, another web view's stay.
  const EventId kept = *listen_in_page(fake.app, "other", into(other), ev, on_main, 2);
  ASSERT_TRUE(main->spec.on_document_replaced);
  main->spec.on_document_replaced();
  main->scripts.clear();
  EXPECT_FALSE(window_close_requested(fake.app, "main"));
  EXPECT_TRUE(main->scripts.empty());  // nothing is delivered to the new document
  unlisten_in_page(fake.app, ev, kept);
  EXPECT_TRUE(window_close_requested(fake.app, "main"));

  // The new document's own listener holds it back again, under an id not given before.
  const EventId again = *listen_in_page(fake.app, "main", into(main), ev, on_main, 1);
  // After a replacement, a new listen gets a larger id than the earlier one.
  EXPECT_GT(again, first);
  EXPECT_FALSE(window_close_requested(fake.app, "main"));
  main->spec.on_document_replaced();
  EXPECT_TRUE(window_close_requested(fake.app, "main"));
  // Nor does a document whose engine process ended.
  (void)*listen_in_page(fake.app, "main", into(main), ev, on_main, 1);
  ASSERT_TRUE(main->spec.on_web_process_ended);
  main->spec.on_web_process_ended("killed");
  EXPECT_TRUE(window_close_requested(fake.app, "main"));

  // A listen of the old document whose work comes after the new document
  // records nothing: its replacement landing during the evaluation, or before it.
  auto replaced_meanwhile = [&](const std::string& script) -> Status {
    main->eval(script);
    main->spec.on_document_replaced();
    return {};
  };
  // The listen reports success but records nothing, so the close is not held.
  ASSERT_TRUE(listen_in_page(fake.app, "main", replaced_meanwhile, ev, on_main, 1).ok());
  EXPECT_TRUE(window_close_requested(fake.app, "main"));
  // Captures the value page_listener_records holds for main's document now. Passing it as
  // listen_in_page's last argument after the replacement marks the listen as belonging to the
  // older document.
  const std::uint64_t dispatched_in = page_listener_records(fake.app).document("main");
  main->spec.on_document_replaced();
  main->scripts.clear();
  ASSERT_TRUE(listen_in_page(fake.app, "main", into(main), ev, on_main, 1, dispatched_in).ok());
  EXPECT_TRUE(main->scripts.empty());  // no page record in the new document either
  EXPECT_TRUE(window_close_requested(fake.app, "main"));
}

// A page command of the event facility, answered through a promise.
BridgeReply call(testing::FakeApp& fake, const std::string& command, nlohmann::json payload) {
  auto done = std::make_shared<std::promise<BridgeReply>>();
  bridge::Invocation inv;
  inv.webview = {"main", "main", fake.app.get_window("main")};
  inv.app = fake.app;
  inv.command = command;
  inv.body = std::move(payload);
  inv.resolver = CallResolver([done](BridgeReply r, const std::string&, CallbackId, CallbackId) { done->set_value(r); },
                              "plugin:event|" + command, 1, 2);
  const framework::Command* found = fake.app.facilities().find("event")->commands.find(command);
  EXPECT_TRUE(found) << command;
  if (found) run_command(DispatchEnv{}, *found, inv);
  auto f = done->get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return f.get();
}

TEST(EventCommands, ListenEmitUnlistenAndTheirArgumentErrors) {
  testing::FakeApp fake;
  auto main = fake.window("main");
  const nlohmann::json any = {{"kind", "Any"}};
  // An empty event name is accepted, and the first listen in a fresh app gets id 0.
  auto id = call(fake, "listen", {{"event", ""}, {"target", any}, {"handler", 5}});
  ASSERT_EQ(id.kind, BridgeReply::Kind::Json) << id.text;
  EXPECT_EQ(id.text, "0");
  // An emit without a payload answers null and delivers to the Any listener with payload null.
  EXPECT_EQ(call(fake, "emit", {{"event", ""}}).text, "null");
  EXPECT_EQ(main->scripts.back(),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: '', "
            "payload: null}, [0]) })()");
  EXPECT_EQ(call(fake, "emit_to", {{"event", ""}, {"target", {{"kind", "App"}}}, {"payload", {1}}}).text, "null");
  EXPECT_EQ(ids_of(main->scripts.back()), "[0]");
  EXPECT_EQ(call(fake, "unlisten", {{"event", ""}, {"eventId", 0}}).text, "null");

  // The name rule shared by the refused names. A space and a dot fall outside the allowed
  // characters.
  const std::string rule = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  const std::tuple<std::string, nlohmann::json, std::string> refusals[] = {
      {"listen",
       {{"event", "a b"}, {"target", any}, {"handler", 1}},
       "invalid args `event` for command `listen`: " + rule},
      {"emit", {{"event", "a.b"}}, "invalid args `event` for command `emit`: " + rule},
      {"emit", nlohmann::json::object(),
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"listen",
       {{"event", "e"}, {"handler", 1}},
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {"listen",
       {{"event", "e"}, {"target", any}},
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {"listen",
       {{"event", "e"}, {"target", any}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected u32"},
      {"listen",
       {{"event", 3}, {"target", any}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `3`, expected a string"},
      {"unlisten",
       {{"event", "e"}, {"eventId", -1}},
       "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u32"},
      {"emit_to",
       {{"event", "e"}, {"target", {{"kind", "Window"}}}},
       "invalid args `target` for command `emit_to`: missing field `label`"},
      {"emit_to",
       {{"event", "e"}, {"target", {{"kind", "Nope"}}}},
       "invalid args `target` for command `emit_to`: unknown variant `Nope`, expected one of `Any`, `AnyLabel`, "
       "`App`, `Window`, `Webview`, `WebviewWindow`"},
  };
  // Failures carry the message as JSON text, so each expected text goes through to_json_text
  // before comparing. Every message names the argument and the command.
  for (const auto& [command, payload, text] : refusals) {
    auto r = call(fake, command, payload);
    EXPECT_EQ(r.kind, BridgeReply::Kind::Failure) << payload;
    EXPECT_EQ(r.text, to_json_text(text)) << payload;
  }
}

}  // namespace
}  // namespace bm::bridge
