// The end of a Win32Window's page process: which failures leave the page dead
// and why, told to the window's hook; and the reload that brings a page back.
#include <cstdio>

#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

using namespace wv2;

namespace {

std::string reason_text(ICoreWebView2ProcessFailedEventArgs* args) {
  Com<ICoreWebView2ProcessFailedEventArgs2> args2;
  args->QueryInterface(iid_of<ICoreWebView2ProcessFailedEventArgs2>(), reinterpret_cast<void**>(args2.put()));
  ProcessFailedReason reason{};
  if (!args2 || FAILED(args2->get_Reason(&reason))) return "its render process exited";
  switch (reason) {
    case ProcessFailedReason::Crashed: return "it crashed";
    case ProcessFailedReason::OutOfMemory: return "it ran out of memory";
    case ProcessFailedReason::Terminated: return "it was terminated";
    case ProcessFailedReason::Unresponsive: return "it stopped responding";
    case ProcessFailedReason::LaunchFailed: return "it failed to start";
    case ProcessFailedReason::ProfileDeleted: return "its profile was deleted";
    case ProcessFailedReason::Unexpected: break;
  }
  return "it ended unexpectedly";
}

}  // namespace

// The documented recovery from the top document's render process exiting:
// the runtime has already put a new process and its error page in place.
void Win32Window::reload() {
  on_main([](Win32Window& w) {
    if (w.webview_) w.webview_->Reload();
  });
}

// Only the top document's render process exiting leaves the page dead: a
// child frame's process takes only its frames, the runtime replaces the GPU
// and utility processes itself, and an unresponsive one may recover, being
// reported again every few seconds until it does. The browser process
// ending closes the web view for good: no reload brings it back.
void Win32Window::add_process_failed_handler() {
  std::weak_ptr<Win32Window> weak = weak_from_this();
  auto on_failed = handler<ICoreWebView2ProcessFailedEventHandler>(
      [weak](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        auto self = weak.lock();
        int kind = -1;
        if (!self || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        if (kind == kBrowserProcessExited) {
          std::fprintf(stderr, "the web view's browser process ended: the window cannot show its page again\n");
          std::fflush(stderr);
          return S_OK;
        }
        if (kind != kRenderProcessExited) return S_OK;
        // The address now, since a page that moved within itself reported no
        // completed navigation.
        LPWSTR uri = nullptr;
        if (sender && SUCCEEDED(sender->get_Source(&uri))) {
          std::string url = take(uri);
          std::lock_guard lock(self->mu_);
          self->url_ = std::move(url);
        }
        self->report_web_process_ended(reason_text(args));
        return S_OK;
      });
  EventToken token{};
  webview_->add_ProcessFailed(on_failed.get(), &token);
}

}  // namespace bm::host::win32
