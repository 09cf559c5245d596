// The page's message channel on a Win32Window: messages the top document
// posts, and scripts run in the page, a reply only in the document that
// posted.
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

using namespace wv2;

void Win32Window::add_channel_handlers() {
  if (!spec_.on_message) return;
  EventToken token{};
  std::weak_ptr<Win32Window> weak = weak_from_this();
  auto on_message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        if (!self || !args) return S_OK;
        LPWSTR source = nullptr, text = nullptr;
        if (FAILED(args->get_Source(&source)) || !source) return S_OK;
        std::string from = take(source);
        if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;  // text only
        self->spec_.on_message(PostedMessage{take(text), from, FrameRef{0, self->document_, true}});
        return S_OK;
      });
  webview_->add_WebMessageReceived(on_message.get(), &token);
}

void Win32Window::eval_in_frame(const FrameRef& frame, const std::string& script) {
  // Messages come from the top document only; a reply goes to the document
  // that posted, and is dropped once the view has moved on.
  on_main([frame, script](Win32Window& w) {
    if (frame.main_frame && frame.document == w.document_) w.eval(script);
  });
}

void Win32Window::eval(const std::string& script) {
  on_main([script](Win32Window& w) {
    if (!w.webview_) return;
    auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
    w.webview_->ExecuteScript(wide(script).c_str(), done.get());
  });
}

}  // namespace bm::host::win32
