// A host without a display: windows record what was asked of them and the
// event loop runs posted tasks on the calling thread.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "platform/host/host.hpp"

namespace bm::testing {

class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(host::WindowSpec s) : spec(std::move(s)), current_url(spec.url) {}
  const std::string& label() const override { return spec.label; }
  std::string url() const override { return current_url; }
  void navigate(const std::string& u) override { navigations.push_back(u); current_url = u; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  void eval_in_frame(const host::FrameRef& frame, const std::string& script) override {
    frame_scripts.emplace_back(frame.frame, script);
  }
  std::string title() const override { return spec.title; }
  void set_title(const std::string& t) override { spec.title = t; }
  void focus() override { ++focus_calls; }
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return false; }
  void minimize() override {}
  void toggle_maximize() override {}
  void start_dragging() override {}
  void close() override {}
  std::pair<int, int> inner_size() const override { return {int(spec.width), int(spec.height)}; }
  double scale_factor() const override { return 1; }

  host::WindowSpec spec;
  std::string current_url;
  std::vector<std::string> navigations, scripts;
  std::vector<std::pair<std::uint64_t, std::string>> frame_scripts;  // frame id, script
  int focus_calls = 0;
};

class FakeHost final : public host::Host {
 public:
  FakeHost() : main_(std::this_thread::get_id()) { os_ = host::Host::native_os(); }
  const host::OsInfo& os() const override { return os_; }
  std::optional<std::filesystem::path> local_data_dir() const override { return data_dir; }
  Result<std::shared_ptr<host::Window>> create_window(host::WindowSpec spec) override {
    if (fail_windows) return fail("no windows today");
    auto w = std::make_shared<FakeWindow>(std::move(spec));
    windows.push_back(w);
    return std::shared_ptr<host::Window>(w);
  }
  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    while (!quit_) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return code_;
  }
  void quit(int code) override { code_ = code; quit_ = true; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  std::optional<std::filesystem::path> data_dir = std::filesystem::path("/tmp/fake-data");
  bool fail_windows = false;
  std::vector<std::shared_ptr<FakeWindow>> windows;

 private:
  host::OsInfo os_;
  std::thread::id main_;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int code_ = 0;
};

}  // namespace bm::testing
