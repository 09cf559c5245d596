// Sign-in links: the deep-link facility, the relay, the navigation filter and
// the second-instance hand-over, as the shell's run and set-up use them.
#pragma once

#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/url/url.hpp"

namespace bm::shell {

using DeepLinkList = std::vector<url::Url>;

// The "deep-link" facility (reads the start-up link from the command line
// during its set-up).
app::Facility deep_link_facility();
// A copy of the current links, or none.
std::optional<DeepLinkList> current_deep_links(const app::ApplicationHandle& app);

// The shell's listener for "deep-link://new-url": parses the payload and relays each link.
void on_new_url(const app::ApplicationHandle& app, const std::string& payload);
void relay_auth_callback(const app::ApplicationHandle& app, const url::Url& link);

// The web view's navigation handler: true keeps the navigation in the window.
bool filter_navigation(const app::ApplicationHandle& app, const url::Url& target);

// The "single-instance" facility, calling `on_second_instance` in the first instance.
using SecondInstanceCallback = std::function<void(const app::ApplicationHandle&, std::vector<std::string> arguments,
                                                  std::string working_directory)>;
app::Facility single_instance_facility(SecondInstanceCallback callback);
void on_second_instance(const app::ApplicationHandle& app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace bm::shell
