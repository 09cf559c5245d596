/*
 * Implements the application framework's runtime side: name-indexed command and facility lists,
 * the window registry, and the build and event-loop sequence. All handles share one AppState.
 * AppBuilder::build fills it, makes the host and worker pool, and sets up core facilities before
 * the builder's own. run_event_loop then runs the host loop, calling the setup hook on its first
 * event. Afterwards it sends the exit event, runs the one-time clean-up and relaunches if a
 * restart was asked for. exit() asks the host to quit while the loop runs, and finishes the
 * process itself once the loop has ended.
 */
#include "framework/app.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "framework/fixed_runtime.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"

namespace bm::framework {

// Shared by every ApplicationHandle. It is deleted through the custom deleter in build, so its
// destruction lands on the main thread while the loop runs.
struct AppState {
  context::AppContext context;
  std::unique_ptr<host::Host> host;
  FacilityList facilities;
  SetupHook setup;
  std::vector<WindowDecorator> decorators;
  WindowDecorator document_scripts;
  std::string invoke_key;
  StateStore store;
  std::unique_ptr<WorkerPool> workers;

  // Guards only `windows`. The `std::less<>` comparator lets get_window look up a string_view
  // without building a string.
  mutable std::mutex windows_mu;
  std::map<std::string, std::shared_ptr<host::Window>, std::less<>> windows;

  AppBuilder::Relauncher relauncher;
  std::atomic<bool> restart_requested{false};
  std::atomic<bool> loop_running{false};
  std::atomic<bool> loop_ended{false};  // a quit no longer reaches a loop
  // Makes cleanup_before_exit run the facilities' before_exit hooks once, whichever path reaches
  // it first.
  std::once_flag cleaned_up;
  std::optional<Error> setup_error;
};

CommandTable::CommandTable(std::initializer_list<Command> commands) {
  for (const auto& c : commands) add(c);
}

CommandTable::CommandTable(std::vector<Command> commands) {
  for (auto& c : commands) add(std::move(c));
}

// Binary search keeps names_ sorted, with items_ at the same indexes. For example, names {"a","c"}
// plus "b" gives index 1, and both vectors insert there. Adding "c" again then finds it at index 2
// and replaces items_[2] in place.
void CommandTable::add(Command command) {
  auto at = std::lower_bound(names_.begin(), names_.end(), command.name);
  const auto index = at - names_.begin();
  if (at != names_.end() && *at == command.name) {
    items_[index] = std::move(command);
    return;
  }
  names_.insert(at, command.name);
  items_.insert(items_.begin() + index, std::move(command));
}

// Relies on names_ being sorted, which only add() maintains.
const Command* CommandTable::find(std::string_view name) const {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  return at != names_.end() && *at == name ? &items_[at - names_.begin()] : nullptr;
}

// A duplicate is removed from both vectors at the same index before appending. So [a,b,c] plus a
// new b becomes [a,c,b].
void FacilityList::add(Facility facility) {
  if (auto at = std::find(names_.begin(), names_.end(), facility.name); at != names_.end()) {
    items_.erase(items_.begin() + (at - names_.begin()));
    names_.erase(at);
  }
  names_.push_back(facility.name);
  items_.push_back(std::move(facility));
}

void FacilityList::add_all(FacilityList other) {
  for (auto& f : other.items_) add(std::move(f));
}

const Facility* FacilityList::find(std::string_view name) const {
  auto at = std::find(names_.begin(), names_.end(), name);
  return at != names_.end() ? &items_[at - names_.begin()] : nullptr;
}

const context::AppContext& ApplicationHandle::context() const { return s_->context; }
const context::ProgramConfig& ApplicationHandle::config() const { return s_->context.config; }
host::Host& ApplicationHandle::host() const { return *s_->host; }
StateStore& ApplicationHandle::state() const { return s_->store; }
WorkerPool& ApplicationHandle::workers() const { return *s_->workers; }
const FacilityList& ApplicationHandle::facilities() const { return s_->facilities; }
const std::string& ApplicationHandle::invoke_key() const { return s_->invoke_key; }

// The label check fails before anything is changed. The lock is released again because the host
// call below runs unlocked.
Result<std::shared_ptr<host::Window>> ApplicationHandle::create_window(host::WindowSpec spec) const {
  {
    std::lock_guard lock(s_->windows_mu);
    if (s_->windows.count(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  }
  // The context's default icon applies only when the spec brings none.
  if (!spec.icon && s_->context.default_window_icon) {
    const auto& icon = *s_->context.default_window_icon;
    spec.icon = host::Icon{icon.rgba, icon.width, icon.height};
  }
  // A document_scripts assembler replaces the default. Otherwise each facility's init script is
  // appended after the window's own, in facility order.
  if (s_->document_scripts) {
    s_->document_scripts(*this, spec);
  } else {
    for (const auto& f : s_->facilities.items())
      if (f.js_init_script) spec.init_scripts.push_back({*f.js_init_script, true});
  }
  for (const auto& decorate : s_->decorators) decorate(*this, spec);

  // Drop the registry entry when the window goes away; the application ends
  // with its last window, as a desktop program is expected to.
  std::weak_ptr<AppState> weak = s_;
  // Copied now because `spec` is moved into the host below.
  std::string label = spec.label;
  auto user_closed = std::move(spec.on_closed);
  // The callback holds only a weak_ptr, so an open window does not keep the state alive. `last` is
  // true only when this close removed the final registry entry. The lock is dropped before the
  // user callback and exit run.
  spec.on_closed = [weak, label, user_closed] {
    bool last = false;
    auto s = weak.lock();
    if (s) {
      std::lock_guard lock(s->windows_mu);
      last = s->windows.erase(label) > 0 && s->windows.empty();
    }
    if (user_closed) user_closed();
    // With the state already gone, `last` stays false, so no exit is attempted on an empty handle.
    if (last) ApplicationHandle(s).exit(0);
  };

  auto window = s_->host->create_window(std::move(spec));
  // A failed creation leaves the registry untouched, and no WindowCreated event is sent.
  if (!window) return window.error();
  {
    std::lock_guard lock(s_->windows_mu);
    s_->windows[label] = *window;
  }
  ApplicationHandle self(s_);
  for (const auto& f : s_->facilities.items())
    if (f.on_event) f.on_event(self, RunEvent{RunEventKind::WindowCreated, 0, label});
  return *window;
}

std::shared_ptr<host::Window> ApplicationHandle::get_window(std::string_view label) const {
  std::lock_guard lock(s_->windows_mu);
  auto it = s_->windows.find(label);
  return it == s_->windows.end() ? nullptr : it->second;
}

std::vector<std::string> ApplicationHandle::window_labels() const {
  std::lock_guard lock(s_->windows_mu);
  std::vector<std::string> labels;
  for (const auto& [label, w] : s_->windows) labels.push_back(label);
  return labels;
}

// The snapshot is built and visited under the same lock, so no window is added or removed during
// `visit`.
void ApplicationHandle::with_windows(
    const std::function<void(const std::vector<std::shared_ptr<host::Window>>&)>& visit) const {
  std::lock_guard lock(s_->windows_mu);
  std::vector<std::shared_ptr<host::Window>> windows;
  windows.reserve(s_->windows.size());
  for (const auto& [label, w] : s_->windows) windows.push_back(w);
  visit(windows);
}

void ApplicationHandle::run_on_main_thread(std::function<void()> task) const {
  if (s_->host->on_main_thread()) {
    task();
    return;
  }
  s_->host->post(std::move(task));
}

bool ApplicationHandle::on_main_thread() const { return s_->host->on_main_thread(); }

void ApplicationHandle::cleanup_before_exit() const {
  // A concurrent second caller blocks in call_once until the first has finished all hooks.
  std::call_once(s_->cleaned_up, [this] {
    ApplicationHandle self(s_);
    for (const auto& f : s_->facilities.items())
      if (f.before_exit) f.before_exit(self);
  });
}

namespace {
void relaunch(ApplicationHandle& app, const AppBuilder::Relauncher& relauncher);
}  // namespace

// While the loop can still end, quitting the host is enough, because run_event_loop then does the
// exit event, clean-up and relaunch.
void ApplicationHandle::exit(int code) const {
  if (!s_->loop_ended) {
    s_->host->quit(code);
    return;
  }
  // No loop is left to end the process: the clean-up, the relaunch a restart
  // asked for, and the end happen here.
  ApplicationHandle self(s_);
  cleanup_before_exit();
  // After a relaunch the process ends with 0, not the restart code.
  if (s_->restart_requested) {
    relaunch(self, s_->relauncher);
    code = 0;
  }
  process::exit_process(code);
}

void ApplicationHandle::restart() const {
  // Set before exit() so both paths, loop end and direct end, see the restart request.
  s_->restart_requested = true;
  exit(kRestartExitCode);
}

AppBuilder::AppBuilder(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}

AppBuilder& AppBuilder::plugin(Facility facility) {
  facilities_.add(std::move(facility));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::core_facility(Facility facility) {
  core_.push_back(std::move(facility));
  return *this;
}
AppBuilder& AppBuilder::window_decorator(WindowDecorator decorator) {
  decorators_.push_back(std::move(decorator));
  return *this;
}
AppBuilder& AppBuilder::document_scripts(WindowDecorator assemble) {
  document_scripts_ = std::move(assemble);
  return *this;
}
AppBuilder& AppBuilder::args(std::vector<std::string> argv) {
  args_ = std::move(argv);
  return *this;
}
AppBuilder& AppBuilder::managed(std::function<void(StateStore&)> add) {
  managed_.push_back(std::move(add));
  return *this;
}

AppBuilder& AppBuilder::relauncher(Relauncher relaunch) {
  relauncher_ = std::move(relaunch);
  return *this;
}

AppBuilder& AppBuilder::host_factory(std::function<Result<std::unique_ptr<host::Host>>()> factory) {
  host_factory_ = std::move(factory);
  return *this;
}

Result<ApplicationHandle> AppBuilder::build(context::AppContext context) {
  // The state belongs to the main thread: when the last handle goes elsewhere
  // (a finished task, say) while the loop still runs, it is destroyed there.
  std::shared_ptr<AppState> state(new AppState, [](AppState* s) {
    // Deleting on another thread while the loop runs is posted to the main thread. Before or after
    // the loop, the state is deleted where the last handle goes.
    if (s->host && s->loop_running && !s->host->on_main_thread()) s->host->post([s] { delete s; });
    else delete s;
  });
  state->context = std::move(context);
  state->setup = std::move(setup_);
  state->decorators = std::move(decorators_);
  state->document_scripts = std::move(document_scripts_);
  state->invoke_key = invoke_key_;
  state->relauncher = std::move(relauncher_);

  // Before the host is made: on Windows it asks the loader for the runtime
  // once, as it starts.
  point_loader_at_fixed_runtime(state->context.config);
  auto host = host_factory_ ? host_factory_() : host::Host::create();
  if (!host) return host.error();
  state->host = std::move(*host);
  // hardware_concurrency may report 0; the pool still gets at least two threads.
  state->workers = std::make_unique<WorkerPool>(std::max(2u, std::thread::hardware_concurrency()));

  ApplicationHandle app(state);

  // Core facilities are registered and set up at once, before the builder's own.
  std::vector<std::string> already_set_up;
  // A core facility failing its setup ends the build with that error, and the state is released
  // with the returned error.
  for (auto& f : core_) {
    if (f.setup) {
      auto status = f.setup(app, state->context.config.settings_for(f.name));
      if (!status) return fail("failed to initialize plugin `" + f.name + "`: " + status.message());
    }
    already_set_up.push_back(f.name);
    state->facilities.add(std::move(f));
  }
  // Managed before the builder's hooks. Because manage keeps the first value of a type, a hook
  // cannot replace this record.
  state->store.manage(std::make_shared<EnvironmentRecord>(EnvironmentRecord{args_}));
  for (auto& add : managed_) add(state->store);

  // The builder's facilities keep their order ahead of the core ones.
  FacilityList all = std::move(facilities_);
  // add_all uses add, so a core facility sharing a name with a builder facility replaces it and
  // moves to the end. That core one is in already_set_up, so it is not set up twice.
  all.add_all(std::move(state->facilities));
  state->facilities = std::move(all);

  for (const auto& f : state->facilities.items()) {
    // The second pass sets up only the builder's facilities that have a setup and were not already
    // run as core ones.
    if (!f.setup || std::find(already_set_up.begin(), already_set_up.end(), f.name) != already_set_up.end()) continue;
    auto status = f.setup(app, state->context.config.settings_for(f.name));
    if (!status) return fail("failed to initialize plugin `" + f.name + "`: " + status.message());
  }
  return app;
}

namespace {
void deliver_exit(ApplicationHandle& app, int code) {
  for (const auto& f : app.facilities().items())
    if (f.on_event) f.on_event(app, RunEvent{RunEventKind::Exit, code, {}});
}

// The first argument is the program path and is dropped. Empty args start the program with no
// arguments.
Status start_again(const std::vector<std::string>& args) {
  // No executable to find: nothing to start, the process just ends.
  auto exe = process::executable_path();
  if (!exe) return {};
  return process::start_program(os::path_from_text(*exe),
                                std::vector<std::string>(args.empty() ? args.end() : args.begin() + 1, args.end()));
}

// Starts the program again; a failure is only logged, the process ends either way.
void relaunch(ApplicationHandle& app, const AppBuilder::Relauncher& relauncher) {
  // Without an EnvironmentRecord the program is started with no arguments.
  auto env = app.try_state<EnvironmentRecord>();
  const auto args = env ? env->args : std::vector<std::string>{};
  auto started = relauncher ? relauncher(args) : start_again(args);
  if (!started) log::error(kProcessLogTarget, "failed to restart app: " + started.message());
}
}  // namespace

Result<int> run_event_loop(ApplicationHandle& app) {
  auto* s = app.raw().get();
  // Lets the state's deleter know it must post deletion to the main thread.
  s->loop_running = true;
  int code = s->host->run([&app, s] {
    // First event: the configuration lists no windows; then the hook.
    if (s->setup) {
      auto status = s->setup(app);
      if (!status) {
        s->setup_error = Error{"error encountered during setup hook: " + status.message()};
        // Ends the loop with 101. The setup error is reported after run returns, instead of that
        // code.
        s->host->quit(101);
      }
    }
  });
  s->loop_running = false;
  // From here on, exit() no longer reaches a loop and ends the process itself.
  s->loop_ended = true;
  // A setup failure returns before the exit event, clean-up or relaunch.
  if (s->setup_error) return fail("Failed to setup app: " + s->setup_error->message);
  deliver_exit(app, code);
  app.cleanup_before_exit();
  if (s->restart_requested) {
    relaunch(app, s->relauncher);
    return 0;
  }
  return code;
}

}  // namespace bm::framework
