/*
 * Wires the bridge into an application: it registers the core facilities and the channel facility,
 * puts the bridge's shared state into the application's state store, and adds window decorators
 * for page scripts, the "kelvo" and "ipc" schemes and the posted-message hook. A call over the
 * "ipc" scheme goes through protocol_call to serve_protocol_call, and a posted message goes
 * through posted_message to serve_posted_message. Both hand a request and the once-built
 * DispatchEnv to dispatch_call, and its reply callback answers by the same route the call came in.
 * BridgeRuntime holds that environment, the rendered invoke script and the lock that Caller
 * commands run under.
 */
#include <cstdio>

#include "src/bridge/bridge.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/bridge/commands/app.hpp"
#include "src/bridge/commands/image.hpp"
#include "src/bridge/commands/menu.hpp"
#include "src/bridge/commands/path.hpp"
#include "src/bridge/commands/resources.hpp"
#include "src/bridge/commands/webview.hpp"
#include "src/bridge/commands/window.hpp"
#include "src/bridge/events/page_events.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {
namespace {

// Per-application bridge state.
struct BridgeRuntime {
  std::mutex registry_mu;  // held while a Caller command's handler runs
  // Guards invoke_script, which the first decorated window renders from the page form and invoke
  // key; later windows reuse the same text.
  std::once_flag invoke_once;
  std::string invoke_script;
  // Made at the first call: everything in it stays as it is for the
  // application's life, and a call should not pay for building it.
  std::once_flag env_once;
  DispatchEnv env;
};

// Returns the application's BridgeRuntime, managing a new one when the store has none, then reads
// it back from the store rather than keeping the local pointer.
std::shared_ptr<BridgeRuntime> runtime(const framework::ApplicationHandle& app) {
  if (auto rt = app.try_state<BridgeRuntime>()) return rt;
  app.manage(std::make_shared<BridgeRuntime>());
  return app.try_state<BridgeRuntime>();
}

framework::Facility named(const char* name) {
  framework::Facility f;
  f.name = name;
  return f;
}

// A failed render is reported on stderr and yields no script, so the facility or window goes on
// without that script instead of failing the whole setup.
std::optional<std::string> rendered(Result<std::string> script) {
  if (!script) {
    std::fprintf(stderr, "failed to render a document script: %s\n", script.message().c_str());
    return std::nullopt;
  }
  return std::move(script).value();
}

// A label with no window leaves the weak window reference expired, which callers read as "web view
// not found".
WebviewRef webview_ref(const framework::ApplicationHandle& app, const std::string& label) {
  // One web view per window, under the window's label.
  return WebviewRef{label, label, app.get_window(label)};
}

}  // namespace

// Uses the page form of the native platform.
std::vector<framework::Facility> core_facilities() { return core_facilities(native_page_form()); }

// The order of this name list fixes the indices below (0 path, 1 event, 2 window, 3 webview, 4
// app, 5 resources, 6 image, 7 menu), so adding or moving a name means moving the index
// assignments too. Only path, event and window get init scripts, and the event facility's commands
// come from make_event_facility, not from a commands list.
std::vector<framework::Facility> core_facilities(const PageForm& form) {
  std::vector<framework::Facility> out;
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"})
    out.push_back(named(name));
  out[0].js_init_script = rendered(path_facility_script(form));
  out[1].js_init_script = rendered(event_facility_script());
  make_event_facility(out[1]);
  out[2].js_init_script = rendered(drag_region_script(form));
  out[0].commands = path_commands();
  out[2].commands = window_commands();
  out[3].commands = webview_commands();
  out[4].commands = app_commands();
  out[5].commands = resources_commands();
  out[6].commands = image_commands();
  out[7].commands = menu_commands();
  return out;
}

framework::Facility channel_facility(std::shared_ptr<ChannelDataQueue> queue) {
  framework::Facility f = named(kChannelFacility.data());
  f.commands = {{"fetch", framework::CommandThread::Caller, [queue = std::move(queue)](Invocation& inv) {
                   // A queue captured here takes precedence; when it is null, the invocation's
                   // application supplies its channel queue at each call. A read failure rejects
                   // with its message.
                   auto body = fetch_channel_data(queue ? *queue : *channel_queue(inv.app), inv.headers);
                   if (body) inv.resolver.reply(std::move(body).value());
                   else inv.resolver.reject(body.message());
                 }}};
  return f;
}

namespace {

// The first call fills the environment under call_once and every later call gets the same object,
// so the invoke key, origin rules and access lookup reflect the application at that first call.
const DispatchEnv& dispatch_env(const framework::ApplicationHandle& app, BridgeRuntime& rt) {
  std::call_once(rt.env_once, [&] {
    DispatchEnv& env = rt.env;
    env.invoke_key = app.invoke_key();
    env.origin_rules.virtual_host_form = app.host().os().schemes_on_virtual_hosts;
    env.origin_rules.frontend_url = app.config().frontend_url;
    env.access = authority_lookup(app.context().access_authority);
    // The runtime holds this environment, so it is reached by address.
    env.facilities = [](std::string_view name, const Invocation& inv) -> const framework::Facility* {
      // Resolved per invocation from inv.app, so the environment itself keeps no reference to the
      // application's facilities.
      return inv.app ? inv.app.facilities().find(name) : nullptr;
    };
    // Points into the runtime, so the lock lives as long as the runtime's shared pointer does.
    env.caller_lock = &rt.registry_mu;
    env.app = app.raw();
  });
  return rt.env;
}

// An expired window is passed on as found = false, so serve_protocol_call still answers preflights
// and wrong methods before it answers 500.
void protocol_call(const framework::ApplicationHandle& app, BridgeRuntime& rt, const std::string& webview_label,
                   host::SchemeRequest request, host::SchemeResponder respond) {
  auto ref = webview_ref(app, webview_label);
  const bool found = !ref.window.expired();
  serve_protocol_call(dispatch_env(app, rt), std::move(ref), found, std::move(request), std::move(respond));
}

void posted_message(const framework::ApplicationHandle& app, BridgeRuntime& rt, std::shared_ptr<ChannelDataQueue> queue,
                    const std::string& webview_label, const host::PostedMessage& message) {
  auto ref = webview_ref(app, webview_label);
  auto window = ref.window.lock();
  // A message from a window that no longer exists is dropped with no reply.
  if (!window) return;
  std::weak_ptr<host::Window> weak = window;
  // Replies run in the document that called, and nowhere once it is gone.
  auto evaluate = [weak, frame = message.frame](const host::PageCall& reply) {
    if (auto w = weak.lock()) w->call_in_frame(frame, reply);
  };
  // Passed on to reply_to_message, which shapes the reply for a window that takes calls as data.
  const bool with_script = !window->calls_as_data();
  serve_posted_message(dispatch_env(app, rt), std::move(ref), message.source_url, message.body, std::move(queue),
                       evaluate, with_script);
}

}  // namespace

// Looks the runtime up in the state store on each call; the window handlers skip this by holding
// the runtime.
const DispatchEnv& dispatch_env(const framework::ApplicationHandle& app) { return dispatch_env(app, *runtime(app)); }

// The checks run in a fixed order: OPTIONS is answered as a preflight, any method but POST gets
// 405, a missing web view gets 500, then a parse failure gets 500 with the parser's message. Every
// response, errors included, gets the bridge headers so the page can read it across origins. The
// reply callback ignores the command and ids, as the answer travels back in the HTTP response
// itself.
void serve_protocol_call(const DispatchEnv& env, WebviewRef webview, bool webview_found, host::SchemeRequest request,
                         host::SchemeResponder respond) {
  if (request.method == "OPTIONS") {
    respond(add_bridge_headers(preflight_response()));
    return;
  }
  if (request.method != "POST") {
    respond(add_bridge_headers(plain_text_response(405, "only POST and OPTIONS are allowed")));
    return;
  }
  if (!webview_found) {
    respond(add_bridge_headers(plain_text_response(500, "failed to acquire webview reference")));
    return;
  }
  auto call = parse_protocol_call(std::move(request));
  if (!call) {
    respond(add_bridge_headers(plain_text_response(500, call.message())));
    return;
  }
  dispatch_call(env, std::move(webview), std::move(call).value(),
                [respond = std::move(respond)](BridgeReply reply, const std::string&, CallbackId, CallbackId) {
                  respond(add_bridge_headers(reply_over_protocol(std::move(reply))));
                });
}

void serve_posted_message(const DispatchEnv& env, WebviewRef webview, const std::string& source_url,
                          const std::string& message, std::shared_ptr<ChannelDataQueue> queue,
                          std::function<void(host::PageCall reply)> evaluate, bool with_script) {
  auto msg = read_bridge_message(message);
  if (!msg) {
    // An unreadable message has no callback id to answer to, so its error goes to the page's
    // console, JSON-quoted into the script.
    evaluate(host::PageCall{{}, 0, {}, "console.error(" + to_json_text(msg.message()) + ")"});
    return;
  }
  // Keeps the last parsed source URL per thread, so repeated calls from the same page skip parsing
  // it again.
  thread_local RecentUrl recent;
  const auto& caller = recent.parse(source_url);
  if (!caller) return;  // no caller to judge: no reply

  // Headers start empty and are filled only from the message's options.
  BridgeRequest request{std::move(msg->cmd),       msg->callback, msg->error, caller, std::move(msg->payload), {},
                        std::move(msg->invoke_key)};
  bool blocked = false;
  if (msg->options) {
    request.headers = std::move(msg->options->headers);
    blocked = msg->options->custom_protocol_ipc_blocked;
  }
  dispatch_call(env, std::move(webview), std::move(request),
                [queue = std::move(queue), evaluate = std::move(evaluate), blocked, with_script](
                    BridgeReply reply, const std::string& command, CallbackId callback, CallbackId error) {
                  evaluate(reply_to_message(*queue, command, std::move(reply), callback, error, blocked, with_script));
                });
}

namespace {

void handle_asset_request(const framework::ApplicationHandle& app, const std::string& webview_label,
                          const host::SchemeRequest& request, host::SchemeResponder respond) {
  std::string origin;
  if (auto w = app.get_window(webview_label)) {
    if (auto page = url::Url::parse(w->url())) origin = page->origin();
  }
  const context::AssetTable* assets = app.context().assets.get();
  respond(asset_protocol_reply(request, origin, [assets](const std::string& path) -> std::optional<std::string> {
    return assets ? assets->get(path) : std::nullopt;
  }));
}

}  // namespace

// For each window, replaces spec.init_scripts with the message channel script first, then the list
// build_page_scripts makes from the facilities' scripts and the window's own. When building fails,
// the error goes to stderr and the window keeps only the channel script.
framework::WindowDecorator document_scripts() {
  return [](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
    const PageForm form = page_form_for(app.host().os());
    auto rt = runtime(app);
    std::call_once(rt->invoke_once,
                   [&] { rt->invoke_script = rendered(render_invoke_script(form, app.invoke_key())).value_or(""); });

    // What the window brings is its own; the facilities' scripts are wrapped and
    // placed by the script list.
    std::vector<DocumentScript> own = std::move(spec.init_scripts);
    PageScriptInputs inputs{spec.label, spec.label, false, app.config().freeze_prototype, rt->invoke_script};
    auto scripts = build_page_scripts(form, inputs, app.facilities(), own);
    // The vector was moved from, and its state after a move is unspecified, so it is emptied
    // before the new list is built in it.
    spec.init_scripts.clear();
    spec.init_scripts.push_back({message_channel_script(form), true});
    if (scripts) {
      for (auto& s : *scripts) spec.init_scripts.push_back(std::move(s));
    } else {
      std::fprintf(stderr, "failed to prepare the page scripts: %s\n", scripts.message().c_str());
    }
  };
}

// Adds a "kelvo" and an "ipc" scheme only when the spec has none of that name, so a window's own
// handler of that name is kept. Handlers capture the application weakly and the runtime strongly:
// a window does not keep the application alive, and once it is gone "ipc" answers 500 and posted
// messages are dropped.
framework::WindowDecorator window_decorator() {
  return [](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
    auto has_scheme = [&](std::string_view name) {
      return std::any_of(spec.schemes.begin(), spec.schemes.end(), [&](const auto& s) { return s.first == name; });
    };
    std::weak_ptr<framework::AppState> weak_app = app.raw();
    const std::string label = spec.label;
    // Held by the window's handlers, so a call does not look them up.
    std::shared_ptr<BridgeRuntime> rt = runtime(app);
    std::shared_ptr<ChannelDataQueue> queue = channel_queue(app);
    if (!has_scheme("kelvo")) {
      spec.schemes.emplace_back(
          "kelvo", [weak_app, label](const host::SchemeRequest& req, host::SchemeResponder respond) {
            if (auto s = weak_app.lock())
              handle_asset_request(framework::ApplicationHandle(s), label, req, std::move(respond));
          });
    }
    if (!has_scheme("ipc")) {
      spec.schemes.emplace_back("ipc", [weak_app, label, rt](host::SchemeRequest req, host::SchemeResponder respond) {
        auto s = weak_app.lock();
        if (!s) {
          respond(add_bridge_headers(plain_text_response(500, "failed to acquire webview reference")));
          return;
        }
        protocol_call(framework::ApplicationHandle(s), *rt, label, std::move(req), std::move(respond));
      });
    }
    // Always set, replacing any message hook the spec already had.
    spec.on_message = [weak_app, label, rt, queue](const host::PostedMessage& message) {
      if (auto s = weak_app.lock()) posted_message(framework::ApplicationHandle(s), *rt, queue, label, message);
    };
  };
}

// Registers the core facilities, then the channel facility, then the state that runtime(),
// channel_queue and page_listener_records look up, then the document scripts and the three window
// decorators in the order they are added here.
void install(framework::AppBuilder& builder) {
  for (auto& f : core_facilities()) builder.core_facility(std::move(f));
  builder.core_facility(channel_facility());
  builder.managed([](framework::StateStore& store) {
    store.manage(std::make_shared<ChannelDataQueue>());
    store.manage(std::make_shared<BridgeRuntime>());
    store.manage(std::make_shared<PageListenerRecords>());
  });
  builder.document_scripts(document_scripts());
  builder.window_decorator(window_decorator());
  builder.window_decorator(resource_table_decorator());
  builder.window_decorator(window_events());
}

}  // namespace bm::bridge
