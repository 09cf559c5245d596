// Installs the page bridge into the application: the core facilities, the
// channel facility and the window decorator that gives every web view its
// document scripts, the call protocol, the asset protocol and the message
// handler.
#pragma once

#include <vector>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {

inline constexpr std::string_view kKelvoVersion = "2.11.5";

// "path", "event", "window", "webview", "app", "resources", "image", "menu",
// in this order; path, event and window carry their document scripts.
// Their scripts are rendered for `form`, the built-for host's by default.
std::vector<framework::Facility> core_facilities();
std::vector<framework::Facility> core_facilities(const PageForm& form);
class ChannelDataQueue;
// "__KELVO_CHANNEL__" with its one command, `fetch`, served from `queue`;
// null: from the calling application's.
framework::Facility channel_facility(std::shared_ptr<ChannelDataQueue> queue = nullptr);

// Puts together every window's document scripts (the script list).
framework::WindowDecorator document_scripts();
// Gives every web view the call and asset protocols and the message handler.
framework::WindowDecorator window_decorator();

// Registers the core facilities, the channel facility, the channel data queue
// and the window decorator.
void install(framework::AppBuilder& builder);

// The application's own environment, made once.
const DispatchEnv& dispatch_env(const framework::ApplicationHandle& app);

// The transports without an application, for stand-ins of other hosts.
void serve_protocol_call(const DispatchEnv& env, WebviewRef webview, bool webview_found, host::SchemeRequest request,
                         host::SchemeResponder respond);
// `evaluate` makes the reply's call (or runs its script) in the page that
// posted the message; `with_script` as for reply_to_message.
void serve_posted_message(const DispatchEnv& env, WebviewRef webview, const std::string& source_url,
                          const std::string& message, std::shared_ptr<ChannelDataQueue> queue,
                          std::function<void(host::PageCall reply)> evaluate, bool with_script = true);

}  // namespace bm::bridge
