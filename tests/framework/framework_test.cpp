// The framework core: facility order and set-up, managed state, the event
// loop's first event and exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include "tests/support/fake_host.hpp"
#include "framework/app.hpp"
#include "framework/fixed_runtime.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"

namespace bm {
namespace {

// Builds a facility whose set-up hook pushes its own name onto `log` and, when `settings_seen` is
// given, copies in the settings it was handed, so a test can read both the set-up order and each
// facility's settings.
framework::Facility facility(std::string name, std::vector<std::string>* log, nlohmann::json* settings_seen = nullptr) {
  framework::Facility f;
  f.name = name;
  f.setup = [name, log, settings_seen](framework::ApplicationHandle&, const nlohmann::json& settings) -> Status {
    log->push_back(name);
    if (settings_seen) *settings_seen = settings;
    return {};
  };
  return f;
}

// Only "deep-link" has an entry in the plugin settings, so any other facility's set-up gets null
// settings; the default window icon is the one the window test checks for a width of 32.
context::AppContext small_context() {
  context::AppContext ctx;
  ctx.config.identifier = "app.test";
  ctx.config.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"brellowmint"}}}}};
  ctx.default_window_icon = context::default_window_icon();
  return ctx;
}

// `out` is written only when the host factory runs inside `build`, so it stays null until the
// build has been made.
framework::AppBuilder fake_builder(testing::FakeHost** out = nullptr) {
  framework::AppBuilder b("key");
  b.host_factory([out]() -> Result<std::unique_ptr<host::Host>> {
    auto h = std::make_unique<testing::FakeHost>();
    if (out) *out = h.get();
    return std::unique_ptr<host::Host>(std::move(h));
  });
  return b;
}

// A facility that writes down the exit event it receives.
framework::Facility exit_recorder(std::vector<std::string>& events) {
  framework::Facility f;
  f.name = "single-instance";
  // Only exit events are kept, with their code, which lets the tests check where the exit falls
  // among their other entries.
  f.on_event = [&events](framework::ApplicationHandle&, const framework::RunEvent& e) {
    if (e.kind == framework::RunEventKind::Exit) events.push_back("exit " + std::to_string(e.exit_code));
  };
  return f;
}

// Adding "a" again drops its earlier place and appends it, giving b, c, a; no set-up runs here, so
// `log` stays unused.
TEST(FacilityList, KeepsOrderAndMovesAReRegistrationToTheEnd) {
  std::vector<std::string> log;
  framework::FacilityList list;
  for (const char* n : {"a", "b", "c"}) list.add(facility(n, &log));
  list.add(facility("a", &log));
  std::vector<std::string> names;
  for (const auto& f : list.items()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
}

// Core facilities are set up first in their own order (path, app), then the plugins; the stored
// list keeps the plugins ahead of the core ones, and "single-instance", which has no settings
// entry, sees null in place of "unset".
TEST(AppBuilder, SetsUpCoreFacilitiesFirstThenTheListOnceEachWithItsSettings) {
  std::vector<std::string> log;
  nlohmann::json deep_link_settings, other_settings = "unset";
  auto b = fake_builder();
  b.plugin(facility("single-instance", &log, &other_settings));
  b.plugin(facility("deep-link", &log, &deep_link_settings));
  b.core_facility(facility("path", &log));
  b.core_facility(facility("app", &log));
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok()) << app.message();
  EXPECT_EQ(log, (std::vector<std::string>{"path", "app", "single-instance", "deep-link"}));
  EXPECT_TRUE(other_settings.is_null());
  EXPECT_EQ(deep_link_settings.dump(), R"({"desktop":{"schemes":["brellowmint"]}})");
  std::vector<std::string> names;
  for (const auto& f : app->facilities().items()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "path", "app"}));
}

// The build stops at the first failing set-up: the message carries both the facility's name and
// its error, and the empty log shows that "process", added after it, never ran.
TEST(AppBuilder, AFailingSetUpStopsTheBuildAndNamesTheFacility) {
  std::vector<std::string> log;
  auto b = fake_builder();
  auto bad = facility("updater", &log);
  bad.setup = [](framework::ApplicationHandle&, const nlohmann::json&) -> Status { return fail("no endpoint"); };
  b.plugin(std::move(bad));
  b.plugin(facility("process", &log));
  auto app = b.build(small_context());
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.message().find("updater"), std::string::npos);
  EXPECT_NE(app.message().find("no endpoint"), std::string::npos);
  EXPECT_TRUE(log.empty());
}

// The factory's own failure text is the build's whole message, with no prefix.
TEST(AppBuilder, AHostThatCannotStartFailsTheBuild) {
  framework::AppBuilder b("key");
  b.host_factory([]() -> Result<std::unique_ptr<host::Host>> { return fail("cannot open display"); });
  auto app = b.build(small_context());
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.message(), "cannot open display");
}

// Each case starts with the loader's variable unset; the run's own value
// comes back at the end.
class BrowserFolderVariable : public ::testing::Test {
 protected:
  // Saves the run's value before clearing it so that TearDown can put it back.
  void SetUp() override {
    saved_ = os::env_text(framework::kBrowserFolderVariable);
    unset();
  }
  void TearDown() override {
    unset();
    // The variable was just cleared, so this set call writes the saved value again.
    if (saved_) (void)os::set_env_unless_present(framework::kBrowserFolderVariable, *saved_);
  }
  static void unset() {
#ifdef _WIN32
    // A null value removes the variable on Windows, matching unsetenv elsewhere.
    SetEnvironmentVariableA(framework::kBrowserFolderVariable, nullptr);
#else
    ::unsetenv(framework::kBrowserFolderVariable);
#endif
  }

 private:
  std::optional<std::string> saved_;
};

// The host factory reads the variable at the moment it runs, so `seen` holds the value the loader
// would find when the host starts.
TEST_F(BrowserFolderVariable, TheFixedRuntimeModePointsTheLoaderBesideTheExecutableBeforeTheHostStarts) {
  using Mode = context::WebviewInstallMode;
  const auto exe = process::executable_path();
  ASSERT_TRUE(exe.ok()) << exe.message();
  const std::string beside = os::path_text(os::path_from_text(*exe).parent_path() / "webview runtime");
  struct Case {
    const char* name;
    Mode mode;
    std::optional<std::string> path, users_value, seen_by_host;
  };
  // A relative runtime path under FixedRuntime is set to that folder beside the executable; a
  // value the user already set, even an empty one, is kept; no path, or the bootstrapper mode,
  // leaves the variable unset.
  const Case cases[] = {
      {"fixed runtime", Mode::FixedRuntime, "webview runtime", std::nullopt, beside},
      {"the user's own folder", Mode::FixedRuntime, "webview runtime", "D:/own runtime", "D:/own runtime"},
      {"the user's empty value", Mode::FixedRuntime, "webview runtime", "", ""},
      {"fixed runtime without a path", Mode::FixedRuntime, std::nullopt, std::nullopt, std::nullopt},
      {"the built-in bootstrapper", Mode::DownloadBootstrapper, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unset();
    if (c.users_value) {
      ASSERT_TRUE(*os::set_env_unless_present(framework::kBrowserFolderVariable, *c.users_value));
    }
    // This marker differs from nullopt, so a factory that never ran cannot pass for the "left
    // unset" cases.
    std::optional<std::string> seen = "host never made";
    framework::AppBuilder b("key");
    b.host_factory([&seen]() -> Result<std::unique_ptr<host::Host>> {
      seen = os::env_text(framework::kBrowserFolderVariable);
      return std::unique_ptr<host::Host>(std::make_unique<testing::FakeHost>());
    });
    auto ctx = small_context();
    ctx.config.webview_install_mode = c.mode;
    ctx.config.webview_fixed_runtime_path = c.path;
    ASSERT_TRUE(b.build(std::move(ctx)).ok());
    EXPECT_EQ(seen, c.seen_by_host);
  }
}

// An executable path that failed, or one with no folder part, gives no folder;
// "/opt/bm/brellowmint" gives its parent "/opt/bm" joined with "runtime", that is
// "/opt/bm/runtime".
TEST(FixedRuntimeFolder, NoneWhenTheExecutablesFolderIsNotKnown) {
  context::ProgramConfig config;
  config.webview_install_mode = context::WebviewInstallMode::FixedRuntime;
  config.webview_fixed_runtime_path = "runtime";
  EXPECT_EQ(framework::fixed_runtime_folder(config, fail("No such file or directory")), std::nullopt);
  EXPECT_EQ(framework::fixed_runtime_folder(config, std::string("brellowmint")), std::nullopt);
  EXPECT_EQ(framework::fixed_runtime_folder(config, std::string("/opt/bm/brellowmint"))->generic_string(),
            "/opt/bm/runtime");
}

struct Counter {
  int n = 0;
};

// The managed hook stores Counter{7}; a second value of the same type is refused; the build also
// manages an EnvironmentRecord holding the two arguments given, while a type never managed gives
// null.
TEST(Application, ManagedStateByTypeAndTheEnvironmentRecord) {
  auto b = fake_builder();
  b.args({"/usr/bin/brellowmint", "brellowmint://x"});
  b.managed([](framework::StateStore& s) { s.manage(std::make_shared<Counter>(Counter{7})); });
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->try_state<Counter>()->n, 7);
  EXPECT_FALSE(app->manage(std::make_shared<Counter>()));  // one value per type
  EXPECT_EQ(app->try_state<framework::EnvironmentRecord>()->args.size(), 2u);
  EXPECT_EQ(app->try_state<std::string>(), nullptr);
}

// Set-up runs inside run_event_loop: another thread queues exit(3) with run_on_main_thread, the
// exit event reaches the recording facility after the "setup" entry, and the loop returns 3.
TEST(Application, RunsTheHookFirstThenExitsWithItsCodeAfterTheExitEvent) {
  testing::FakeHost* host = nullptr;
  auto b = fake_builder(&host);
  std::vector<std::string> events;
  b.plugin(exit_recorder(events));
  b.setup([&](framework::ApplicationHandle& a) -> Status {
    events.push_back("setup");
    std::thread([a] { a.run_on_main_thread([a] { a.exit(3); }); }).join();
    return {};
  });
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  auto code = framework::run_event_loop(*app);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(events, (std::vector<std::string>{"setup", "exit 3"}));
}

// The clean-up: after the exit event, facility by facility in their order,
// before the relaunch, and only once however many roads reach it.
TEST(Application, CleansUpOnceInFacilityOrderAfterTheExitEventAndBeforeTheRelaunch) {
  // The relauncher is replaced so nothing is launched; it only records its place among the events.
  auto b = fake_builder();
  std::vector<std::string> events;
  b.plugin(exit_recorder(events));
  for (const char* name : {"first", "second"}) {
    framework::Facility f;
    f.name = name;
    f.before_exit = [&events, name](framework::ApplicationHandle&) { events.push_back(std::string("clean ") + name); };
    b.plugin(std::move(f));
  }
  b.relauncher([&events](const std::vector<std::string>&) -> Status {
    events.push_back("relaunch");
    return {};
  });
  b.setup([](framework::ApplicationHandle& a) -> Status {
    // A restart raises an exit event with code 2147483647, then clean-up in facility order, then
    // the relaunch.
    a.restart();
    return {};
  });
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  ASSERT_TRUE(framework::run_event_loop(*app).ok());
  // A second clean-up call after the loop adds no entries, since clean-up runs only once.
  app->cleanup_before_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"exit 2147483647", "clean first", "clean second", "relaunch"}));

  // A road that ends the process itself (an installer launch on a worker) cleans
  // up first; the loop's end then finds it done, and a concurrent caller waits.
  auto b2 = fake_builder();
  std::atomic<int> runs{0};
  framework::Facility slow;
  slow.name = "slow";
  // The 50 ms sleep keeps the worker's clean-up running while the set-up thread makes its own
  // call.
  slow.before_exit = [&runs](framework::ApplicationHandle&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++runs;
  };
  b2.plugin(std::move(slow));
  b2.setup([&runs](framework::ApplicationHandle& a) -> Status {
    std::thread worker([a] { a.cleanup_before_exit(); });
    // The 10 ms pause most likely lets the worker start first; if not, the worker is the one that
    // waits, and the count is 1 either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.cleanup_before_exit();
    EXPECT_EQ(runs, 1);  // waited for the worker's run rather than skipping it
    worker.join();
    a.exit(0);
    return {};
  });
  auto app2 = b2.build(small_context());
  ASSERT_TRUE(app2.ok());
  ASSERT_TRUE(framework::run_event_loop(*app2).ok());
  // The clean-up at the end of the loop found the work done and did not run it a second time.
  EXPECT_EQ(runs, 1);
}

// Set-up errors come out of run_event_loop, not out of build, wrapped in two prefixes around the
// hook's own text.
TEST(Application, ASetUpErrorIsCarriedOutOfTheLoop) {
  auto b = fake_builder();
  b.setup([](framework::ApplicationHandle&) -> Status { return fail("window failed"); });
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  auto code = framework::run_event_loop(*app);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.message(), "Failed to setup app: error encountered during setup hook: window failed");
}

// The core facility's script is added to every window spec as a DocumentScript flagged true, and
// the default icon is filled in when the spec has none.
TEST(Application, WindowsCarryTheDefaultIconAndFacilityScriptsAndLeaveTheRegistryWhenClosed) {
  testing::FakeHost* host = nullptr;
  auto b = fake_builder(&host);
  framework::Facility f;
  f.name = "event";
  f.js_init_script = "window.__x = 1";
  b.core_facility(std::move(f));
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  host::WindowSpec spec;
  spec.label = "main";
  ASSERT_TRUE(app->create_window(spec).ok());
  EXPECT_FALSE(app->create_window(spec).ok());  // labels are unique
  // The fake host keeps the specs it was handed, so calling their on_closed acts as if the window
  // were closed.
  auto& made = *host->windows.at(0);
  ASSERT_TRUE(made.spec.icon.has_value());
  EXPECT_EQ(made.spec.icon->width, 32u);
  EXPECT_EQ(made.spec.init_scripts, (std::vector<host::DocumentScript>{{"window.__x = 1", true}}));
  EXPECT_NE(app->get_window("main"), nullptr);
  made.spec.on_closed();
  EXPECT_EQ(app->get_window("main"), nullptr);
}

// Closing one of two windows leaves one label; closing the last ends the loop with code 0, and its
// exit event is recorded after "one left".
TEST(Application, EndsWithItsLastWindow) {
  testing::FakeHost* host = nullptr;
  auto b = fake_builder(&host);
  std::vector<std::string> events;
  b.plugin(exit_recorder(events));
  b.setup([&](framework::ApplicationHandle& a) -> Status {
    for (const char* label : {"main", "other"}) {
      host::WindowSpec spec;
      spec.label = label;
      if (!a.create_window(spec)) return fail("no window");
    }
    host->windows[0]->spec.on_closed();
    events.push_back(a.window_labels().size() == 1 ? "one left" : "wrong count");
    host->windows[1]->spec.on_closed();
    return {};
  });
  auto app = b.build(small_context());
  ASSERT_TRUE(app.ok());
  auto code = framework::run_event_loop(*app);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"one left", "exit 0"}));
}

// Leaving the scope destroys the pool, and all 100 queued tasks have run by then.
TEST(WorkerPool, RunsEveryTaskBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    framework::WorkerPool pool(4);
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

// Threads start as tasks need them: tasks that each wait for all the others
// run side by side up to the pool's size, however late the threads started.
TEST(WorkerPool, GrowsToItsSizeForTasksThatWaitForEachOther) {
  constexpr int kThreads = 4;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met{0};
  {
    framework::WorkerPool pool(kThreads);
    for (int i = 0; i < kThreads; ++i)
      pool.spawn([&] {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == kThreads; })) ++met;
      });
  }
  EXPECT_EQ(met.load(), kThreads);
}

// A task that holds the last handle to the application takes the application,
// and so the pool it runs on, down with it: no self-join, no hang.
TEST(WorkerPool, SurvivesATaskHoldingTheLastHandle) {
  // Records the thread that destroys the managed marker, so the test can see where the application
  // was torn down.
  struct Marker {
    std::promise<std::thread::id>* gone = nullptr;
    ~Marker() {
      if (gone) gone->set_value(std::this_thread::get_id());
    }
  };
  std::promise<std::thread::id> gone;
  auto destroyed_on = gone.get_future();
  std::promise<void> release;
  {
    auto app = fake_builder().build(small_context());
    ASSERT_TRUE(app.ok());
    auto marker = std::make_shared<Marker>();
    marker->gone = &gone;
    app->manage(std::move(marker));
    // The task takes a copy of the handle; once `app` goes out of scope, that copy is the last
    // one.
    app->workers().spawn([handle = *app, wait = release.get_future().share()] { wait.wait(); });
  }
  // Releasing the task drops the last handle, and the application, with its managed state and its
  // pool, is destroyed from the worker rather than from this thread, within 10 s.
  release.set_value();
  ASSERT_EQ(destroyed_on.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(destroyed_on.get(), std::this_thread::get_id());
}

// Waiting tasks (an update host that never answers) never hold the quick
// lane: with every waiting thread blocked and more waiting tasks queued, a
// quick task still runs at once; the waiting lane runs at most its size at a
// time and every queued task runs once the blocked ones let go.
TEST(WorkerPool, WaitingTasksNeverHoldTheQuickLane) {
  constexpr unsigned kWaitingThreads = 3;
  constexpr int kWaitingTasks = 8;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int running = 0, most = 0, finished = 0;
  std::promise<bool> quick_ran;
  {
    // Eight waiting tasks go onto a waiting lane of three threads; all of them block until
    // `released` is set.
    framework::WorkerPool pool(2, kWaitingThreads);
    for (int i = 0; i < kWaitingTasks; ++i)
      pool.spawn_waiting([&] {
        std::unique_lock lock(mu);
        most = std::max(most, ++running);
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        --running;
        ++finished;
      });
    {
      std::unique_lock lock(mu);
      // Waits until three waiting tasks are blocked at once, so the lane is full before the quick
      // tasks are queued.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == int(kWaitingThreads); }));
    }
    for (int i = 0; i < 4; ++i) pool.spawn([&] { std::this_thread::yield(); });
    // This quick task reports whether it ran on one of the pool's threads; it must run while every
    // waiting thread is still blocked.
    pool.spawn([&] { quick_ran.set_value(pool.on_worker_thread()); });
    auto ran = quick_ran.get_future();
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the quick lane was held";
    EXPECT_TRUE(ran.get());
    {
      std::lock_guard lock(mu);
      // No waiting task has finished before the release, so the quick task cannot have run on a
      // thread freed by one.
      EXPECT_EQ(finished, 0);
      released = true;
    }
    cv.notify_all();
  }
  // At most three waiting tasks were ever running at once, and all eight ran once the blocked ones
  // were released and the pool was destroyed.
  EXPECT_EQ(most, int(kWaitingThreads));
  EXPECT_EQ(finished, kWaitingTasks);
}

}  // namespace
}  // namespace bm
