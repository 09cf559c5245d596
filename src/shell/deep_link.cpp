// The deep-link facility: which arguments are a link, the current links and
// their announcement.
#include "platform/instance/instance.hpp"
#include "src/bridge/commands/deep_link.hpp"
#include "src/bridge/events/event_bus.hpp"
#include "platform/text/utf8.hpp"
#include "src/shell/links.hpp"

namespace bm::shell {

namespace {

Status add_schemes(const nlohmann::json& entry, std::vector<std::string>& out) {
  if (!entry.is_object()) return fail("invalid deep-link settings: a desktop entry must be an object");
  const auto schemes = entry.find("schemes");
  if (schemes == entry.end() || !schemes->is_array())
    return fail("invalid deep-link settings: missing field `schemes`");
  for (const auto& s : *schemes) {
    if (!s.is_string()) return fail("invalid deep-link settings: a scheme must be a string");
    out.push_back(s.get<std::string>());
  }
  return {};
}

// Arguments are read as Unicode text; one that is not is no link, on either
// road. A second launch hands its arguments over as UTF-8 with every invalid
// sequence replaced by U+FFFD (the receiver decodes that way too), and the
// Windows command line comes with an unpaired surrogate replaced the same
// way, so a replacement character is read as the mark of such text: a link
// holding one is refused just as raw invalid bytes are.
bool is_faithful_text(std::string_view argument) {
  return text::is_valid_utf8(argument) && argument.find("\xEF\xBF\xBD") == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> configured_schemes(const nlohmann::json& settings) {
  if (!settings.is_object()) return fail("invalid deep-link settings: expected an object");
  const auto desktop = settings.find("desktop");
  if (desktop == settings.end()) return fail("invalid deep-link settings: missing field `desktop`");
  std::vector<std::string> out;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop)
      if (Status s = add_schemes(entry, out); !s) return s.error();
  } else if (Status s = add_schemes(*desktop, out); !s) {
    return s.error();
  }
  return out;
}

nlohmann::json deep_link_list_json(const DeepLinkList& links) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& link : links) out.push_back(link.href());
  return out;
}

void take_deep_link_from_arguments(DeepLinkState& state, const std::vector<std::string>& arguments) {
  if (!state.settings) return;
  if (arguments.size() != 2) return;  // the program path and exactly one more
  if (!is_faithful_text(arguments[1])) return;
  auto link = url::Url::parse(arguments[1]);
  if (!link) return;
  bool configured = false;
  for (const auto& scheme : state.schemes) configured = configured || link->scheme() == scheme;
  if (!configured) return;

  // Held across the announcement, so that links are announced in the order
  // they became current.
  std::lock_guard lock(state.mu);
  state.current = DeepLinkList{*link};
  if (state.announce) state.announce(deep_link_list_json(*state.current));
}

std::optional<DeepLinkList> current_deep_links(const DeepLinkState& state) {
  std::lock_guard lock(state.mu);
  return state.current;
}

std::optional<DeepLinkList> current_deep_links(const framework::ApplicationHandle& app) {
  auto state = app.try_state<DeepLinkState>();
  if (!state) return std::nullopt;
  return current_deep_links(*state);
}

framework::Facility deep_link_facility() {
  framework::Facility facility;
  facility.name = "deep-link";
  facility.setup = [](framework::ApplicationHandle& app, const nlohmann::json& settings) -> Status {
    auto state = std::make_shared<DeepLinkState>();
    if (!settings.is_null()) {
      auto schemes = configured_schemes(settings);
      if (!schemes) return schemes.error();
      state->settings = settings;
      state->schemes = std::move(*schemes);
    }
    // The state lives inside the application; a strong handle here would
    // keep the application alive through its own state.
    std::weak_ptr<framework::AppState> weak = app.raw();
    state->announce = [weak](const nlohmann::json& payload) {
      if (auto strong = weak.lock())
        (void)bridge::emit_event(framework::ApplicationHandle(strong), kNewUrlEvent, payload);
    };
    auto environment = app.try_state<framework::EnvironmentRecord>();
    take_deep_link_from_arguments(*state, environment ? environment->args : std::vector<std::string>{});
    app.manage(std::move(state));
    return {};
  };
  facility.commands = bridge::deep_link_commands([](const framework::ApplicationHandle& app) {
    auto links = current_deep_links(app);
    return links ? std::optional(deep_link_list_json(*links)) : std::nullopt;
  });
  return facility;
}

}  // namespace bm::shell
