/*
 * Tests the page script builders. quote_script_value wraps JSON text in JSON.parse, and
 * render_script_template fills __RAW_ and __TEMPLATE_ placeholders. Further tests cover the invoke
 * script holding the key, the order inside the init bundle, the facility scripts carrying host
 * values, and build_page_scripts listing every script a page gets. Each check searches the
 * rendered text for fixed fragments, or compares their positions to prove order.
 */
#include <gtest/gtest.h>

#include "src/bridge/bridge.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {
namespace {

TEST(QuoteScriptValue, EscapesOnlyBackslashAndSingleQuote) {
  struct Case {
    const char* json;
    bool freeze;
    const char* quoted;
  };
  const Case cases[] = {
      {R"("a")", false, R"(JSON.parse('"a"'))"},
      {R"("it's")", false, R"(JSON.parse('"it\'s"'))"},
      {R"("a\\b\"c")", false, R"(JSON.parse('"a\\\\b\\"c"'))"},
      {R"({"k":[1,"</script>\n"]})", false, R"(JSON.parse('{"k":[1,"</script>\\n"]}'))"},
      {"[]", true, "JSON.parse('[]',(_,v)=>Object.freeze(v))"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_value(c.json, c.freeze), c.quoted) << c.json;
}

TEST(RenderScriptTemplate, ReplacesEveryOccurrenceInTheGivenOrder) {
  // Values are applied in list order, each replacing every occurrence. The raw value for a inserts
  // __TEMPLATE_b__ text that b then replaces, giving three JSON.parse calls.
  auto out = render_script_template("__RAW_a__ + __TEMPLATE_b__ + __RAW_a__",
                                    {TemplateValue::of_raw("a", "__TEMPLATE_b__"), TemplateValue::of_json("b", "x'y")});
  ASSERT_TRUE(out.ok());
  // The raw value went in first, so its placeholder text is replaced as well.
  EXPECT_EQ(*out, R"(JSON.parse('"x\'y"') + JSON.parse('"x\'y"') + JSON.parse('"x\'y"'))");

  // Reversed, b is filled before a inserts its placeholder text, so that text stays.
  auto reversed = render_script_template(
      "__RAW_a__ + __TEMPLATE_b__", {TemplateValue::of_json("b", 1), TemplateValue::of_raw("a", "__TEMPLATE_b__")});
  ASSERT_TRUE(reversed.ok());
  EXPECT_EQ(*reversed, "__TEMPLATE_b__ + JSON.parse('1')");

  // A JSON value holding invalid UTF-8 makes rendering fail.
  EXPECT_FALSE(render_script_template("__TEMPLATE_s__", {TemplateValue::of_json("s", "\xff")}).ok());
}

TEST(InvokeScript, HoldsTheKeyOnlyAsAQuotedConstant) {
  // Any escaping beyond backslash and quote would alter this punctuation, so finding the key
  // verbatim shows it went in untouched.
  const std::string key = "Ab0.-:+=^!/*?&<>()[]";
  auto script = render_invoke_script(windows_page_form(), key);
  ASSERT_TRUE(script.ok());
  const std::string quoted = "const invokeKey = JSON.parse('\"" + key + "\"');";
  ASSERT_NE(script->find(quoted), std::string::npos);
  // The key's first occurrence is the one inside the constant, and the next check finds no second
  // one.
  EXPECT_EQ(script->find(key), script->find(quoted) + quoted.find(key)) << "the key appears once";
  EXPECT_EQ(script->find(key, script->find(key) + 1), std::string::npos);
  EXPECT_NE(script->find(R"(const osName = JSON.parse('"windows"');)"), std::string::npos);
  EXPECT_NE(script->find(R"(JSON.parse('"plugin:__KELVO_CHANNEL__|fetch"'))"), std::string::npos);
  EXPECT_NE(script->find("'__KELVO_TO_IPC_KEY__' in value"), std::string::npos) << "serialiser inlined";
  EXPECT_EQ(script->find("__TEMPLATE_"), std::string::npos);
  EXPECT_EQ(script->find("__RAW_"), std::string::npos);
}

TEST(InitBundle, PlacesTheRenderedScriptsInOrderInsideOneFunction) {
  // With both flags false, the scheme is http and Object.prototype is not frozen. With both true,
  // the scheme is https and the freeze comes before the pattern value.
  auto plain = build_init_bundle(windows_page_form(), false, false);
  ASSERT_TRUE(plain.ok());
  const std::string& b = *plain;
  EXPECT_EQ(b.rfind("(function () {", 0), 0u);
  auto at = [&](std::string_view s) { return b.find(s); };
  // Each position comparison checks the order of the parts inside the bundle: pattern, isolation
  // origin, invoke definition, then the listener function.
  EXPECT_LT(at(R"(JSON.parse('{"pattern":"brownfield"}'))"), at("const isolationOrigin = JSON.parse('\"\"');"));
  EXPECT_LT(at("isolationOrigin"), at("define('invoke'"));
  EXPECT_LT(at("define('invoke'"), at("__internal_unstable_listeners_function_id__"));
  EXPECT_NE(at(R"(const protocolScheme = JSON.parse('"http"');)"), std::string::npos);
  EXPECT_EQ(at("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_EQ(at("__RAW_"), std::string::npos);
  EXPECT_EQ(at("__TEMPLATE_"), std::string::npos);

  auto https_frozen = build_init_bundle(linux_page_form(), true, true);
  ASSERT_TRUE(https_frozen.ok());
  EXPECT_LT(https_frozen->find("Object.freeze(Object.prototype)"), https_frozen->find("brownfield"));
  EXPECT_NE(https_frozen->find(R"(const protocolScheme = JSON.parse('"https"');)"), std::string::npos);
}

TEST(FacilityScripts, CarryTheHostsValues) {
  auto win = path_facility_script(windows_page_form());
  ASSERT_TRUE(win.ok());
  // Windows gives a backslash separator, doubled once by JSON and again by the quoting, and a
  // semicolon delimiter. Linux gives a slash and a colon.
  EXPECT_NE(win->find(R"(sep: JSON.parse('"\\\\"'), delimiter: JSON.parse('";"'))"), std::string::npos) << *win;
  auto lin = path_facility_script(linux_page_form());
  EXPECT_NE(lin->find(R"(sep: JSON.parse('"/"'), delimiter: JSON.parse('":"'))"), std::string::npos) << *lin;

  auto event = event_facility_script();
  ASSERT_TRUE(event.ok());
  EXPECT_NE(event->find("unregisterListener: (event, eventId) => {"), std::string::npos) << *event;
  EXPECT_NE(event->find("window['__internal_unstable_listeners_object_id__']"), std::string::npos);

  // metadata_script escapes the double quote inside the label.
  EXPECT_NE(metadata_script("ma\"in", "w").find(R"(currentWindow: { label: "ma\"in" })"), std::string::npos);
}

TEST(PageScripts, ListsSevenScriptsAfterTheMessageChannelInOrder) {
  // opener is added before the core facilities and the channel last. Only the three facilities
  // with scripts are collected, in list order: path, event, then the drag-region one.
  framework::FacilityList facilities;
  framework::Facility early;
  early.name = "opener";
  facilities.add(early);
  for (auto& f : core_facilities()) facilities.add(std::move(f));
  facilities.add(channel_facility());

  auto wrapped = collect_facility_scripts(facilities);
  ASSERT_EQ(wrapped.size(), 3u);
  for (const auto& s : wrapped) {
    EXPECT_EQ(s.text.rfind("(function () { ", 0), 0u);
    EXPECT_TRUE(s.text.ends_with(" })();"));
  }
  EXPECT_NE(wrapped[0].text.find("plugins, 'path'"), std::string::npos);
  EXPECT_NE(wrapped[1].text.find("__KELVO_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
  EXPECT_NE(wrapped[2].text.find("data-kelvo-drag-region"), std::string::npos);

  // The last field is the invoke script text, which appears verbatim as the second entry.
  PageScriptInputs inputs{"main", "main", false, false, "INVOKE"};
  auto list = build_page_scripts(windows_page_form(), inputs, facilities, {{"OWN", false}});
  ASSERT_TRUE(list.ok());
  // Eight entries: bootstrap, invoke, metadata, init bundle, three facility scripts, and the
  // caller's own script last with its main_frame_only of false.
  ASSERT_EQ(list->size(), 8u);
  EXPECT_EQ((*list)[0].text, bootstrap_script());
  EXPECT_EQ((*list)[1].text, "INVOKE");
  EXPECT_EQ((*list)[2].text, metadata_script("main", "main"));
  EXPECT_EQ((*list)[3].text, *build_init_bundle(windows_page_form(), false, false));
  EXPECT_EQ((*list)[4].text, wrapped[0].text);
  EXPECT_EQ((*list)[7].text, "OWN");
  EXPECT_FALSE((*list)[7].main_frame_only);

  // The channel is taken once, at document start, before page script runs.
  EXPECT_NE(message_channel_script(windows_page_form())
                .find("const post = window.chrome.webview.postMessage.bind(window.chrome.webview);"),
            std::string::npos);
  // On Linux the channel script deletes the frame channel global.
  EXPECT_NE(message_channel_script(linux_page_form()).find("delete window.__KELVO_FRAME_CHANNEL__"), std::string::npos);
}

}  // namespace
}  // namespace bm::bridge
