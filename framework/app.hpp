// The application framework: builder, facility list, managed state, windows
// and the main-thread event loop, on top of a host.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "framework/state.hpp"
#include "framework/worker_pool.hpp"
#include "platform/host/host.hpp"
#include "platform/result.hpp"

namespace bm::bridge {
class Invocation;
}

namespace bm::framework {

class ApplicationHandle;

// The code the loop ends with on a restart: the largest 32-bit signed value.
inline constexpr int kRestartExitCode = 2147483647;
inline constexpr std::string_view kProcessLogTarget = "kelvo::process";

enum class RunEventKind { Ready, Exit, WindowCreated };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  std::string label;  // WindowCreated: the new window's (and its web view's) label
};

// The thread a page command's handler runs on.
enum class CommandThread {
  Caller,  // the thread that dispatched the call, under the bridge's registry lock
  Worker,  // a task of the worker pool, with its own copy of the call
  Main,    // the main thread, with its own copy of the call
};

// One page command. The handler answers through the call's resolver, at once
// or later from any thread.
struct Command {
  std::string name;
  CommandThread thread = CommandThread::Caller;
  std::function<void(bridge::Invocation&)> handler;
};

// A facility's page commands, kept sorted by name; a second command under a
// name replaces the first.
class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> commands);
  explicit CommandTable(std::vector<Command> commands);

  void add(Command command);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<Command> items_;
  // items_' names, side by side: a lookup reads a few lines of names rather
  // than a command apiece.
  std::vector<std::string> names_;
};

// One facility: a named bundle of set-up, page commands, document script and
// event hooks.
struct Facility {
  std::string name;
  // Runs once while the application is built, with the facility's settings
  // value (its `plugin_settings` entry, or null).
  std::function<Status(ApplicationHandle&, const nlohmann::json& settings)> setup;
  CommandTable commands;
  std::optional<std::string> js_init_script;
  std::function<void(ApplicationHandle&, const RunEvent&)> on_event;
  // The facility's part of the clean-up before the process ends
  // (`ApplicationHandle::cleanup_before_exit`); may run on any thread, and
  // before the facility's own set-up when a hand-over ends the build early.
  std::function<void(ApplicationHandle&)> before_exit;
};

// Registration order is kept; a second registration under a name replaces the
// first and moves to the end.
class FacilityList {
 public:
  void add(Facility facility);
  // Adds each of `other`'s facilities in its order, as add() does.
  void add_all(FacilityList other);
  const std::vector<Facility>& items() const { return items_; }
  const Facility* find(std::string_view name) const;

 private:
  std::vector<Facility> items_;
  std::vector<std::string> names_;  // items_' names, side by side, for find
};

// The process's arguments as they were at start, program path first.
struct EnvironmentRecord {
  std::vector<std::string> args;
};

using SetupHook = std::function<Status(ApplicationHandle&)>;

struct AppState;

// A shared, clonable handle to the running application.
class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<AppState> state) : s_(std::move(state)) {}

  const context::AppContext& context() const;
  const context::ProgramConfig& config() const;
  host::Host& host() const;
  StateStore& state() const;
  WorkerPool& workers() const;
  const FacilityList& facilities() const;
  const std::string& invoke_key() const;

  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return state().manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state().try_get<T>();
  }

  // Window registry. `create_window` is main-thread only; the window picks up
  // the facilities' document scripts and the default icon.
  Result<std::shared_ptr<host::Window>> create_window(host::WindowSpec spec) const;
  std::shared_ptr<host::Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Calls `visit` with every window while holding the registry's lock, which
  // nests outside any lock `visit` takes; `visit` must not create windows.
  void with_windows(const std::function<void(const std::vector<std::shared_ptr<host::Window>>&)>& visit) const;

  // Runs `task` on the main thread (at once when already there).
  void run_on_main_thread(std::function<void()> task) const;
  bool on_main_thread() const;

  // The clean-up before the process ends: every facility's `before_exit`, in
  // facility order, on the calling thread. It runs once per application,
  // whichever road to the end gets there first (the loop's end, a hand-over,
  // an installer launch); a second caller waits until it has finished.
  void cleanup_before_exit() const;

  // Ends the event loop with `code` after the exit event and clean-up.
  void exit(int code) const;
  // Sets the restart flag and ends the loop with kRestartExitCode; after the
  // clean-up the host starts the program again with the environment record's
  // arguments and the process ends with 0.
  void restart() const;

  // Extension point for the bridge and the event bus: anything keyed by type.
  explicit operator bool() const { return static_cast<bool>(s_); }
  const std::shared_ptr<AppState>& raw() const { return s_; }

 private:
  std::shared_ptr<AppState> s_;
};

// Adds a facility's hooks to a window as it is created (document scripts,
// custom schemes, message handler). The bridge installs one.
using WindowDecorator = std::function<void(const ApplicationHandle&, host::WindowSpec&)>;

class AppBuilder {
 public:
  explicit AppBuilder(std::string invoke_key);

  AppBuilder& plugin(Facility facility);
  AppBuilder& setup(SetupHook hook);
  // Core facilities registered and set up at once while building, before the
  // builder's own list is initialised.
  AppBuilder& core_facility(Facility facility);
  AppBuilder& window_decorator(WindowDecorator decorator);
  // Replaces how a window's document scripts are put together from its own and
  // the facilities'. By default the facilities' scripts follow the window's own.
  AppBuilder& document_scripts(WindowDecorator assemble);
  AppBuilder& args(std::vector<std::string> argv);
  // Adds managed state while the application is built.
  AppBuilder& managed(std::function<void(StateStore&)> add);
  // Replaces how a restart starts the program again (tests record it); by
  // default the running executable is started with `args` after the program path.
  using Relauncher = std::function<Status(const std::vector<std::string>& args)>;
  AppBuilder& relauncher(Relauncher relaunch);
  // Replaces the host the application is built on (tests use a fake one).
  AppBuilder& host_factory(std::function<Result<std::unique_ptr<host::Host>>()> factory);

  const FacilityList& facilities() const { return facilities_; }
  const std::vector<Facility>& core_facilities() const { return core_; }
  const std::string& invoke_key() const { return invoke_key_; }

  // Builds the application on the current thread (the main thread).
  Result<ApplicationHandle> build(context::AppContext context);

 private:
  FacilityList facilities_;
  std::vector<Facility> core_;
  SetupHook setup_;
  std::vector<WindowDecorator> decorators_;
  WindowDecorator document_scripts_;
  std::vector<std::string> args_;
  std::vector<std::function<void(StateStore&)>> managed_;
  std::function<Result<std::unique_ptr<host::Host>>()> host_factory_;
  Relauncher relauncher_;
  std::string invoke_key_;
};

// Runs the event loop until the application exits and returns the exit code
// (0 after a restart's relaunch).
// A set-up hook error is carried out as an error ("Failed to setup app: ...").
Result<int> run_event_loop(ApplicationHandle& app);

}  // namespace bm::framework
