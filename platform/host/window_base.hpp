// What every host's window keeps above its native widgets: the state that
// the accessors report on any thread, and the hand-over of each window event
// to the hook its spec gave for it. The backend keeps the state up to date
// and raises the events, on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/host/host.hpp"

namespace bm::host {

// Whether the event loop still takes requests from other threads: once its
// end has been asked for, a request posted to it would never run. Shared by a
// host and its windows, which may outlive it.
class LoopGate {
 public:
  void close() { closed_ = true; }
  // A request made on the main thread is carried out in place and always gets there.
  Status admit(bool on_main_thread) const {
    if (on_main_thread || !closed_) return {};
    return fail("the event loop is closed");
  }

 private:
  std::atomic<bool> closed_{false};
};

class WindowBase : public Window {
 public:
  explicit WindowBase(WindowSpec spec) : spec_(std::move(spec)) {}

  const std::string& label() const override { return spec_.label; }
  std::string url() const override {
    std::lock_guard lock(mu_);
    return url_;
  }
  std::string title() const override {
    std::lock_guard lock(mu_);
    return title_;
  }
  bool is_visible() const override { return visible_.load(); }
  bool is_minimized() const override { return minimized_.load(); }
  std::pair<int, int> inner_size() const override {
    std::lock_guard lock(mu_);
    return size_;
  }

 protected:
  // Window events; one whose hook was left empty goes nowhere.
  void report_resized(std::uint32_t width, std::uint32_t height) {
    if (spec_.on_resized) spec_.on_resized(width, height);
  }
  void report_moved(std::int32_t x, std::int32_t y) {
    if (spec_.on_moved) spec_.on_moved(x, y);
  }
  void report_focus(bool focused) {
    if (spec_.on_focus_changed) spec_.on_focus_changed(focused);
  }
  void report_scale(double scale, std::uint32_t width, std::uint32_t height) {
    if (spec_.on_scale_changed) spec_.on_scale_changed(scale, width, height);
  }
  void report_theme(bool dark) {
    if (spec_.on_theme_changed) spec_.on_theme_changed(dark);
  }
  void report_load_finished(const std::string& url) {
    if (spec_.on_load_finished) spec_.on_load_finished(url);
  }
  void report_web_process_ended(const std::string& reason) {
    if (spec_.on_web_process_ended) spec_.on_web_process_ended(reason);
  }
  void report_closed() {
    if (spec_.on_closed) spec_.on_closed();
  }
  // Whether a close asked for (on_close_requested) may go ahead: without a
  // hook it may.
  bool close_allowed() { return !spec_.on_close_requested || spec_.on_close_requested(); }

  WindowSpec spec_;
  mutable std::mutex mu_;  // guards url_, title_ and size_
  std::string url_, title_;
  std::pair<int, int> size_{0, 0};  // inner size, logical pixels
  std::atomic<bool> visible_{false}, minimized_{false};
};

}  // namespace bm::host
