// Navigations of a Win32Window's web view: each judged before it starts, no
// engine pop-up window, the top document counted as each new one commits, and
// the finished load reported.
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

using namespace wv2;

namespace {

// The address a navigation event is about; none when it names none.
template <class Args>
std::optional<std::string> uri_of(Args* args) {
  LPWSTR uri = nullptr;
  if (!args || FAILED(args->get_Uri(&uri))) return std::nullopt;
  return take(uri);
}

}  // namespace

Status Win32Window::navigate(const std::string& url) {
  if (Status admitted = host_->loop.admit(host_->on_main_thread()); !admitted) return admitted;
  on_main([url](Win32Window& w) {
    if (w.webview_) w.webview_->Navigate(wide(url).c_str());
  });
  return {};
}

void Win32Window::add_navigation_handlers() {
  EventToken token{};
  std::weak_ptr<Win32Window> weak = weak_from_this();
  if (spec_.on_navigation) {
    auto on_starting = handler<ICoreWebView2NavigationStartingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          auto self = weak.lock();
          auto uri = self ? uri_of(args) : std::nullopt;
          if (!uri) return S_OK;
          if (!self->spec_.on_navigation(NavigationRequest{std::move(*uri), true, false})) args->put_Cancel(TRUE);
          return S_OK;
        });
    webview_->add_NavigationStarting(on_starting.get(), &token);
    auto on_new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          auto self = weak.lock();
          auto uri = self ? uri_of(args) : std::nullopt;
          if (!uri) return S_OK;
          // The engine's own pop-up would load whatever it is then led to
          // outside the filter, so none opens: a foreign address has gone to
          // the browser, and a page of the window's own opens in the window.
          const std::wstring target = wide(*uri);
          if (self->spec_.on_navigation(NavigationRequest{std::move(*uri), true, true}))
            self->webview_->Navigate(target.c_str());
          args->put_Handled(TRUE);
          return S_OK;
        });
    webview_->add_NewWindowRequested(on_new_window.get(), &token);
  }
  // A new top document, from here on the only one replies reach. Not at the
  // start of a navigation: one that ends in a download, an external link
  // ("mailto:") or an empty response leaves the old document in place, and
  // the old document still posts until the new one commits. A navigation
  // within the document (a fragment, history.pushState) raises none.
  auto on_content =
      handler<ICoreWebView2ContentLoadingEventHandler>([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        auto self = weak.lock();
        if (!self) return S_OK;
        ++self->document_;
        if (self->spec_.on_document_replaced) self->spec_.on_document_replaced();
        return S_OK;
      });
  webview_->add_ContentLoading(on_content.get(), &token);
  auto on_completed = handler<ICoreWebView2NavigationCompletedEventHandler>(
      [weak](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
        auto self = weak.lock();
        if (!self || !sender) return S_OK;
        LPWSTR uri = nullptr;
        std::string url = SUCCEEDED(sender->get_Source(&uri)) ? take(uri) : std::string();
        {
          std::lock_guard lock(self->mu_);
          self->url_ = url;
        }
        self->report_load_finished(url);
        return S_OK;
      });
  webview_->add_NavigationCompleted(on_completed.get(), &token);
}

}  // namespace bm::host::win32
