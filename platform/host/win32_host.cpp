// The Windows host: Win32 windows with WebView2 web views. This file holds the
// host object and its start; the windows' parts are listed in
// win32_internal.hpp.
#include <windows.h>

#include "platform/host/host.hpp"
#include "platform/host/thread_rule.hpp"
#include "platform/host/win32_internal.hpp"
#include "platform/host/win32_loader.hpp"

namespace bm::host {

namespace {

using win32::HostShared;

// Most calls forward to the HostShared state it shares with its windows, or to the win32 free
// functions; the main-thread-only ones check the rule first.
class Win32Host final : public Host {
 public:
  explicit Win32Host(std::shared_ptr<HostShared> shared) : shared_(std::move(shared)) {}

  const OsInfo& os() const override { return native_os(); }

  std::optional<std::filesystem::path> local_data_dir() const override {
    return win32::user_folder(UserFolder::LocalData);
  }

  // The window is built before it is handed out; a failed build returns the build's error instead
  // of the window.
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    auto window = std::make_shared<win32::Win32Window>(std::move(spec), shared_);
    auto status = window->build();
    if (!status) return status.error();
    return std::shared_ptr<Window>(window);
  }

  int run(std::function<void()> on_ready) override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return shared_->run(std::move(on_ready));
  }
  void quit(int code) override { shared_->quit(code); }

  // TaskQueue::post is declared callable from any thread; the task then runs on the main thread
  // through the queue's hidden window.
  void post(std::function<void()> task) override { shared_->tasks.post(std::move(task)); }
  // Compares the calling thread with the id Host::create recorded; every BM_REQUIRE_MAIN_THREAD in
  // this class depends on it.
  bool on_main_thread() const override { return shared_->on_main_thread(); }

  std::vector<Monitor> monitors() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return win32::monitors();
  }
  std::optional<Monitor> primary_monitor() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return win32::primary_monitor();
  }
  Result<Point> cursor_position() const override {
    BM_REQUIRE_MAIN_THREAD(*this);
    return win32::cursor_position();
  }
  std::optional<std::filesystem::path> user_folder(UserFolder which) const override {
    return win32::user_folder(which);
  }

 private:
  std::shared_ptr<HostShared> shared_;
};

}  // namespace

const OsInfo& Host::native_os() {
  // Built on the first call as a function-local static, which C++ initializes once even under
  // concurrent calls, and then shared by every caller.
  static const OsInfo info = [] {
    OsInfo os;
    os.os_name = "windows";
    os.path_separator = '\\';
    os.ipc_base = "http://ipc.localhost/";
    os.asset_base = "http://kelvo.localhost/";
    os.local_origins = {"http://kelvo.localhost"};
    os.path_delimiter = ";";
    os.post_message_expression = std::string(kWebView2ChannelExpression);
    os.schemes_on_virtual_hosts = true;
    return os;
  }();
  return info;
}

Result<std::unique_ptr<Host>> Host::create() {
  // A single-threaded apartment on this thread, which becomes the main thread; RPC_E_CHANGED_MODE,
  // meaning COM is already set up in another mode on this thread, is accepted instead of failing.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return fail("failed to initialize COM: " + bm::win32::error_text(hr));
  // Before any window exists, so every window is created in the DPI-aware state.
  win32::become_dpi_aware();
  auto shared = std::make_shared<HostShared>();
  // Recorded before any check can run: on_main_thread compares against this id.
  shared->main_thread = std::this_thread::get_id();
  // Without the queue's hidden window no task could reach the main thread, so creation fails.
  if (!shared->tasks.start()) return fail("failed to create the event loop's window");
  // Recorded once: a runtime installed later in this run is not seen.
  LPWSTR version = nullptr;
  // True only when the query succeeds and a version comes back; the text itself is freed at once,
  // and CoTaskMemFree accepts null.
  shared->runtime_installed = SUCCEEDED(wv2::loader().get_available_version(nullptr, &version)) && version;
  CoTaskMemFree(version);
  return std::unique_ptr<Host>(new Win32Host(std::move(shared)));
}

}  // namespace bm::host
