/*
 * Turns the updater's JSON settings into an UpdaterSettings, failing on the first problem with a
 * message that names the offending JSON value's kind. Each field is found through `field`, which
 * accepts either key spelling and rejects both at once; absent fields keep the struct's defaults.
 * The https rule on endpoints is checked only after every field is read, so the insecure-transport
 * flag may appear anywhere in the object.
 */
#include "context/updater/settings.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;

// Describes a value for error texts; booleans and numbers show their value and strings their
// quoted JSON, e.g. "invalid type: integer `3`, expected a string".
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return v.is_number_float() ? "floating point `" + v.dump() + "`" : "integer `" + v.dump() + "`";
  }
}

Error wrong_type(const json& v, std::string_view expected) {
  return fail("invalid type: " + type_name(v) + ", expected " + std::string(expected));
}

// The value under the camel or the kebab key (the same for one-word keys);
// both present is a duplicate.
Result<const json*> field(const json& object, std::string_view camel, std::string_view kebab) {
  // When both spellings are the same, only one lookup runs, so a one-word key can never be a
  // duplicate of itself.
  auto a = object.find(camel);
  auto b = camel == kebab ? object.end() : object.find(kebab);
  if (a != object.end() && b != object.end()) return fail("duplicate field `" + std::string(camel) + "`");
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  // Absence is a success holding a null pointer, not an error.
  return static_cast<const json*>(nullptr);
}

// The field's value as `read` makes it; an absent field leaves `out` as it is.
template <class T, class Read>
Status read_field(const json& object, std::string_view camel, std::string_view kebab, Read read, T& out) {
  auto f = field(object, camel, kebab);
  if (!f) return f.error();
  // Only absence skips `read`: an explicit JSON null reaches it and fails as a wrong type.
  if (!*f) return {};
  auto value = read(**f);
  if (!value) return value.error();
  out = std::move(*value);
  return {};
}

Result<bool> read_boolean(const json& v) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  return v.get<bool>();
}

Status read_bool(const json& object, std::string_view camel, std::string_view kebab, bool& out) {
  return read_field(object, camel, kebab, read_boolean, out);
}

Result<std::vector<std::string>> read_strings(const json& v) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return wrong_type(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<InstallMode> read_mode(const json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  auto s = v.get<std::string>();
  // Matching is exact and case-sensitive, so "BasicUi" is an unknown variant.
  if (s == "basicUi") return InstallMode::BasicUi;
  if (s == "quiet") return InstallMode::Quiet;
  if (s == "passive") return InstallMode::Passive;
  return fail("unknown variant `" + s + "`, expected one of `basicUi`, `quiet`, `passive`");
}

// Both fields are optional and keep the struct defaults, an empty argument list and Passive.
Result<WindowsInstallerSettings> read_windows(const json& v) {
  if (!v.is_object()) return wrong_type(v, "struct WindowsConfig");
  WindowsInstallerSettings w;
  if (auto st = read_field(v, "installerArgs", "installer-args", read_strings, w.installer_args); !st)
    return st.error();
  if (auto st = read_field(v, "installMode", "install-mode", read_mode, w.install_mode); !st) return st.error();
  return w;
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const json& value) {
  if (!value.is_object()) return wrong_type(value, "struct Config");
  UpdaterSettings s;
  auto endpoints = field(value, "endpoints", "endpoints");
  if (!endpoints) return endpoints.error();
  // An absent endpoints key leaves the list empty, while a null one fails in read_strings. The
  // first entry that does not parse as a URL ends the parse.
  if (*endpoints) {
    auto list = read_strings(**endpoints);
    if (!list) return list.error();
    for (const auto& text : *list) {
      auto u = url::Url::parse(text);
      if (!u) return fail(u.message());
      s.endpoints.push_back(std::move(*u));
    }
  }
  auto pubkey = field(value, "pubkey", "pubkey");
  if (!pubkey) return pubkey.error();
  // pubkey is the only required field; its content is not checked here.
  if (!*pubkey) return fail("missing field `pubkey`");
  if (!(*pubkey)->is_string()) return wrong_type(**pubkey, "a string");
  s.pubkey = (*pubkey)->get<std::string>();
  auto windows = field(value, "windows", "windows");
  if (!windows) return windows.error();
  // Here, unlike the other fields, a JSON null counts as absent and windows stays unset.
  if (*windows && !(*windows)->is_null()) {
    auto w = read_windows(**windows);
    if (!w) return w.error();
    s.windows = std::move(*w);
  }
  if (auto st = read_bool(value, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
                          s.dangerous_insecure_transport_protocol);
      !st)
    return st.error();
  if (auto st = read_bool(value, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
                          s.dangerous_accept_invalid_certs);
      !st)
    return st.error();
  if (auto st = read_bool(value, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                          s.dangerous_accept_invalid_hostnames);
      !st)
    return st.error();
  if (!s.dangerous_insecure_transport_protocol)
    for (const auto& e : s.endpoints)
      if (e.scheme() != "https")
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return s;
}

std::string settings_failure(std::string_view facility, std::string_view error) {
  return "Error deserializing 'plugins." + std::string(facility) +
         "' within your Kelvo configuration: " + std::string(error);
}

}  // namespace bm::updater
