/*
 * Tests the bridge's call path. classify_origin decides whether a caller URL counts as local under
 * several OriginRules, and keys_equal compares keys. dispatch_call is checked through an
 * invoke-key check, an access lookup and a facility lookup. A Fixture builds a DispatchEnv from a
 * fake access callback, three facilities and a diagnostic sink, and its call helper sends one
 * BridgeRequest and collects the replies. The tests pin the exact refusal texts, the steps skipped
 * for a wrong key, the app command values, and that copies of a CallResolver reply only once
 * across threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "src/bridge/bridge.hpp"
#include "src/bridge/commands/app.hpp"
#include "src/bridge/dispatch/dispatch.hpp"

namespace bm::bridge {
namespace {

using nlohmann::json;

// Parses a URL and records a test failure naming the text if parsing fails, so each case table
// entry points at its own bad input.
url::Url U(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return std::move(u).value();
}

TEST(ClassifyOrigin, FollowsRulesAToC) {
  OriginRules windows;  // virtual-host form, no front end, no custom protocols
  OriginRules linux_form;
  linux_form.virtual_host_form = false;
  struct Case {
    const char* url;
    bool windows_local;
    bool linux_local;
  };
  // Each URL is checked under both forms. Under the default form, http or https on kelvo.localhost
  // is local on any port. With virtual_host_form off, the kelvo scheme on plain localhost is local
  // instead. The ipc scheme and other hosts are local under neither form.
  const Case cases[] = {
      {"http://kelvo.localhost", true, false},       {"https://kelvo.localhost/some/path?q", true, false},
      {"http://kelvo.localhost:8080/", true, false},  // rule a ignores the port
      {"ftp://kelvo.localhost/", false, false},      {"kelvo://localhost/index.html", false, true},
      {"kelvo://localhost:5/", false, true},         {"ipc://localhost/", false, false},
      {"http://ipc.localhost/", false, false},  // the call protocol is not registered
      {"http://localhost:3000/", false, false},      {"https://brellowmint.com/", false, false},
      {"http://127.0.0.1/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_origin(U(c.url), windows), c.windows_local) << c.url;
    EXPECT_EQ(classify_origin(U(c.url), linux_form), c.linux_local) << c.url;
  }

  // A front end matches on scheme, host and port, not on path. A path of /other still matches
  // /app/, but a change of port or scheme does not.
  OriginRules front = windows;
  front.frontend_url = "http://localhost:3000/app/";
  EXPECT_TRUE(classify_origin(U("http://localhost:3000/other"), front));
  EXPECT_FALSE(classify_origin(U("http://localhost:3001/app/"), front));
  EXPECT_FALSE(classify_origin(U("https://localhost:3000/app/"), front));
  front.frontend_url = "https://brellowmint.com";
  EXPECT_TRUE(classify_origin(U("https://brellowmint.com:443/x"), front));  // the default port is no port
  EXPECT_FALSE(classify_origin(U("http://localhost:3000/other"), front));   // the front end that was
  front.frontend_url = "not a url";  // a front end that is not a URL matches no caller
  EXPECT_FALSE(classify_origin(U("https://brellowmint.com/x"), front));

  OriginRules custom = windows;
  custom.is_registered_protocol = [](std::string_view n) { return n == "media"; };
  EXPECT_TRUE(classify_origin(U("http://media.localhost/a"), custom));
  EXPECT_TRUE(classify_origin(U("https://media.localhost/a"), custom));
  EXPECT_FALSE(classify_origin(U("ftp://media.localhost/a"), custom));
  EXPECT_FALSE(classify_origin(U("http://other.localhost/"), custom));
  EXPECT_FALSE(classify_origin(U("http://.localhost/"), custom));
  OriginRules custom_linux = linux_form;
  custom_linux.is_registered_protocol = custom.is_registered_protocol;
  EXPECT_TRUE(classify_origin(U("media://localhost/a"), custom_linux));
}

// A prefix or a longer key never counts as equal, so the whole key must match.
TEST(KeysEqual, ComparesWholeKeys) {
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  EXPECT_FALSE(keys_equal("abc", "abcd"));
  EXPECT_FALSE(keys_equal("", "a"));
  EXPECT_TRUE(keys_equal("", ""));
}

// Twenty characters, the same length and alphabet as a drawn invoke key, so the fixture's requests
// look like real ones.
constexpr std::string_view kKey = "Ab0.-:+=^!/*?&<>()[]";

// Holds what one reply callback received, so a test can check the reply and the echoed command and
// callback ids.
struct Reply {
  BridgeReply reply;
  std::string command;
  CallbackId callback, error;
};

// A dispatcher with a fake authority that grants a fixed set of keys to the
// window "main" only, a "window" facility that knows `close`, an "app"
// facility with the real commands and a channel facility that knows `fetch`.
struct Fixture {
  // The access callback grants these keys only to window "main". Some have no matching facility or
  // command ("frob", "register_listener", "tray", "appcmd"), so the tests can tell an ACL refusal
  // from a not-found refusal.
  std::set<std::string> granted = {"plugin:window|close", "plugin:window|frob",           "plugin:tray|new",
                                   "plugin:app|version",  "plugin:app|register_listener", "appcmd"};
  bool app_acl_present = false;
  std::vector<std::string> lookups;
  std::vector<std::string> handled;
  std::vector<std::string> diagnostics;
  context::AppContext ctx;
  framework::FacilityList facilities;
  DispatchEnv env;

  Fixture() {
    ctx.product_info.name = "Brellowmint";
    ctx.product_info.version = *semver::Version::parse("0.2.15");
    ctx.config.identifier = "app.brellowmint.desktop";
    env.invoke_key = kKey;
    // Logs each lookup as key@window/webview followed by local, or by remote and the caller's
    // href. The tests then check which keys reached the access step and with what origin. It
    // grants id 1 only when the key is granted and the window is "main".
    env.access = [this](std::string_view key, std::string_view window, std::string_view webview,
                        const context::CallerOrigin& origin) {
      lookups.push_back(std::string(key) + "@" + std::string(window) + "/" + std::string(webview) +
                        (origin.is_local() ? " local" : " remote " + origin.remote_url->href()));
      AccessAnswer a;
      a.app_acl_present = app_acl_present;
      if (granted.count(std::string(key)) && window == "main") a.grants.emplace(1);
      return a;
    };
    framework::Facility window;
    window.name = "window";
    window.commands = {{"close", framework::CommandThread::Caller, [this](Invocation& inv) {
                          handled.push_back("window." + inv.command);
                          inv.resolver.resolve(nullptr);
                        }}};
    framework::Facility app;
    app.name = "app";
    app.commands = app_commands(&ctx);
    framework::Facility channel;
    channel.name = "__KELVO_CHANNEL__";
    // Resolves with whether the invocation carried grants. The channel key is not in the granted
    // set, so a routed fetch answers false.
    channel.commands = {{"fetch", framework::CommandThread::Caller, [this](Invocation& inv) {
                           handled.push_back("channel." + inv.command);
                           inv.resolver.resolve(inv.grants.has_value());
                         }}};
    for (auto* f : {&window, &app, &channel}) facilities.add(std::move(*f));
    env.facilities = [this](std::string_view name, const Invocation&) { return facilities.find(name); };
    env.diagnostic = [this](std::string_view line) { diagnostics.emplace_back(line); };
  }

  // Sends one request with callback id 11 and error id 22, and uses the window label for both
  // window and webview. The callback appends to a local vector, so only replies made before
  // dispatch_call returns are counted. Every command here is registered to run on the caller's
  // thread.
  std::vector<Reply> call(std::string key, std::string_view invoke_key = kKey,
                          std::string_view caller = "https://brellowmint.com", std::string window = "main") {
    std::vector<Reply> replies;
    BridgeRequest req{std::move(key),         11, 22, std::make_shared<const url::Url>(U(caller)), json::object(), {},
                      std::string(invoke_key)};
    dispatch_call(env, WebviewRef{window, window, {}}, std::move(req),
                  [&replies](BridgeReply r, const std::string& c, CallbackId cb, CallbackId err) {
                    replies.push_back({std::move(r), c, cb, err});
                  });
    return replies;
  }
};

TEST(DispatchCall, AWrongKeyGetsNoReplyAndOneLineNamingOnlyTheReceivedKey) {
  Fixture f;
  // The wrong keys are an empty key, the real key with its last character changed, the real key
  // with one extra character, and a key holding a newline. Each gets no reply and exactly one
  // single-line diagnostic. That line shows the received key but not the expected one.
  for (std::string wrong :
       {std::string(""), std::string("Ab0.-:+=^!/*?&<>()[}"), std::string(kKey) + "x", std::string("line\nbreak")}) {
    f.diagnostics.clear();
    EXPECT_TRUE(f.call("plugin:window|close", wrong).empty()) << wrong;
    ASSERT_EQ(f.diagnostics.size(), 1u);
    EXPECT_EQ(f.diagnostics[0].find('\n'), std::string::npos);
    if (wrong.find(kKey) == std::string::npos) {
      EXPECT_EQ(f.diagnostics[0].find(kKey), std::string::npos);
    }
    if (!wrong.empty() && wrong.find('\n') == std::string::npos) {
      EXPECT_NE(f.diagnostics[0].find(wrong), std::string::npos);
    }
  }
  // A wrong key stops the call before the access lookup and before any handler, so neither log
  // grows.
  EXPECT_TRUE(f.handled.empty());
  EXPECT_TRUE(f.lookups.empty());
}

TEST(DispatchCall, RefusesAndRoutesWithTheExactTexts) {
  Fixture f;
  struct Case {
    std::string key;
    std::string caller;
    std::string window;
    bool ok;
    std::string value;
  };
  const std::string remote = "https://brellowmint.com";
  const std::string local = "http://kelvo.localhost";
  // A remote caller is refused "not allowed by ACL" unless the access callback grants the key for
  // that window. A granted key whose facility lacks the command gets "Command <name> not found",
  // and a granted key for an absent facility gets "plugin <name> not found". The channel's fetch
  // is routed although ungranted, but fetchx is refused by ACL. A local caller with no app ACL
  // skips the grant check, so "ungranted" reaches the not-found step.
  const Case cases[] = {
      {"plugin:window|close", remote, "main", true, "null"},
      {"plugin:app|version", remote, "main", true, "\"0.2.15\""},
      {"plugin:window|close|extra", remote, "main", false, "\"Command plugin:window|close|extra not allowed by ACL\""},
      {"plugin:window", remote, "main", false, "\"Command plugin:window not allowed by ACL\""},
      {"plugin:window|close", remote, "other", false, "\"Command plugin:window|close not allowed by ACL\""},
      {"plugin:window|frob", remote, "main", false, "\"Command frob not found\""},
      {"plugin:app|register_listener", remote, "main", false, "\"Command register_listener not found\""},
      {"plugin:tray|new", remote, "main", false, "\"plugin tray not found\""},
      {"plugin:__KELVO_CHANNEL__|fetch", remote, "main", true, "false"},
      {"plugin:__KELVO_CHANNEL__|fetchx", remote, "main", false,
       "\"Command plugin:__KELVO_CHANNEL__|fetchx not allowed by ACL\""},
      {"ungranted", remote, "main", false, "\"Command ungranted not allowed by ACL\""},
      {"appcmd", remote, "main", false, "\"Command appcmd not found\""},
      {"appcmd", local, "main", false, "\"Command appcmd not found\""},
      {"ungranted", local, "main", false, "\"Command ungranted not found\""},
  };
  for (const auto& c : cases) {
    auto replies = f.call(c.key, kKey, c.caller, c.window);
    ASSERT_EQ(replies.size(), 1u) << c.key;
    const auto& r = replies[0];
    EXPECT_EQ(r.reply.kind == BridgeReply::Kind::Failure, !c.ok) << c.key;
    EXPECT_EQ(r.reply.text, c.value) << c.key;
    EXPECT_EQ(r.command, c.key);
    EXPECT_EQ(r.callback, 11u);
    EXPECT_EQ(r.error, 22u);
  }
  EXPECT_EQ(f.handled, (std::vector<std::string>{"window.close", "channel.fetch"}));
  // Every admitted key was looked up, with both labels and the origin.
  EXPECT_EQ(f.lookups.size(), std::size(cases));
  EXPECT_EQ(f.lookups[0], "plugin:window|close@main/main remote https://brellowmint.com/");
  EXPECT_EQ(f.lookups[12], "appcmd@main/main local");

  // Once an app ACL is present, local callers are held to grants as well, so "ungranted" is
  // refused by ACL while the granted "appcmd" still reaches not-found.
  f.app_acl_present = true;
  auto gated = f.call("ungranted", kKey, local);
  EXPECT_EQ(gated.at(0).reply.text, "\"Command ungranted not allowed by ACL\"");
  auto app_granted = f.call("appcmd", kKey, local);
  EXPECT_EQ(app_granted.at(0).reply.text, "\"Command appcmd not found\"");
}

TEST(AppCommands, AnswerTheProductValues) {
  Fixture f;
  // version, name and identifier come from the fixture's context, while kelvo_version and
  // supports_multiple_windows answer fixed values.
  const std::pair<const char*, json> cases[] = {
      {"version", "0.2.15"},
      {"name", "Brellowmint"},
      {"kelvo_version", "2.11.5"},
      {"identifier", "app.brellowmint.desktop"},
      {"supports_multiple_windows", true},
  };
  for (const auto& [command, value] : cases) {
    f.granted.insert(std::string("plugin:app|") + command);
    auto r = f.call(std::string("plugin:app|") + command);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].reply.kind, BridgeReply::Kind::Json);
    EXPECT_EQ(json::parse(r[0].reply.text), value) << command;
  }
  f.granted.insert("plugin:app|bundle_type");
  auto bt = f.call("plugin:app|bundle_type");
  ASSERT_EQ(bt.size(), 1u);
  // bundle_type depends on how the test binary is packaged, so the expected value is worked out
  // the same way: null for Unknown, otherwise the type's name.
  auto type = context::current_bundle_type();
  EXPECT_EQ(json::parse(bt[0].reply.text),
            type == context::BundleType::Unknown ? json(nullptr) : json(std::string(context::bundle_type_name(type))));
}

// Eight copies resolve or reject at once from separate threads, yet the callback fires once. The
// original also reports replied, so every copy shares one reply state.
TEST(CallResolver, RepliesOnceAcrossCopiesAndThreads) {
  std::atomic<int> replies{0};
  CallResolver resolver([&](BridgeReply, const std::string&, CallbackId, CallbackId) { ++replies; }, "k", 1, 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    CallResolver copy = resolver;
    threads.emplace_back([copy, i] {
      if (i % 2) copy.resolve(i);
      else copy.reject("no");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies.load(), 1);
  EXPECT_TRUE(resolver.replied());
}

}  // namespace
}  // namespace bm::bridge
