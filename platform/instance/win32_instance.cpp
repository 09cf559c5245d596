// Windows backend of the single-instance endpoint.
//
// The lock is a named mutex "<id>-sim" in the logon session's namespace; the
// receiver is a hidden window of class "<id>-sic" and title "<id>-siw" to
// which a later launch sends the hand-over as WM_COPYDATA (dwData = the tag,
// the UTF-8 text as data). SendMessageW blocks the sender until the window
// procedure returns, and the window procedure returns only once the sink has
// called `done`, so the sender waits until the hand-over has been handled.
//
// The window belongs to the thread that claims the instance (the main
// thread): hand-overs arrive while that thread retrieves messages, and the
// sink runs there. Under wine a thread's first top-level window costs tens of
// milliseconds; made here, the main window that follows on the same thread no
// longer pays it again.
#include <windows.h>

#include <memory>

#include "platform/instance/instance.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::instance {

namespace {

// Asks the receiver window to go, on its own thread, when the endpoint is
// released on another.
constexpr UINT kCloseMessage = WM_APP + 1;
constexpr DWORD kReceiverExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;

using win32::Handle;

// Held by every copy of `done`: the last one to go sets the event, called or
// not. The event itself is shared, so it stays open while either side holds it.
struct Release {
  std::shared_ptr<Handle> event;
  ~Release() { SetEvent(event->get()); }
};

// What the receiver window's procedure reaches through GWLP_USERDATA.
struct Receiver {
  HandoffSink sink;
  std::size_t max_bytes;
  HANDLE stop;  // set when the endpoint closes: stop waiting for a sink
};

LRESULT CALLBACK on_handoff_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* receiver = reinterpret_cast<Receiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (receiver == nullptr || data == nullptr || data->dwData != kHandoffTag || !receiver->sink) return TRUE;
      if (data->cbData > receiver->max_bytes || (data->cbData > 0 && data->lpData == nullptr)) return TRUE;
      const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
      auto handled = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!*handled) return TRUE;
      {
        // Made in place: a temporary Release would set the event as it goes.
        std::shared_ptr<Release> release(new Release{handled});
        receiver->sink(decode_handoff(bytes), [release] { SetEvent(release->event->get()); });
      }
      // A sink that handled the message in place has set the event already.
      const HANDLE waits[2] = {handled->get(), receiver->stop};
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      return TRUE;
    }
    case kCloseMessage: DestroyWindow(window); return 0;
    default: (void)wparam; return DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32Endpoint final : public Endpoint {
 public:
  Win32Endpoint(HANDLE mutex, const InstanceNames& names, HandoffSink sink, std::size_t max_bytes)
      : mutex_(mutex),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        receiver_{std::move(sink), max_bytes, stop_.get()},
        class_name_(win32::wide(names.receiver_name)) {
    if (!stop_) return;
    const std::wstring title = win32::wide(names.receiver_title);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;  // 80 bytes on x64
    wc.lpfnWndProc = on_handoff_message;
    wc.hInstance = module;
    wc.lpszClassName = class_name_.c_str();
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(kReceiverExStyle, class_name_.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                              module, &receiver_);
    if (window_ != nullptr) SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  }

  ~Win32Endpoint() override {
    // The lock first: a launch after this is a first instance of its own,
    // where one between the two would find the lock but no receiver.
    if (mutex_) {
      ReleaseMutex(mutex_.get());  // a no-op unless called on the thread that made it
      mutex_.reset();
    }
    if (window_ != nullptr) {
      SetEvent(stop_.get());  // a sink still waited for is no longer
      if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window_);
        UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
      } else {
        // Only its own thread may destroy a window. It forgets the receiver
        // first, so nothing reaches this endpoint once it is gone.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        PostMessageW(window_, kCloseMessage, 0, 0);
      }
    }
  }

  bool holds_lock() const override { return static_cast<bool>(mutex_); }
  bool has_receiver() const override { return window_ != nullptr; }

 private:
  Handle mutex_;
  Handle stop_;
  Receiver receiver_;
  std::wstring class_name_;
  HWND window_ = nullptr;
};

}  // namespace

Result<std::filesystem::path> default_directory(std::string_view identifier) {
  // Names live in the logon session's namespace here; the folder is only
  // where a caller may keep files beside them.
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  return dir / std::filesystem::path(win32::wide(identifier));
}

Status send_to_receiver(const InstanceNames& names, const std::filesystem::path& /*directory*/, std::uint32_t tag,
                        std::string_view data) {
  HWND window = FindWindowW(win32::wide(names.receiver_name).c_str(), win32::wide(names.receiver_title).c_str());
  if (window == nullptr) return fail("no receiver window");
  if (data.size() > 0xFFFFFFFFu) return fail("message too large");
  COPYDATASTRUCT copy{};
  copy.dwData = tag;
  copy.cbData = static_cast<DWORD>(data.size());
  copy.lpData = const_cast<char*>(data.data());
  // Waits without a time limit; the receiver's answer says nothing more.
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  return {};
}

Claim claim_instance(const InstanceNames& names, std::string_view handoff_text, HandoffSink sink,
                     const EndpointOptions& options) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, win32::wide(names.lock_name).c_str());
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    // The handle stays open until this process ends, whatever happens next.
    const bool sent = send_to_receiver(names, {}, kHandoffTag, handoff_text).ok();
    return {sent ? ClaimKind::HandedOver : ClaimKind::NoReceiver, nullptr};
  }
  // Also when the mutex could not be made: this is the first instance.
  return {ClaimKind::First, std::make_unique<Win32Endpoint>(mutex, names, std::move(sink), options.max_bytes)};
}

}  // namespace bm::instance
