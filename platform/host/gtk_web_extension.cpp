// The Linux host's part inside the engine's web process. It gives every
// document of every frame a message channel that knows its frame and its
// document, tags each post with them and with the document's URL as the
// engine sees it, and runs the shell's reply scripts and calls in exactly the
// document they answer. Everything here runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host/frame_message.hpp"

namespace {

using bm::host::FrameRef;

struct FrameState {
  WebKitFrame* frame = nullptr;  // weak: erased from the table when finalized
  std::uint64_t page = 0;
};

WebKitWebExtension* g_extension = nullptr;
// A script world of our own: page script changes nothing of what it sees of a
// document (its prototypes and getters are its own).
WebKitScriptWorld* g_private_world = nullptr;
std::unordered_map<std::uint64_t, FrameState> g_frames;
std::uint64_t g_documents = 0;

// Unique across the web processes of one view: a reply meant for a document
// of another process matches nothing here.
std::string next_document() { return std::to_string((static_cast<std::uint64_t>(getpid()) << 32) | ++g_documents); }

// What one document's channel function carries.
struct Binding {
  std::uint64_t frame;
  std::string document;
};
void free_binding(gpointer data) { delete static_cast<Binding*>(data); }

// The number of the document `frame` shows now, read from its window.
std::optional<std::string> shown_document(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* mark = jsc_value_object_get_property(global, bm::host::kFrameDocumentGlobal);
  std::optional<std::string> out;
  if (jsc_value_is_string(mark)) {
    gchar* text = jsc_value_to_string(mark);
    out = text;
    g_free(text);
  }
  g_object_unref(mark);
  g_object_unref(global);
  g_object_unref(context);
  return out;
}

// The frame of `frame_id` while it still shows `document`.
const FrameState* frame_showing(std::uint64_t frame_id, const std::string& document) {
  auto it = g_frames.find(frame_id);
  if (it == g_frames.end() || shown_document(it->second.frame) != document) return nullptr;
  return &it->second;
}

// The address of the document `frame` shows, as the engine has it. Neither
// the frame's cached address (which runs ahead to a pending navigation) nor
// anything the page can reach.
std::string document_url(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_private_world);
  JSCValue* url = jsc_context_evaluate(context, "document.URL", -1);
  std::string out;
  if (url && jsc_value_is_string(url)) {
    gchar* text = jsc_value_to_string(url);
    out = text;
    g_free(text);
  }
  if (url) g_object_unref(url);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return out;
}

void send_to_view(std::uint64_t page_id, const std::string& bytes) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (!page) return;
  GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(bm::host::kFramePostMessage, params), nullptr,
                                       nullptr, nullptr);
}

// The channel: one string from the document that owns it.
void on_post(JSCValue* value, gpointer data) {
  const auto* b = static_cast<const Binding*>(data);
  // A function kept from a document the frame no longer shows speaks for
  // nobody.
  const FrameState* state = frame_showing(b->frame, b->document);
  if (!state || !jsc_value_is_string(value)) return;  // text only
  const std::uint64_t document = std::stoull(b->document);
  gchar* text = jsc_value_to_string(value);
  const FrameRef ref{b->frame, document, webkit_frame_is_main_frame(state->frame) != FALSE};
  send_to_view(state->page, bm::host::write_frame_post(ref, document_url(state->frame), text ? text : ""));
  g_free(text);
}

void on_frame_finalized(gpointer data, GObject*) {
  g_frames.erase(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default()) return;
  const std::uint64_t id = webkit_frame_get_id(frame);
  auto [it, fresh] = g_frames.try_emplace(id);
  if (fresh)
    g_object_weak_ref(G_OBJECT(frame), on_frame_finalized, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  it->second = {frame, webkit_web_page_get_id(page)};

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* mark = jsc_value_object_get_property(global, bm::host::kFrameDocumentGlobal);
  // A document back from the cache already has its number and its channel.
  if (!jsc_value_is_string(mark)) {
    const std::string document = next_document();
    JSCValue* number = jsc_value_new_string(context, document.c_str());
    // Fixed: neither writable nor configurable, so no page script changes it.
    jsc_value_object_define_property_data(global, bm::host::kFrameDocumentGlobal, JSCValuePropertyFlags(0), number);
    g_object_unref(number);
    JSCValue* fn = jsc_value_new_function(context, nullptr, G_CALLBACK(on_post), new Binding{id, document},
                                          free_binding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    // Configurable, so that the document's first script can take it away
    // before the page's own scripts run.
    jsc_value_object_define_property_data(global, bm::host::kFrameChannelGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
    g_object_unref(fn);
  }
  g_object_unref(mark);
  g_object_unref(global);
  g_object_unref(context);
}

// The document a script or a call from the shell is for, while its frame
// still shows it, in the page's own world.
JSCContext* page_context(const FrameRef& frame) {
  const FrameState* state = frame_showing(frame.frame, std::to_string(frame.document));
  if (!state) return nullptr;  // that document is gone
  return webkit_frame_get_js_context_for_script_world(state->frame, webkit_script_world_get_default());
}

void run_script(const bm::host::FrameEval& eval) {
  JSCContext* context = page_context(eval.frame);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, eval.script.data(), static_cast<gssize>(eval.script.size()));
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// `window.a.b(id, value)` for the function "a.b", `this` being "a", with the
// value parsed as JSON by the engine: no script is compiled for it.
void run_call(const bm::host::FrameCall& call) {
  if (call.json.find('\0') != std::string::npos) return;  // not JSON, and would be cut short
  JSCContext* context = page_context(call.frame);
  if (!context) return;
  JSCValue* owner = jsc_context_get_global_object(context);
  std::string_view path = call.function;
  for (auto dot = path.find('.'); owner && dot != std::string_view::npos; dot = path.find('.')) {
    JSCValue* next = jsc_value_is_object(owner)
                         ? jsc_value_object_get_property(owner, std::string(path.substr(0, dot)).c_str())
                         : nullptr;
    g_object_unref(owner);
    owner = next;
    path.remove_prefix(dot + 1);
  }
  JSCValue* value = owner && jsc_value_is_object(owner) ? jsc_value_new_from_json(context, call.json.c_str()) : nullptr;
  if (value) {
    JSCValue* result = jsc_value_object_invoke_method(owner, std::string(path).c_str(), G_TYPE_UINT, call.id,
                                                      JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(value);
  }
  if (owner) g_object_unref(owner);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// A script or a call for one document, from the shell.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool is_eval = g_strcmp0(name, bm::host::kFrameEvalMessage) == 0;
  if (!is_eval && g_strcmp0(name, bm::host::kFrameCallMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(params, &size, 1));
  const std::string_view text(bytes ? bytes : "", bytes ? size : 0);
  if (is_eval) {
    if (auto eval = bm::host::read_frame_eval(text)) run_script(*eval);
  } else if (auto call = bm::host::read_frame_call(text)) {
    run_call(*call);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_private_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
