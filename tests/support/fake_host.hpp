// A host without a display: windows record what was asked of them and the
// event loop runs posted tasks on the calling thread. The thread that makes
// the host is its main thread, and its main-thread-only calls check it as the
// real hosts' do; once quit is asked, a window's navigation from another
// thread fails as theirs does.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/host/host.hpp"
#include "platform/host/thread_rule.hpp"
#include "platform/host/window_base.hpp"

namespace bm::testing {

// Records each call in public fields for tests to read back. navigate goes through the LoopGate it
// shares with its host, and the geometry, state, theme, monitor and menu calls assert the main
// thread.
class FakeWindow final : public host::Window {
 public:
  // `main` is the thread of the host that makes the window.
  explicit FakeWindow(host::WindowSpec s, std::thread::id main = std::this_thread::get_id(),
                      std::shared_ptr<const host::LoopGate> loop = std::make_shared<host::LoopGate>())
      : spec(std::move(s)), current_url(spec.url), main_(main), loop_(std::move(loop)) {}
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }
  const std::string& label() const override { return spec.label; }
  std::string url() const override { return current_url; }
  Status navigate(const std::string& u) override {
    // The gate is told whether the caller is on the main thread. A failing status is returned
    // unchanged, with nothing recorded and the URL kept.
    if (Status admitted = loop_->admit(on_main_thread()); !admitted) return admitted;
    navigations.push_back(u);
    current_url = u;
    return {};
  }
  void reload() override { ++reload_calls; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  void eval_in_frame(const host::FrameRef& frame, const std::string& script) override {
    frame_scripts.emplace_back(frame.frame, script);
  }
  std::string title() const override { return spec.title; }
  void set_title(const std::string& t) override { spec.title = t; }
  void focus() override { ++focus_calls; }
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return false; }
  void minimize() override { ++minimize_calls; }
  // Unlike set_maximized, toggling does not count in maximize_changes.
  void toggle_maximize() override { maximized = !maximized; }
  void start_dragging() override { ++drag_calls; }
  void close() override { ++close_calls; }
  // The spec's double sizes are truncated to int: 1440.0 by 900.0 gives {1440, 900}.
  std::pair<int, int> inner_size() const override { return {int(spec.width), int(spec.height)}; }
  double scale_factor() const override { return 1; }
  host::WindowGeometry geometry() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return geometry_value;
  }
  host::Size client_size() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return geometry_value.inner_size;
  }
  bool state(host::WindowState which) const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    if (which == host::WindowState::Maximized) return maximized;
    if (which == host::WindowState::Resizable) return spec.resizable;
    // Maximized and Resizable come from the window's own fields, not from `states`. Any other
    // state is false until a test puts it in `states`.
    return states.count(which) ? states.at(which) : false;
  }
  void set_maximized(bool m) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    maximized = m;
    ++maximize_changes;
  }
  bool dark_theme() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return false;
  }
  std::optional<host::Monitor> current_monitor() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return std::nullopt;
  }
  void set_menu(std::optional<host::MenuSpec> m) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    menu = std::move(m);
  }
  void popup_menu(host::MenuSpec m, std::optional<host::Point> at) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    popups.push_back(std::move(m));
    popup_at = at;
  }

  host::WindowSpec spec;
  std::string current_url;
  std::vector<std::string> navigations, scripts;
  std::vector<std::pair<std::uint64_t, std::string>> frame_scripts;  // frame id, script
  int focus_calls = 0, minimize_calls = 0, drag_calls = 0, close_calls = 0, maximize_changes = 0, reload_calls = 0;
  bool maximized = false;
  std::map<host::WindowState, bool> states;
  host::WindowGeometry geometry_value;
  std::optional<host::MenuSpec> menu;
  std::vector<host::MenuSpec> popups;
  std::optional<host::Point> popup_at;

 private:
  std::thread::id main_;
  std::shared_ptr<const host::LoopGate> loop_;
};

class FakeHost final : public host::Host {
 public:
  // os() reports the real platform's OsInfo, read once here.
  FakeHost() : main_(std::this_thread::get_id()) { os_ = host::Host::native_os(); }
  const host::OsInfo& os() const override { return os_; }
  std::optional<std::filesystem::path> local_data_dir() const override { return data_dir; }
  Result<std::shared_ptr<host::Window>> create_window(host::WindowSpec spec) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    if (fail_windows) return fail("no windows today");
    // Every window gets the host's main thread id and its single LoopGate, so one quit affects the
    // navigation of every window.
    auto w = std::make_shared<FakeWindow>(std::move(spec), main_, loop_);
    // What a host that handles messages while it makes the window runs then.
    if (while_creating) while_creating();
    // while_creating has already run, so a window is listed only after that hook returns.
    windows.push_back(w);
    return std::shared_ptr<host::Window>(w);
  }
  int run(std::function<void()> on_ready) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    // on_ready is queued behind any tasks posted before run, so those run first.
    post(std::move(on_ready));
    while (!quit_) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        // The loop also ends on an empty queue, so run returns code_ (0 unless quit set it)
        // without waiting for tasks that other threads post later.
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs outside the lock, so it may post more tasks, and those run in this same
      // loop.
      task();
    }
    return code_;
  }
  // run stops after the current task, and any queued tasks stay, which pending_tasks still counts.
  void quit(int code) override {
    code_ = code;
    quit_ = true;
    loop_->close();
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  std::size_t pending_tasks() {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }
  std::vector<host::Monitor> monitors() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return monitor_list;
  }
  std::optional<host::Monitor> primary_monitor() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    if (monitor_list.empty()) return std::nullopt;
    return monitor_list.front();
  }
  Result<host::Point> cursor_position() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    // The cursor is always reported at {5, 6}.
    return host::Point{5, 6};
  }
  std::optional<std::filesystem::path> user_folder(host::UserFolder which) const override {
    // LocalData always answers with data_dir, even if `folders` holds an entry for it.
    if (which == host::UserFolder::LocalData) return data_dir;
    if (folders.count(which)) return folders.at(which);
    return std::nullopt;
  }

  // Setting this to nullopt makes both local_data_dir and UserFolder::LocalData answer nothing.
  std::optional<std::filesystem::path> data_dir = std::filesystem::path("/tmp/fake-data");
  // When set, create_window fails before any window is made, before while_creating runs and before
  // anything is added to windows.
  bool fail_windows = false;
  std::function<void()> while_creating;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<host::Monitor> monitor_list;
  std::map<host::UserFolder, std::filesystem::path> folders;

 private:
  host::OsInfo os_;
  std::thread::id main_;
  std::shared_ptr<host::LoopGate> loop_ = std::make_shared<host::LoopGate>();
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int code_ = 0;
};

}  // namespace bm::testing
