// Requests to the web view's custom URL schemes: handed to the scheme's
// handler, and each finished exactly once with its reply or an error.
#include <atomic>

#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

namespace {

// Per-scheme data handed to WebKit, freed by the engine with the context.
struct SchemeBinding {
  SchemeHandler handler;
};
void free_binding(gpointer data) { delete static_cast<SchemeBinding*>(data); }

void finish_scheme(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The stream owns the body from here on; the engine reads it from there.
  const auto size = static_cast<gint64>(response.body.size());
  GInputStream* stream = body_stream_new(std::move(response.body));
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : response.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, v.c_str());
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
}

// One scheme request the engine waits on. It is finished exactly once: by the
// first reply, or, when every copy of its responder is dropped unanswered, with
// an error, so that the page's fetch settles and the engine lets it go.
class PendingScheme {
 public:
  explicit PendingScheme(WebKitURISchemeRequest* request) : request_(request) { g_object_ref(request_); }
  PendingScheme(const PendingScheme&) = delete;
  PendingScheme& operator=(const PendingScheme&) = delete;
  ~PendingScheme() {
    WebKitURISchemeRequest* request = request_;
    if (done_.exchange(true)) {
      on_main_loop([request] { g_object_unref(request); });
      return;
    }
    on_main_loop([request] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "request not answered");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }
  void reply(SchemeResponse response) {
    if (done_.exchange(true)) return;
    g_object_ref(request_);
    on_main_loop([request = request_, response = std::move(response)]() mutable {
      finish_scheme(request, std::move(response));
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> done_{false};
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest req;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (const char* u = webkit_uri_scheme_request_get_uri(request)) req.url = u;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  auto pending = std::make_shared<PendingScheme>(request);
  binding->handler(std::move(req), [pending](SchemeResponse response) { pending->reply(std::move(response)); });
}

}  // namespace

void register_schemes(WebKitWebContext* context, const std::vector<std::pair<std::string, SchemeHandler>>& schemes) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : schemes) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, new SchemeBinding{handler},
                                           free_binding);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

}  // namespace bm::host::gtk
