// The document scripts every web view gets before its first page: the page
// half of the bridge.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/host/host.hpp"
#include "platform/result.hpp"

namespace bm::bridge {

inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__KELVO_CHANNEL__|fetch";
inline constexpr std::string_view kListenersFunctionId = "__internal_unstable_listeners_function_id__";
inline constexpr std::string_view kListenersObjectId = "__internal_unstable_listeners_object_id__";

using DocumentScript = host::DocumentScript;

// What differs between hosts in the rendered scripts.
struct PageForm {
  std::string os_name;         // "windows", "linux"
  std::string path_separator;  // "\\" or "/"
  std::string path_delimiter;  // ";" or ":"
  // JavaScript expression, evaluated once at document start, that gives the
  // function handing a string to the host's message channel.
  std::string post_message_expression;
};

PageForm windows_page_form();
PageForm linux_page_form();
// The form of the host this program was built for.
PageForm native_page_form();
// The form of a host's values.
PageForm page_form_for(const host::OsInfo& os);

// One placeholder value: `json` fills __TEMPLATE_<name>__ (written as JSON,
// then quoted as a JSON.parse call); `raw` fills __RAW_<name>__ unchanged.
struct TemplateValue {
  enum class Kind { Json, Raw };
  std::string name;
  Kind kind;
  nlohmann::json json;
  std::string raw;

  static TemplateValue of_json(std::string n, nlohmann::json v) { return {std::move(n), Kind::Json, std::move(v), {}}; }
  static TemplateValue of_raw(std::string n, std::string v) { return {std::move(n), Kind::Raw, nullptr, std::move(v)}; }
};

// Replaces each placeholder at every occurrence, in the order given, each
// over the text the previous replacements produced. Fails when a value cannot
// be written as JSON (invalid UTF-8).
Result<std::string> render_script_template(std::string_view text, const std::vector<TemplateValue>& values);

// JSON.parse('<json with \ and ' escaped>') and, with `freeze`, a reviver
// that freezes every parsed object and array.
std::string quote_script_value(std::string_view json_text, bool freeze);

// The invoke script for one run: defines __KELVO_INTERNALS__.postMessage with
// the key held in its closure.
Result<std::string> render_invoke_script(const PageForm& form, std::string_view invoke_key);

std::string message_channel_script(const PageForm& form);
std::string bootstrap_script();
std::string metadata_script(std::string_view window_label, std::string_view webview_label);
Result<std::string> build_init_bundle(const PageForm& form, bool https, bool freeze_prototype);
Result<std::string> path_facility_script(const PageForm& form);
Result<std::string> event_facility_script();
Result<std::string> drag_region_script(const PageForm& form);
std::string event_initialization_script();

// Every facility that has a script, in registration order, each wrapped in an
// immediately invoked function.
std::vector<DocumentScript> collect_facility_scripts(const framework::FacilityList& facilities);

struct PageScriptInputs {
  std::string window_label;
  std::string webview_label;
  bool https = false;
  bool freeze_prototype = false;
  std::string invoke_script;  // render_invoke_script's text for this run
};

// The ordered list after the message-channel script: bootstrap, invoke,
// metadata, initialisation bundle, facility scripts, the window's own.
Result<std::vector<DocumentScript>> build_page_scripts(const PageForm& form, const PageScriptInputs& inputs,
                                                       const framework::FacilityList& facilities,
                                                       const std::vector<DocumentScript>& window_scripts);

}  // namespace bm::bridge
