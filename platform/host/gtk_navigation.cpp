// Loads and navigation decisions: what the window loads first, the page's
// navigations put to the shell's navigation filter, and the load events.
#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

namespace {

// The policy error code of a load the engine's content rules stopped; the
// engine names no constant for it.
constexpr int kBlockedByContentRules = 104;

}  // namespace

Status GtkHostWindow::navigate(const std::string& url) {
  if (Status admitted = loop_->admit(on_main_thread()); !admitted) return admitted;
  on_main([url](GtkHostWindow& w) {
    if (w.first_load_) w.first_load_ = url;  // the rules are not in force yet
    else webkit_web_view_load_uri(w.view_, url.c_str());
  });
  return {};
}

void GtkHostWindow::reload() {
  on_main([](GtkHostWindow& w) {
    // Before the rules apply the first page is still to come.
    if (!w.first_load_) webkit_web_view_reload(w.view_);
  });
}

void GtkHostWindow::connect_navigation() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void GtkHostWindow::start_top_level_rules(WebKitUserContentManager* content) {
  if (spec_.top_level_hosts.empty() || !spec_.on_navigation) return;
  const std::filesystem::path store =
      spec_.data_dir ? *spec_.data_dir / "content-rules"
                     : std::filesystem::path(g_get_user_cache_dir()) / "brellowmint" / "content-rules";
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  auto apply = [weak](bool) {
    auto w = weak.lock();
    if (!w || !w->view_) return;
    const std::string url = std::move(*w->first_load_);
    w->first_load_.reset();
    w->open_first_page(url);
  };
  first_load_ = spec_.url;
  if (!gtk::add_top_level_rules(content, spec_.top_level_hosts, store, std::move(apply))) first_load_.reset();
}

void GtkHostWindow::open_first_page(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  // Shown once its page is on the way, as a bare engine window is: a view
  // painted before its web process has started can hold the main thread for
  // half a second waiting for a first frame that process is not yet making.
  if (spec_.visible) {
    gtk_widget_show_all(window_);
    if (spec_.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

// The engine's navigation decision does not tell a child frame's navigation
// from the top document's, so the top document's is judged where the engine
// does tell: its content rules stop a load of a host not kept in the window
// before its request leaves (reported from load-failed), and every response
// of the top document is judged before anything of it is shown, as is a load
// that fails without one. New windows are judged before they open. A child
// frame's navigations are not reported: what a page embeds loads in its frame.
gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (!w.spec_.on_navigation) return FALSE;
  NavigationRequest req;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))) req.url = uri;
    req.new_window = true;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)))
      req.url = uri;
  } else {
    return FALSE;
  }
  if (!w.spec_.on_navigation(req)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkHostWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                       gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  // A load the filter itself stopped, or one cancelled, is not asked again;
  // one the content rules stopped is asked for the first time.
  const bool stopped_by_rules = g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRules);
  if (!w.spec_.on_navigation || !failing_uri || (error->domain == WEBKIT_POLICY_ERROR && !stopped_by_rules) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  NavigationRequest req;
  req.url = failing_uri;
  return w.spec_.on_navigation(req) ? FALSE : TRUE;  // refused: no error page, the window stays
}

void GtkHostWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  {
    std::lock_guard lock(w.mu_);
    w.url_ = uri ? uri : "";
  }
  if (event == WEBKIT_LOAD_COMMITTED && w.spec_.on_document_replaced) w.spec_.on_document_replaced();
  if (event == WEBKIT_LOAD_FINISHED) w.report_load_finished(uri ? uri : "");
}

// The view keeps its last frame and nothing more: the hook decides whether a
// page loads again. The address is taken now, since a page that moved within
// itself (history.pushState) reported no load.
void GtkHostWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (const char* uri = webkit_web_view_get_uri(view)) {
    std::lock_guard lock(w.mu_);
    w.url_ = uri;
  }
  const char* why = "it ended";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: why = "it crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "it exceeded its memory limit"; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "the program ended it"; break;
  }
  w.report_web_process_ended(why);
}

}  // namespace bm::host::gtk
