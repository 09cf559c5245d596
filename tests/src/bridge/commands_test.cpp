// The page commands of the core and shell facilities through the program's
// dispatch and access rules, on a fake host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/dispatch/command.hpp"
#include "src/bridge/commands/image.hpp"
#include "src/bridge/commands/path.hpp"
#include "src/bridge/commands/resources.hpp"
#include "src/shell/facilities.hpp"
#include "tests/support/fake_host.hpp"

namespace bm::bridge {
namespace {

using nlohmann::json;

// A path written with "/" as this system writes it, for the path commands
// answer in the platform's own form.
std::string native(std::string path) { return std::filesystem::path(std::move(path)).make_preferred().string(); }

// Parts joined onto a folder the fake host names, as the system joins paths.
template <class... Parts>
std::string joined(const std::string& base, const Parts&... parts) {
  // Folds the parts onto base with operator/. With no parts the result is just base, which the
  // non-ASCII case below relies on.
  return (std::filesystem::path(base) / ... / std::filesystem::path(parts)).string();
}

// ok is false only for a Failure reply. value is the reply text parsed as JSON, so an error
// message arrives as a JSON string.
struct Answer {
  bool ok = false;
  json value;
};

// Each test gets a fresh application built over a FakeHost, with the opener and process
// facilities, fixed command-line arguments and a recording relauncher. A window labelled main is
// already open.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::AppBuilder b("key");
    // The raw pointer is taken before ownership passes to the application, so host_ stays usable
    // for as long as app_ keeps the host.
    b.host_factory([this]() -> Result<std::unique_ptr<host::Host>> {
      auto h = std::make_unique<testing::FakeHost>();
      host_ = h.get();
      return std::unique_ptr<host::Host>(std::move(h));
    });
    b.plugin(shell::opener_facility());
    b.plugin(shell::process_facility());
    b.args({"/opt/bm/brellowmint", "--flag", "x y"});
    // Records each relaunch request instead of starting a process. When relaunch_error_ is set, it
    // fails with that text after recording.
    b.relauncher([this](const std::vector<std::string>& args) -> Status {
      relaunched_.push_back(args);
      if (relaunch_error_) return fail(*relaunch_error_);
      return {};
    });
    install(b);
    auto ctx = context::build_app_context(nullptr);
    ASSERT_TRUE(ctx.ok());
    // The app context built here, with nullptr, is moved into the application.
    auto built = b.build(std::move(*ctx));
    ASSERT_TRUE(built.ok()) << built.message();
    app_ = *built;
    // main_ is the fake window behind "main", the one label the access rules grant.
    main_ = open("main");
  }

  // Returns the host's most recently added FakeWindow, on the basis that create_window adds
  // exactly one.
  std::shared_ptr<testing::FakeWindow> open(const std::string& label, bool resizable = true) {
    host::WindowSpec spec;
    spec.label = label;
    spec.resizable = resizable;
    auto w = app_.create_window(std::move(spec));
    EXPECT_TRUE(w.ok());
    return host_->windows.back();
  }

  // Runs one call from the web view `from` through the program's dispatch, its
  // access rules included, and pumps the main thread until it is answered. The
  // rules grant the window `main`, so the call comes from a web view in it:
  // `from` names the web view, whose resource table the call uses.
  Answer call(const std::string& facility, const std::string& command, json payload = json::object(),
              const std::string& from = "main") {
    auto [answer, done] = send(facility, command, std::move(payload), from);
    // The 10-second deadline makes a command that never answers fail the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      // Runs the host once with an empty task and sleeps 1 ms between checks of done.
      host_->run([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(*done) << command << " got no answer";
    // On timeout this is the untouched default Answer: ok false, value null.
    return *answer;
  }

  // Dispatches one call on this thread, the main thread, without pumping it.
  std::pair<std::shared_ptr<Answer>, std::shared_ptr<std::atomic<bool>>> send(const std::string& facility,
                                                                              const std::string& command,
                                                                              json payload = json::object(),
                                                                              const std::string& from = "main") {
    // Both are shared with the reply callback, so the callback still has somewhere to write if it
    // runs after send returns.
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The calling page's origin is the service origin followed by "/", parsed into a Url shared
    // with the request.
    auto origin = url::Url::parse(std::string(context::service_origin()) + "/");
    EXPECT_TRUE(origin.ok());
    // The command key is built as "plugin:facility|command". 1 and 2 are the success and error
    // callback ids, and the app's invoke key goes last.
    BridgeRequest request{"plugin:" + facility + "|" + command,
                          1,
                          2,
                          std::make_shared<const url::Url>(*origin),
                          std::move(payload),
                          {},
                          app_.invoke_key()};
    // The web view is `from` but its window is always main, so the access rules see main while
    // resources come from the web view's own table.
    dispatch_call(dispatch_env(app_), WebviewRef{from, "main", app_.get_window(from)}, std::move(request),
                  [answer, done](BridgeReply r, const std::string&, CallbackId, CallbackId) {
                    answer->ok = r.kind != BridgeReply::Kind::Failure;
                    // json::parse throws on text that is not valid JSON, so only replies whose
                    // text is JSON can go through this callback.
                    answer->value = json::parse(r.text);
                    *done = true;
                  });
    return {answer, done};
  }

  json ok(const std::string& facility, const std::string& command, json payload = json::object()) {
    auto a = call(facility, command, std::move(payload));
    EXPECT_TRUE(a.ok) << command << ": " << a.value.dump();
    return a.value;
  }
  // A JSON string is returned as its plain text, anything else as its dump, so tests compare
  // messages directly.
  std::string refused(const std::string& facility, const std::string& command, json payload = json::object(),
                      const std::string& from = "main") {
    auto a = call(facility, command, std::move(payload), from);
    EXPECT_FALSE(a.ok) << command << ": " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  // Not owning: it points into the host that app_ holds.
  testing::FakeHost* host_ = nullptr;
  framework::ApplicationHandle app_;
  std::shared_ptr<testing::FakeWindow> main_;
  // One entry per relaunch request, holding the arguments that were passed.
  std::vector<std::vector<std::string>> relaunched_;
  std::optional<std::string> relaunch_error_;
};

// Each error names the argument and the command. 2147483648 is one past the i32 maximum, so it is
// an invalid value, not an invalid type. 70000 likewise exceeds the u16 maximum of 65535. An array
// payload is a sequence where a map is expected.
TEST_F(Commands, ArgumentErrorsTakeTheInvalidArgsForm) {
  EXPECT_EQ(refused("process", "exit"),
            "invalid args `code` for command `exit`: command exit missing required key code");
  EXPECT_EQ(refused("process", "exit", {{"code", nullptr}}),
            "invalid args `code` for command `exit`: invalid type: null, expected i32");
  EXPECT_EQ(refused("process", "exit", {{"code", "3"}}),
            "invalid args `code` for command `exit`: invalid type: string \"3\", expected i32");
  EXPECT_EQ(refused("process", "exit", {{"code", 2147483648}}),
            "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(refused("path", "resolve_directory", {{"directory", 70000}}),
            "invalid args `directory` for command `resolve_directory`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(refused("path", "basename", json::array({1})),
            "invalid args `path` for command `basename`: invalid type: sequence, expected a map");
  EXPECT_EQ(refused("window", "title", {{"label", 5}}),
            "invalid args `label` for command `title`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(refused("image", "new", {{"rgba", {1, 300}}, {"width", 1}, {"height", 1}}),
            "invalid args `rgba` for command `new`: invalid value: integer `300`, expected u8");
}

// Three refusals at three stages. hide is granted to no one. activity_name is granted but served
// by no handler. The tray facility does not exist.
TEST_F(Commands, OnlyGrantedAndServedCommandsReachAHandler) {
  EXPECT_EQ(refused("window", "hide"), "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(refused("window", "activity_name"), "Command activity_name not found");
  EXPECT_EQ(refused("tray", "new"), "plugin tray not found");
}

TEST_F(Commands, ImagesLiveInTheCallingWebviewsTable) {
  // Two RGBA pixels take eight bytes; the returned resource id is an unsigned number.
  json rid = ok("image", "new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("image", "size", {{"rid", rid}}), json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("image", "rgba", {{"rid", rid}}), json({1, 2, 3, 4, 5, 6, 7, 8}));

  // Another web view has a table of its own.
  open("other");
  const std::string invalid = "The resource id " + rid.dump() + " is invalid.";
  // The same id is unknown to the web view "other", because each web view has its own resource
  // table.
  EXPECT_EQ(refused("image", "size", {{"rid", rid}}, "other"), invalid);

  // A short buffer is refused rather than read past its end later.
  EXPECT_NE(refused("image", "new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}).find("needs 4"),
            std::string::npos);
  // Both decoding entry points are refused with the same kImageDecodingMissing text, whatever
  // their arguments.
  EXPECT_EQ(refused("image", "from_bytes", json::array()), std::string(kImageDecodingMissing));
  EXPECT_EQ(refused("image", "from_path"), std::string(kImageDecodingMissing));

  // Closing removes the resource, so a later read or a second close names the id as invalid.
  EXPECT_EQ(ok("resources", "close", {{"rid", rid}}), json());
  EXPECT_EQ(refused("image", "rgba", {{"rid", rid}}), invalid);
  EXPECT_EQ(refused("resources", "close", {{"rid", rid}}), invalid);
}

TEST_F(Commands, ResourcesGoWithTheirWebview) {
  // The shared int lets a weak_ptr reveal when the table has destroyed the resource.
  struct Probe : Resource {
    std::shared_ptr<int> alive = std::make_shared<int>(1);
  };
  auto probe = std::make_shared<Probe>();
  std::weak_ptr<int> alive = probe->alive;
  auto table = resource_table(app_, "main");
  ResourceId rid = table->add(std::move(probe));
  EXPECT_TRUE(table->get<Probe>(rid).ok());
  EXPECT_FALSE(table->get<Image>(rid).ok());  // another kind under that id is no match
  // Dropping the test's own reference leaves the window's close as the only thing that can free
  // the probe.
  table.reset();
  // Calling on_closed stands for the window closing. Its resources are freed, and the table for
  // main is empty afterwards.
  main_->spec.on_closed();
  EXPECT_TRUE(alive.expired());
  EXPECT_EQ(resource_table(app_, "main")->size(), 0u);
}

TEST_F(Commands, ResolveDirectoryMapsCodesToTheHostsFolders) {
  using F = host::UserFolder;
  host_->folders = {{F::Music, "/h/Music"},         {F::RoamingData, "/h/.config"},
                    {F::Documents, "/h/Documents"}, {F::Downloads, "/h/Downloads"},
                    {F::Pictures, "/h/Pictures"},   {F::Public, "/h/Public"},
                    {F::Videos, "/h/Videos"},       {F::Temp, "/tmp"},
                    {F::Desktop, "/h/Desktop"},     {F::Home, "/h"},
                    {F::Templates, "/h/Templates"}};
  // Codes 2 and 5 give /tmp/fake-data, which is not in the folders set above. Codes 3 and 4 both
  // give the roaming folder. Codes 13 to 17 append the application folder name, and 17 also
  // appends logs.
  const std::map<int, std::string> want = {{1, "/h/Music"},
                                           {2, "/tmp/fake-data"},
                                           {3, "/h/.config"},
                                           {4, "/h/.config"},
                                           {5, "/tmp/fake-data"},
                                           {6, "/h/Documents"},
                                           {7, "/h/Downloads"},
                                           {8, "/h/Pictures"},
                                           {9, "/h/Public"},
                                           {10, "/h/Videos"},
                                           {12, "/tmp"},
                                           {13, joined("/h/.config", "app.brellowmint.desktop")},
                                           {14, joined("/h/.config", "app.brellowmint.desktop")},
                                           {15, joined("/tmp/fake-data", "app.brellowmint.desktop")},
                                           {16, joined("/tmp/fake-data", "app.brellowmint.desktop")},
                                           {17, joined("/tmp/fake-data", "app.brellowmint.desktop", "logs")},
                                           {18, "/h/Desktop"},
                                           {21, "/h"},
                                           {23, "/h/Templates"}};
  for (const auto& [code, path] : want) EXPECT_EQ(ok("path", "resolve_directory", {{"directory", code}}), path) << code;
  // 0, 19, 20, 22, 24 and 65535 map to no folder and are refused with "unknown path".
  for (int code : {0, 19, 20, 22, 24, 65535})
    EXPECT_EQ(refused("path", "resolve_directory", {{"directory", code}}), "unknown path") << code;

  // The joined part is not normalised: "a/../b" stays as given, under Downloads.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 7}, {"path", "a/../b"}}), joined("/h/Downloads", "a/../b"));
  // A name beyond ASCII stays as it is (the standard library's narrow path
  // conversions would read it byte by byte on Windows).
  EXPECT_EQ(
      ok("path", "resolve_directory", {{"directory", 7}, {"path", "R\u00e9sum\u00e9"}}),
      joined("/h/Downloads") + static_cast<char>(std::filesystem::path::preferred_separator) + "R\u00e9sum\u00e9");
  // Nothing joined onto the resource folder climbs out of it.
  const std::string exe_dir = std::filesystem::path(*process::executable_path()).parent_path().string();
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 11}}), exe_dir);
  // Under code 11 a joined path is kept inside the executable's folder. The leading "/" becomes
  // _root_, "." is dropped and ".." becomes _up_, so "/etc/./../passwd" ends as
  // _root_/etc/_up_/passwd.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 11}, {"path", "/etc/./../passwd"}}),
            exe_dir + native("/_root_/etc/_up_/passwd"));
  // With Music removed from the host's folders, code 1 becomes unknown, so the answer follows the
  // host and nothing is cached.
  host_->folders.erase(F::Music);
  EXPECT_EQ(refused("path", "resolve_directory", {{"directory", 1}}), "unknown path");
}

TEST_F(Commands, PathArithmetic) {
  struct Case {
    const char* command;
    json payload;
    json want;
  };
  // normalize turns "" into ".". join skips empty parts. resolve restarts at the last absolute
  // part, so {"/x","y","/z","w"} gives /z/w. extname returns the last extension without its dot,
  // and basename drops ext when it matches.
  const Case cases[] = {
      {"normalize", {{"path", "/a/./b/../c/"}}, native("/a/c")},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"a", "b/", "../c"}}}, native("a/c")},
      {"join", {{"paths", {"/a", "", "b"}}}, native("/a/b")},
      // Absolute in the system's sense: on Windows with the current drive.
      {"resolve", {{"paths", {"/x", "y", "/z", "w"}}}, std::filesystem::absolute(native("/z/w")).string()},
      {"dirname", {{"path", "/a/b/c.txt"}}, native("/a/b")},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"is_absolute", {{"path", native("/a")}}, std::filesystem::path::preferred_separator == '/'},  // no drive
      {"is_absolute", {{"path", std::filesystem::absolute("a").string()}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ok("path", c.command, c.payload), c.want) << c.command << " " << c.payload;

  // Names beyond ASCII come back as they went in: the page's text is UTF-8,
  // whatever the system's own path form. (Written out, since the standard
  // library's narrow path conversions are what is under test.)
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  // Each case pairs a command with non-ASCII input and the exact UTF-8 text expected back.
  const Case text_cases[] = {
      {"join", {{"paths", {"donn\u00e9es", "R\u00e9sum\u00e9.pdf"}}}, "donn\u00e9es" + sep + "R\u00e9sum\u00e9.pdf"},
      {"normalize", {{"path", "\u65e5\u672c/./\U0001F600/"}}, "\u65e5\u672c" + sep + "\U0001F600"},
      {"dirname", {{"path", "donn\u00e9es/x"}}, "donn\u00e9es"},
      {"basename", {{"path", "a/R\u00e9sum\u00e9.pdf"}}, "R\u00e9sum\u00e9.pdf"},
      {"extname", {{"path", "a/b.donn\u00e9es"}}, "donn\u00e9es"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(ok("path", c.command, c.payload), c.want) << c.command << " " << c.payload;
  // "/" has no parent and "/a/b" has no extension, so both are refused rather than answered with
  // an empty string.
  EXPECT_EQ(refused("path", "dirname", {{"path", "/"}}), "Couldn't get the parent directory");
  EXPECT_EQ(refused("path", "extname", {{"path", "/a/b"}}), "Couldn't get the extension of the file");
}

TEST_F(Commands, WindowCommandsFindTheirTarget) {
  // Titles are set on the fake windows' specs, which the title command reads back.
  main_->spec.title = "Main";
  auto other = open("other");
  other->spec.title = "Other";
  EXPECT_EQ(ok("window", "title"), "Main");
  // An empty, null or missing label all target the calling window, main.
  EXPECT_EQ(ok("window", "title", {{"label", ""}}), "Main");
  EXPECT_EQ(ok("window", "title", {{"label", nullptr}}), "Main");
  EXPECT_EQ(ok("window", "title", {{"label", "other"}}), "Other");
  // An unknown label is refused, with wording that differs between window and webview commands.
  EXPECT_EQ(refused("window", "title", {{"label", "nope"}}), "window not found");
  EXPECT_EQ(refused("webview", "webview_size", {{"label", "nope"}}), "webview not found");
  EXPECT_EQ(ok("window", "get_all_windows"), json({"main", "other"}));
  EXPECT_EQ(ok("webview", "get_all_webviews"),
            json({{{"label", "main"}, {"window_label", "main"}}, {{"label", "other"}, {"window_label", "other"}}}));

  // Sizes and positions come back exactly as the fake stores them, with no scaling applied.
  main_->geometry_value.inner_size = {2880, 1800};
  main_->geometry_value.webview_position = {0, 24};
  EXPECT_EQ(ok("window", "inner_size"), json({{"width", 2880}, {"height", 1800}}));
  EXPECT_EQ(ok("webview", "webview_position"), json({{"x", 0}, {"y", 24}}));
  main_->states[host::WindowState::Focused] = true;
  EXPECT_EQ(ok("window", "is_focused"), true);
  EXPECT_EQ(ok("window", "is_visible"), false);

  // The second monitor has no name, sits at x 100 with width 200, and has scale 2.
  host_->monitor_list = {{"left", {100, 100}, {0, 0}, {0, 0}, {100, 90}, 1},
                         {std::nullopt, {200, 100}, {100, 0}, {100, 0}, {200, 100}, 2}};
  // x = 150.5 falls inside the second monitor's span of 100 to 300; its missing name becomes null.
  EXPECT_EQ(ok("window", "monitor_from_point", {{"x", 150.5}, {"y", 10}}),
            json({{"name", nullptr},
                  {"size", {{"width", 200}, {"height", 100}}},
                  {"position", {{"x", 100}, {"y", 0}}},
                  {"workArea", {{"position", {{"x", 100}, {"y", 0}}}, {"size", {{"width", 200}, {"height", 100}}}}},
                  {"scaleFactor", 2.0}}));
  // A point on no monitor yields null, not a refusal.
  EXPECT_EQ(ok("window", "monitor_from_point", {{"x", 400}, {"y", 10}}), json());
  EXPECT_EQ(ok("window", "available_monitors").size(), 2u);
  EXPECT_EQ(refused("window", "monitor_from_point", {{"x", 1}}),
            "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y");
}

TEST_F(Commands, WindowQuestionsAreAnsweredOnTheMainThreadAsTheyArrive) {
  // The main thread owns the windows and is where a page's call arrives: a
  // question is answered there and then, never queued behind the worker pool.
  main_->geometry_value.inner_size = {800, 600};
  // These answers are the fake host's defaults apart from the 800x600 inner size set above.
  const std::pair<const char*, json> questions[] = {
      {"window|inner_size", json({{"width", 800}, {"height", 600}})},
      {"window|title", ""},
      {"window|is_focused", false},
      {"window|available_monitors", json::array()},
      {"webview|webview_size", json({{"width", 0}, {"height", 0}})},
  };
  for (const auto& [key, expected] : questions) {
    const std::string k = key;
    const auto bar = k.find('|');
    // send dispatches without pumping, so done must already be true on return for each question.
    auto [answer, done] = send(k.substr(0, bar), k.substr(bar + 1));
    ASSERT_TRUE(*done) << key << " was not answered at once";
    EXPECT_TRUE(answer->ok) << key << ": " << answer->value.dump();
    EXPECT_EQ(answer->value, expected) << key;
  }
}

TEST_F(Commands, MaximizeTogglesFollowTheirRules) {
  auto fixed = open("fixed", /*resizable=*/false);
  // internal_toggle_maximize does nothing to a window that is not resizable.
  EXPECT_EQ(ok("window", "internal_toggle_maximize", {{"label", "fixed"}}), json());
  EXPECT_FALSE(fixed->maximized);
  EXPECT_EQ(fixed->maximize_changes, 0);
  ok("window", "toggle_maximize", {{"label", "fixed"}});
  EXPECT_TRUE(fixed->maximized);  // toggle_maximize looks at neither switch

  // main is resizable, but until Maximizable is set the internal toggle leaves it unmaximised.
  ok("window", "internal_toggle_maximize");  // resizable, not maximisable
  EXPECT_FALSE(main_->maximized);
  main_->states[host::WindowState::Maximizable] = true;
  ok("window", "internal_toggle_maximize");
  EXPECT_TRUE(main_->maximized);
  ok("window", "internal_toggle_maximize");
  EXPECT_FALSE(main_->maximized);
  // Only the two toggles made with Maximizable set count as changes.
  EXPECT_EQ(main_->maximize_changes, 2);
}

TEST_F(Commands, MenusBuildShowAndReportActivations) {
  // A new item answers with [resource id, item id]; the handler channel 77 will receive its
  // activations.
  json check = ok("menu", "new",
                  {{"kind", "Check"},
                   {"options", {{"id", "dark"}, {"text", "Dark"}, {"checked", true}}},
                   {"handler", "__CHANNEL__:77"}});
  ASSERT_EQ(check.size(), 2u);
  EXPECT_EQ(check[1], "dark");
  json menu = ok("menu", "new",
                 {{"kind", "Menu"},
                  {"options",
                   {{"items", json::array({{{"text", "File"}, {"items", json::array({{{"item", "Quit"}}})}},
                                           json::array({check[0], "Check"})})}}}});
  const json rid = menu[0];
  json items = ok("menu", "items", {{"rid", rid}, {"kind", "Menu"}});
  ASSERT_EQ(items.size(), 2u);
  // Each entry is [rid, id, kind]; the first is a submenu.
  EXPECT_EQ(items[0][2], "Submenu");
  EXPECT_EQ(items[1], json({check[0], "dark", "Check"}));
  EXPECT_EQ(ok("menu", "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "dark"}}), items[1]);
  EXPECT_EQ(ok("menu", "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "none"}}), json());
  // The check item's id given with kind "Menu" is treated as an invalid resource, because the kind
  // must match.
  EXPECT_EQ(refused("menu", "text", {{"rid", check[0]}, {"kind", "Menu"}}),
            "The resource id " + check[0].dump() + " is invalid.");

  EXPECT_EQ(ok("menu", "set_as_window_menu", {{"rid", rid}}), json());
  // The first call returns null. The second returns the menu it replaces, which is the same [rid,
  // id].
  EXPECT_EQ(ok("menu", "set_as_window_menu", {{"rid", rid}}), json({rid, menu[1]}));  // the previous one
  // Running the host lets the menu change reach the fake window before it is inspected.
  host_->run([] {});
  ASSERT_TRUE(main_->menu.has_value());
  ASSERT_EQ(main_->menu->size(), 2u);
  // The item's text reaches the host as "_Quit".
  EXPECT_EQ((*main_->menu)[0].children.at(0).text, "_Quit");
  const auto& shown = (*main_->menu)[1];
  EXPECT_EQ(shown.kind, host::MenuEntry::Kind::Check);
  EXPECT_TRUE(shown.checked);

  // Choosing the item flips it and sends its id on the handler channel.
  main_->scripts.clear();
  // Activating the shown entry turns the item off and sends one script on channel 77 that carries
  // the id "dark".
  shown.on_activate();
  EXPECT_EQ(ok("menu", "is_checked", {{"rid", check[0]}}), false);
  ASSERT_EQ(main_->scripts.size(), 1u);
  EXPECT_NE(main_->scripts[0].find("77"), std::string::npos);
  EXPECT_NE(main_->scripts[0].find("dark"), std::string::npos);

  ok("menu", "set_text", {{"rid", check[0]}, {"kind", "Check"}, {"text", "Night"}});
  // The new text reaches the shown menu only after the host has run.
  host_->run([] {});
  EXPECT_EQ((*main_->menu)[1].text, "Night");
  // remove_at answers with the entry it removed. A position past the end, such as 5, answers null
  // and removes nothing.
  EXPECT_EQ(ok("menu", "remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 0}}), items[0]);
  EXPECT_EQ(ok("menu", "remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 5}}), json());

  ok("menu", "popup", {{"rid", rid}, {"kind", "Menu"}, {"at", {{"x", 10}, {"y", 20}}}});
  ASSERT_EQ(main_->popups.size(), 1u);
  // popups records each pop-up shown, and popup_at the requested position.
  EXPECT_EQ(main_->popup_at->x, 10);
  // A pop-up shows a menu or a submenu, of the kind "kind" names; anything else
  // is refused before the host is asked.
  const json submenu = items[0][0];
  ok("menu", "popup", {{"rid", submenu}, {"kind", "Submenu"}});
  EXPECT_EQ(main_->popups.size(), 2u);
  // A mismatch between the id and the named kind, or a missing kind, is refused before the host is
  // asked, so popups stays at two.
  const std::pair<json, std::string> not_shown[] = {
      {{{"rid", check[0]}, {"kind", "Check"}}, "The resource id " + check[0].dump() + " is invalid."},
      {{{"rid", rid}, {"kind", "Submenu"}}, "The resource id " + rid.dump() + " is invalid."},
      {{{"rid", submenu}, {"kind", "Menu"}}, "The resource id " + submenu.dump() + " is invalid."},
      {{{"rid", rid}}, "invalid args `kind` for command `popup`: command popup missing required key kind"},
  };
  for (const auto& [args, text] : not_shown) EXPECT_EQ(refused("menu", "popup", args), text) << args;
  EXPECT_EQ(main_->popups.size(), 2u);
  // "Tray" is not an accepted kind, so the payload is refused in the invalid-args form.
  EXPECT_TRUE(refused("menu", "new", {{"kind", "Tray"}}).starts_with("invalid args `kind` for command `new`: "));
}

TEST_F(Commands, OpenUrlIsRefusedForEveryUrl) {
  // Every URL is refused, and when "with" is given the program name is added to the message; a
  // missing url is an argument error instead.
  EXPECT_EQ(refused("opener", "open_url", {{"url", "https://brellowmint.com/"}}),
            "Not allowed to open url https://brellowmint.com/");
  EXPECT_EQ(refused("opener", "open_url", {{"url", "file:///etc/passwd"}, {"with", "firefox"}}),
            "Not allowed to open url file:///etc/passwd with firefox");
  EXPECT_EQ(refused("opener", "open_url"),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST_F(Commands, RestartRelaunchesWithTheRecordedArguments) {
  // The restart command only requests a restart; the relaunch happens when the event loop runs.
  ok("process", "restart");
  auto code = framework::run_event_loop(app_);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(relaunched_.size(), 1u);
  // The relauncher receives the argument list given to the builder, unchanged, including "x y" as
  // a single argument.
  EXPECT_EQ(relaunched_[0], (std::vector<std::string>{"/opt/bm/brellowmint", "--flag", "x y"}));
}

TEST_F(Commands, AFailedRelaunchIsLoggedAndTheProcessStillEndsWithZero) {
  // The capturing sink collects the log records written while it exists.
  log::CapturingSink sink;
  relaunch_error_ = "no such file";
  app_.restart();
  auto code = framework::run_event_loop(app_);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  auto records = sink.records();
  // The failed relaunch produces exactly one Error record with this target and message, and the
  // loop still returns 0.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "kelvo::process");
  EXPECT_EQ(records[0].message, "failed to restart app: no such file");
}

TEST_F(Commands, ExitEndsTheLoopWithTheCode) {
  // exit answers null at once; the loop then ends with code 3 and no relaunch.
  EXPECT_EQ(ok("process", "exit", {{"code", 3}}), json());
  auto code = framework::run_event_loop(app_);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
  EXPECT_TRUE(relaunched_.empty());
}

}  // namespace
}  // namespace bm::bridge
