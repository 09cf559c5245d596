// Deep links, the sign-in relay and the navigation filter, without a display.
#include "src/shell/links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log/log.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_host.hpp"

namespace bm::shell {
namespace {

// The origin sign-in targets are built on. Each expected target below is this origin followed by
// /auth/callback and the link's query.
constexpr std::string_view kOrigin = "https://brellowmint.com";

// A parse failure is reported as a test failure, and about:blank is returned in its place so later
// cases still run instead of dereferencing a failed result.
url::Url parse(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? *u : *url::Url::parse("about:blank");
}

// The deep-link settings as the facility reads them: one desktop entry listing the single scheme
// brellowmint.
nlohmann::json settings() { return nlohmann::json::parse(R"({"desktop":{"schemes":["brellowmint"]}})"); }

// Desktop may be one object or an array of objects, and their schemes are joined in order (a, b,
// then c). An empty object, a desktop without schemes, a non-string scheme and a top-level array
// all fail.
TEST(DeepLinkSettings, Schemes) {
  EXPECT_EQ(*configured_schemes(settings()), std::vector<std::string>{"brellowmint"});
  auto list = configured_schemes(nlohmann::json::parse(R"({"desktop":[{"schemes":["a","b"]},{"schemes":["c"]}]})"));
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b", "c"}));
  for (const char* bad : {R"({})", R"({"desktop":{}})", R"({"desktop":{"schemes":[1]}})", R"([])"})
    EXPECT_FALSE(configured_schemes(nlohmann::json::parse(bad)).ok()) << bad;
}

// A deep-link state set up as the facility would hold it, with each announcement kept as its
// compact JSON text. Without settings the state has no schemes, so no link can match.
struct Facility {
  DeepLinkState state;
  std::vector<std::string> announced;
  Facility(bool with_settings = true) {
    if (with_settings) {
      state.settings = settings();
      state.schemes = {"brellowmint"};
    }
    // The announcer captures this, so the Facility must stay where it was built for as long as the
    // state can call it.
    state.announce = [this](const nlohmann::json& payload) { announced.push_back(payload.dump()); };
  }
};

// A link is accepted only when it is the single argument after the program path, its scheme is
// configured, and it is valid UTF-8. An accepted link is stored and announced exactly once; a
// refused one leaves both untouched.
TEST(DeepLinkArguments, ExactArgumentRule) {
  const std::string link = "brellowmint://auth/callback?code=1";
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"/opt/brellowmint", link}, true},
      {{"/opt/brellowmint", "BRELLOWMINT://auth/callback?code=1"}, true},  // the parser lower-cases the scheme
      {{"/opt/brellowmint", "brellowmint://other"}, true},                 // any link of the scheme
      {{"/opt/brellowmint"}, false},
      {{}, false},
      {{"/opt/brellowmint", link, "--flag"}, false},
      {{"/opt/brellowmint", "https://brellowmint.com/auth/callback?code=1"}, false},
      {{"/opt/brellowmint", "not a url"}, false},
      {{"/opt/brellowmint", "brellowmint://auth/callback?code=\xFF"}, false},
      // What a second launch hands over for that argument: refused alike.
      {{"/opt/brellowmint", "brellowmint://auth/callback?code=\xEF\xBF\xBD"}, false},
  };
  // Each case gets a fresh Facility, so a link accepted by an earlier case cannot make a later
  // case pass.
  for (const auto& c : cases) {
    Facility f;
    take_deep_link_from_arguments(f.state, c.args);
    auto current = current_deep_links(f.state);
    EXPECT_EQ(current.has_value(), c.accepted) << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(f.announced.size(), c.accepted ? 1u : 0u);
  }
  // With no settings the scheme list is empty, so even the well-formed link is refused and nothing
  // is announced.
  Facility none(false);
  take_deep_link_from_arguments(none.state, {"/opt/brellowmint", link});
  EXPECT_FALSE(current_deep_links(none.state).has_value());
  EXPECT_TRUE(none.announced.empty());
}

// A later link replaces the stored one rather than adding to it. Each link is announced as a
// one-element array without spaces, and the upper-case scheme comes out lower-cased both in the
// href and in the announcement.
TEST(DeepLinkArguments, LatestLinkReplacesAndIsAnnouncedCompactly) {
  Facility f;
  take_deep_link_from_arguments(f.state, {"p", "brellowmint://auth/callback?code=1"});
  take_deep_link_from_arguments(f.state, {"p", "BRELLOWMINT://auth/callback?code=2"});
  auto current = current_deep_links(f.state);
  ASSERT_TRUE(current);
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ((*current)[0].href(), "brellowmint://auth/callback?code=2");
  EXPECT_EQ(f.announced, (std::vector<std::string>{R"(["brellowmint://auth/callback?code=1"])",
                                                   R"(["brellowmint://auth/callback?code=2"])"}));
  // The list keeps its order: two links become a two-element array in the order given.
  EXPECT_EQ(deep_link_list_json({parse("brellowmint://a"), parse("brellowmint://b")}).dump(),
            R"(["brellowmint://a","brellowmint://b"])");
}

// Only a JSON array whose every element is a string parsing as an absolute URL is kept; an empty
// array gives zero links. Space, tab, CR and LF around the array are allowed. Trailing text, a
// form feed, an object, null, empty input, or one bad element among good ones drops the whole
// payload.
TEST(NewUrlPayload, OnlyArraysOfAbsoluteUrls) {
  struct Case {
    const char* payload;
    int links;  // -1: dropped
  } cases[] = {
      {R"(["brellowmint://auth/callback?code=1"])", 1},
      {R"(["brellowmint://auth/callback?code=1","brellowmint://auth/callback?code=2"])", 2},
      {"[]", 0},
      {"  [\"brellowmint://x\"] \t\r\n", 1},
      {R"(["not a url"])", -1},
      {R"(["brellowmint://x", 1])", -1},
      {R"({"url":"brellowmint://x"})", -1},
      {R"(["brellowmint://x"] x)", -1},
      {R"(["brellowmint://x"])"
       "\f",
       -1},
      {"null", -1},
      {"", -1},
  };
  // A dropped payload maps to -1, so it stays distinct from an empty array's 0.
  for (const auto& c : cases) {
    auto links = parse_new_url_payload(c.payload);
    EXPECT_EQ(links ? static_cast<int>(links->size()) : -1, c.links) << c.payload;
  }
}

TEST(SignInTarget, PrefixAndQueryTable) {
  struct Case {
    const char* link;
    const char* target;  // null: not a sign-in link
  } cases[] = {
      {"brellowmint://auth/callback?code=abc&state=xyz", "https://brellowmint.com/auth/callback?code=abc&state=xyz"},
      {"brellowmint://auth/callback", "https://brellowmint.com/auth/callback"},
      {"brellowmint://auth/callback?", "https://brellowmint.com/auth/callback"},
      {"brellowmint://auth/callback?code=1#frag", "https://brellowmint.com/auth/callback?code=1"},
      {"brellowmint://auth/callbackX?code=1", "https://brellowmint.com/auth/callback?code=1"},
      {"brellowmint://auth/callback/more?code=1", "https://brellowmint.com/auth/callback?code=1"},
      {"BRELLOWMINT://auth/callback?code=1", "https://brellowmint.com/auth/callback?code=1"},
      {"brellowmint://AUTH/callback?code=1", nullptr},
      {"brellowmint://auth/Callback?code=1", nullptr},
      {"brellowmint://other?code=1", nullptr},
      {"brellowmint://auth/callbac", nullptr},
      {"https://brellowmint.com/auth/callback?code=1", nullptr},
  };
  for (const auto& c : cases) {
    auto target = sign_in_target(parse(c.link), kOrigin);
    if (c.target) {
      ASSERT_TRUE(target) << c.link;
      EXPECT_EQ(*target, c.target) << c.link;
    } else {
      EXPECT_FALSE(target) << c.link;
    }
  }
}

// A fake window labelled main, held in a shared pointer so the context's finder can hand it out as
// a host::Window.
std::shared_ptr<testing::FakeWindow> make_window() {
  host::WindowSpec spec;
  spec.label = "main";
  return std::make_shared<testing::FakeWindow>(std::move(spec));
}

// Relays through an explicit context, without an application. The finder returns the window only
// while window_exists is true, so a test can make the window vanish. Log records go to the
// capturing sink.
struct RelayFixture : ::testing::Test {
  std::shared_ptr<testing::FakeWindow> window = make_window();
  bool window_exists = true;
  std::string origin = std::string(kOrigin);
  log::CapturingSink sink;
  RelayContext context() {
    return {origin, [this]() -> std::shared_ptr<host::Window> { return window_exists ? window : nullptr; }};
  }
  void relay(std::string_view link) { relay_auth_callback(context(), parse(link)); }
  // Every record must come from the app_lib target; only their texts are returned, in order.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& r : sink.records()) {
      EXPECT_EQ(r.target, "app_lib");
      out.push_back(r.message);
    }
    return out;
  }
};

// last_relayed_target is process-wide, so every test uses codes of its own.
TEST_F(RelayFixture, NavigatesFocusesAndIgnoresRepeats) {
  // The first relay of a target navigates once, focuses once, and becomes last_relayed_target.
  relay("brellowmint://auth/callback?code=r1&state=xyz");
  EXPECT_EQ(window->navigations, std::vector<std::string>{"https://brellowmint.com/auth/callback?code=r1&state=xyz"});
  EXPECT_EQ(window->focus_calls, 1);
  EXPECT_EQ(*last_relayed_target(), "https://brellowmint.com/auth/callback?code=r1&state=xyz");

  // The fragment is not part of the target, so this is the same target: no navigation, no focus,
  // and one logged message.
  relay("brellowmint://auth/callback?code=r1&state=xyz#other");  // same target
  EXPECT_EQ(window->navigations.size(), 1u);
  EXPECT_EQ(window->focus_calls, 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"deep link OAuth déjà relayé (même code), navigation ignorée: "
                                                 "https://brellowmint.com/auth/callback?code=r1&state=xyz"});

  // A repeat is judged only against the last target. After r2, r1 counts as new again, so both
  // relays navigate and focus, giving three of each.
  relay("brellowmint://auth/callback?code=r2");
  relay("brellowmint://auth/callback?code=r1&state=xyz");
  EXPECT_EQ(window->navigations.size(), 3u);  // A, B, A: only the last target counts
  EXPECT_EQ(window->focus_calls, 3);
}

// A link that is not a sign-in link neither navigates nor logs, and the target stored from n1
// stays.
TEST_F(RelayFixture, NotASignInLinkLeavesEverythingAlone) {
  relay("brellowmint://auth/callback?code=n1");
  relay("brellowmint://other?code=n2");
  EXPECT_EQ(window->navigations.size(), 1u);
  EXPECT_EQ(*last_relayed_target(), "https://brellowmint.com/auth/callback?code=n1");
  EXPECT_TRUE(messages().empty());
}

// The target is stored all the same: the link counts as a repeat later, when
// a window would be there to navigate.
TEST_F(RelayFixture, NoWindowWarnsAndTheLinkIsARepeatLater) {
  // Even without a window the target is stored. The second relay of w1 is therefore a repeat and
  // never navigates: the first relay logs a warning, the second the repeat message.
  window_exists = false;
  relay("brellowmint://auth/callback?code=w1");
  EXPECT_EQ(*last_relayed_target(), "https://brellowmint.com/auth/callback?code=w1");
  window_exists = true;
  relay("brellowmint://auth/callback?code=w1");
  EXPECT_TRUE(window->navigations.empty());
  EXPECT_EQ(window->focus_calls, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"deep link reçu mais la fenêtre 'main' n'existe pas encore",
                                                  "deep link OAuth déjà relayé (même code), navigation ignorée: "
                                                  "https://brellowmint.com/auth/callback?code=w1"}));
  EXPECT_EQ(sink.records().at(0).level, log::Level::Warning);
}

TEST_F(RelayFixture, UnparsableTargetIsAnErrorWithoutFocus) {
  // This origin cannot form a parseable URL. The built target fails to parse, the message is
  // logged, and nothing is navigated or focused, yet the target text is still stored as the last
  // one.
  origin = "no origin";
  relay("brellowmint://auth/callback?code=u1");
  EXPECT_TRUE(window->navigations.empty());
  EXPECT_EQ(window->focus_calls, 0);
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rfind("URL de callback OAuth invalide construite depuis le deep link: ", 0), 0u) << m[0];
  EXPECT_EQ(*last_relayed_target(), "no origin/auth/callback?code=u1");  // stays stored
}

// Eight threads are released together by go and relay the same target. Exactly one navigates and
// the other seven each log a repeat, so the repeat check and the storing of the target act
// together across threads.
TEST_F(RelayFixture, SimultaneousRelaysOfOneTargetNavigateOnce) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      relay("brellowmint://auth/callback?code=t1");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(window->navigations.size(), 1u);
  EXPECT_EQ(messages().size(), 7u);
}

// Without `main`, on the main thread or a worker, the relay stops: nothing is
// tried again, inline or through the loop.
TEST(RelayOnTheApplication, NoWindowStopsAndTheLinkIsARepeatOnceItExists) {
  // Relaying on the application looks the window up itself. With none created yet, neither the
  // main-thread call nor the worker's leaves a task queued on the host, and the worker's m2 is
  // stored last.
  testing::FakeApp fake;
  log::CapturingSink sink;
  relay_auth_callback(fake.app, parse("brellowmint://auth/callback?code=m1"));
  std::thread([&] { relay_auth_callback(fake.app, parse("brellowmint://auth/callback?code=m2")); }).join();
  EXPECT_EQ(fake.host->pending_tasks(), 0u);
  EXPECT_EQ(*last_relayed_target(), "https://brellowmint.com/auth/callback?code=m2");

  // Once the window exists, m2 is a repeat: no navigation or focus, only an Info record after the
  // two warnings.
  auto window = fake.window();
  ASSERT_TRUE(window);
  relay_auth_callback(fake.app, parse("brellowmint://auth/callback?code=m2"));
  EXPECT_TRUE(window->navigations.empty());
  EXPECT_EQ(window->focus_calls, 0);
  std::vector<std::pair<log::Level, std::string>> records;
  for (const auto& r : sink.records()) records.emplace_back(r.level, r.message);
  const std::string missing = "deep link reçu mais la fenêtre 'main' n'existe pas encore";
  EXPECT_EQ(records, (std::vector<std::pair<log::Level, std::string>>{
                         {log::Level::Warning, missing},
                         {log::Level::Warning, missing},
                         {log::Level::Info,
                          "deep link OAuth déjà relayé (même code), navigation ignorée: "
                          "https://brellowmint.com/auth/callback?code=m2"}}));
}

// A page's emit relays on a worker: the window's calls carry it. Once the
// loop is ending the navigation cannot get there, which is logged, and the
// window is focused all the same.
TEST(RelayOnTheApplication, FromAWorkerAndAfterTheLoopHasClosed) {
  // From a worker, navigation and focus both reach the window and nothing is logged.
  testing::FakeApp fake;
  auto window = fake.window();
  ASSERT_TRUE(window);
  log::CapturingSink sink;
  auto from_worker = [&](std::string_view link) {
    std::thread([&] { relay_auth_callback(fake.app, parse(link)); }).join();
  };
  from_worker("brellowmint://auth/callback?code=f1");
  EXPECT_EQ(window->navigations, std::vector<std::string>{"https://brellowmint.com/auth/callback?code=f1"});
  EXPECT_EQ(window->focus_calls, 1);
  EXPECT_TRUE(sink.records().empty());

  // After quit the navigation fails with the closed loop's error, logged at Error level on
  // app_lib. Focus still happens, making two calls, and f2 is stored.
  fake.host->quit(0);
  from_worker("brellowmint://auth/callback?code=f2");
  EXPECT_EQ(window->navigations.size(), 1u);
  EXPECT_EQ(window->focus_calls, 2);
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "app_lib");
  EXPECT_EQ(records[0].message, "échec du rechargement de la WebView sur le callback OAuth: the event loop is closed");
  EXPECT_EQ(*last_relayed_target(), "https://brellowmint.com/auth/callback?code=f2");
}

TEST(NavigationFilter, HostTable) {
  struct Case {
    const char* url;
    bool stays;
  } cases[] = {
      {"https://brellowmint.com/app", true},
      {"https://www.brellowmint.com/", true},
      {"http://brellowmint.com/", true},
      {"https://BRELLOWMINT.COM/x", true},
      {"https://user:pw@localhost/", true},
      {"http://localhost:3000/", true},
      {"http://localhost:5173/x", true},
      {"https://localhost/", true},
      {"https://brellowmint.com/auth/callback?code=1", true},
      {"https://api.brellowmint.com/", false},
      {"https://www.www.brellowmint.com/", false},
      {"https://brellowmint.com.evil.test/", false},
      {"http://127.0.0.1:3000/", false},
      {"http://[::1]:3000/", false},
      {"http://localhost.:3000/", false},
      {"https://example.com/page#frag", false},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"blob:https://example.com/0f0e", true},
      {"file:///etc/hostname", true},
      {"brellowmint://auth/callback?code=1", true},
      {"ftp://example.com/", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    // The handler's failure does not change the result: a refused URL still returns false.
    const bool stays = filter_navigation(parse(c.url), "brellowmint.com", [&](const std::string& target) -> Status {
      opened.push_back(target);
      return fail("no handler");  // a failing handler changes nothing
    });
    EXPECT_EQ(stays, c.stays) << c.url;
    if (c.stays) {
      EXPECT_TRUE(opened.empty()) << c.url;
    } else {
      EXPECT_EQ(opened, std::vector<std::string>{parse(c.url).href()}) << c.url;
    }
  }
  // The handler receives the full href, fragment included.
  std::string opened;
  filter_navigation(parse("https://example.com/a?b#frag"), "brellowmint.com", [&](const std::string& t) -> Status {
    opened = t;
    return {};
  });
  EXPECT_EQ(opened, "https://example.com/a?b#frag");  // the fragment goes along
}

}  // namespace
}  // namespace bm::shell
