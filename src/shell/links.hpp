// Sign-in links: the deep-link facility, the relay, the navigation filter and
// the second-instance hand-over, as the shell's run and set-up use them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/host/host.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::shell {

using DeepLinkList = std::vector<url::Url>;

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
inline constexpr std::string_view kSignInPrefix = "brellowmint://auth/callback";
inline constexpr std::string_view kLinksLogTarget = "app_lib";

// The deep-link facility's managed state.
struct DeepLinkState {
  std::optional<nlohmann::json> settings;  // none: no argument is ever a link
  std::vector<std::string> schemes;        // every text of every "schemes" array
  mutable std::mutex mu;                   // held across the announcement
  std::optional<DeepLinkList> current;
  // Emits "deep-link://new-url" with the list as payload; errors are dropped.
  std::function<void(const nlohmann::json& payload)> announce;
};

// The schemes of the deep-link settings: "desktop" is one {"schemes": [...]}
// object or an array of them.
Result<std::vector<std::string>> configured_schemes(const nlohmann::json& settings);

// Accepts the only argument after the program path when it is an absolute URL
// of a configured scheme: it becomes the current links and is announced.
void take_deep_link_from_arguments(DeepLinkState& state, const std::vector<std::string>& arguments);

// The list as JSON: an array of the serializations.
nlohmann::json deep_link_list_json(const DeepLinkList& links);

// The "deep-link" facility (reads the start-up link from the command line
// during its set-up).
framework::Facility deep_link_facility();
// A copy of the current links, or none.
std::optional<DeepLinkList> current_deep_links(const DeepLinkState& state);
std::optional<DeepLinkList> current_deep_links(const framework::ApplicationHandle& app);

// The shell's listener for "deep-link://new-url": parses the payload and relays each link.
void on_new_url(const framework::ApplicationHandle& app, const std::string& payload);
// The payload's links, or none when it is not a JSON array of absolute-URL strings.
std::optional<DeepLinkList> parse_new_url_payload(const std::string& payload);

// The sign-in relay; safe on any thread (a page's emit relays on a worker):
// the window's own calls take its work to the main thread.
void relay_auth_callback(const framework::ApplicationHandle& app, const url::Url& link);

// The relay with its surroundings spelled out (the app form fills them in).
struct RelayContext {
  std::string_view service_origin;
  // The window `main`, or null.
  std::function<std::shared_ptr<host::Window>()> find_main;
};
void relay_auth_callback(const RelayContext& context, const url::Url& link);

// The callback page for `link`, or none when it lacks the sign-in prefix.
std::optional<std::string> sign_in_target(const url::Url& link, std::string_view service_origin);
// The target the relay accepted last (process-wide).
std::optional<std::string> last_relayed_target();

// The web view's navigation handler: true keeps the navigation in the window.
bool filter_navigation(const framework::ApplicationHandle& app, const url::Url& target);
// The hosts whose http and https pages stay in the window.
std::vector<std::string> window_hosts(std::string_view service_host);
std::vector<std::string> window_hosts();
// The decision alone: `open` receives what is handed to the system.
using SystemOpen = std::function<Status(const std::string& target)>;
bool filter_navigation(const url::Url& target, std::string_view service_host, const SystemOpen& open);

// The "single-instance" facility, calling `on_second_instance` in the first instance.
using SecondInstanceCallback = std::function<void(const framework::ApplicationHandle&,
                                                  std::vector<std::string> arguments, std::string working_directory)>;
framework::Facility single_instance_facility(SecondInstanceCallback callback);
void on_second_instance(const framework::ApplicationHandle& app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace bm::shell
