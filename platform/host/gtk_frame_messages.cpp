// Scripts and messages of the page's frames: scripts run in the top document,
// replies and calls carried to one frame's document by the web-process
// extension, and the messages each document posts through it.
#include "platform/host/frame_message.hpp"
#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

void GtkHostWindow::eval(const std::string& script) {
  on_main([script](GtkHostWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkHostWindow::eval_in_frame(const FrameRef& frame, const std::string& script) {
  to_extension(kFrameEvalMessage, write_frame_eval(frame, script));
}

void GtkHostWindow::call_in_frame(const FrameRef& frame, const PageCall& call) {
  if (call.function.empty()) return eval_in_frame(frame, call.script);
  to_extension(kFrameCallMessage, write_frame_call(frame, call));
}

void GtkHostWindow::to_extension(const char* name, std::string message) {
  on_main([name, message = std::move(message)](GtkHostWindow& w) {
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1);
    webkit_web_view_send_message_to_page(w.view_, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
  });
}

void GtkHostWindow::connect_frame_messages() {
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_frame_message), this);
}

gboolean GtkHostWindow::on_frame_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kFramePostMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!w.spec_.on_message || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(params, &size, 1));
  auto post = read_frame_post(std::string_view(bytes ? bytes : "", bytes ? size : 0));
  if (!post) return TRUE;
  w.spec_.on_message(PostedMessage{std::move(post->body), std::move(post->url), post->frame});
  return TRUE;
}

}  // namespace bm::host::gtk
