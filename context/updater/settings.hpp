// The updater's settings, read from its `plugin_settings` entry when the
// facility is initialised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsInstallerSettings {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::Passive;
};

struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsInstallerSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;

  InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::Passive; }
};

// Keys of more than one word in camel or kebab form; unknown keys ignored; a
// field given twice, a missing "pubkey", a wrong type, an unknown install
// mode, an endpoint that is not a URL, or (without the insecure flag) one
// that is not https fail.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& value);

// "Error deserializing 'plugins.{name}' within your Kelvo configuration: {error}"
std::string settings_failure(std::string_view facility, std::string_view error);

}  // namespace bm::updater
