/*
 * Renders the page-side scripts from embedded text: each embedded file is trimmed of its trailing
 * line breaks, then its placeholders are filled by plain text replacement, either with raw script
 * text or with a JSON value quoted as a JSON.parse call. The per-host values come from a PageForm.
 * build_page_scripts gathers the rendered pieces into the document-script list in a fixed order,
 * and a template failure stops it before any list is made.
 */
#include "src/bridge/transport/scripts.hpp"

#include "platform/host/frame_message.hpp"

#include "embedded/script_bootstrap.hpp"
#include "embedded/script_core.hpp"
#include "embedded/script_drag.hpp"
#include "embedded/script_event.hpp"
#include "embedded/script_event_init.hpp"
#include "embedded/script_freeze_prototype.hpp"
#include "embedded/script_init_bundle.hpp"
#include "embedded/script_invoke.hpp"
#include "embedded/script_ipc.hpp"
#include "embedded/script_message_channel.hpp"
#include "embedded/script_metadata.hpp"
#include "embedded/script_path.hpp"
#include "embedded/script_pattern.hpp"
#include "embedded/script_serializer.hpp"
#include "embedded/script_unregister_listener.hpp"

namespace bm::bridge {
namespace {

// Matches do not overlap and are found left to right in the original text, so inserted `to` text
// is never searched again: "aXbX" with X replaced by "YY" gives "aYYbYY". An empty `from` would
// match everywhere, so it leaves the text as it is.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  // Each hit moves pos past a non-empty match, so pos is still zero only when nothing matched, and
  // the text is then kept without a copy.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

// The embedded files end with a line break; a script is its text without it.
std::string script_text(std::string_view embedded) {
  while (!embedded.empty() && (embedded.back() == '\n' || embedded.back() == '\r')) embedded.remove_suffix(1);
  return std::string(embedded);
}

}  // namespace

PageForm windows_page_form() { return {"windows", "\\", ";", std::string(host::kWebView2ChannelExpression)}; }
PageForm linux_page_form() { return {"linux", "/", ":", host::frame_channel_expression()}; }

PageForm native_page_form() { return page_form_for(host::Host::native_os()); }

PageForm page_form_for(const host::OsInfo& os) {
  // The host gives its separator as one character, which is widened to a one-character string like
  // the fixed forms use.
  return {os.os_name, std::string(1, os.path_separator), os.path_delimiter, os.post_message_expression};
}

std::string quote_script_value(std::string_view json_text, bool freeze) {
  std::string out = "JSON.parse('";
  out.reserve(json_text.size() + 40);
  // Only backslash and single quote are escaped, which keeps the text inside the single-quoted
  // literal. A JSON escape such as \n becomes \\n, and the literal turns it back into \n for
  // JSON.parse. For example, "a'b" gives JSON.parse('"a\'b"').
  for (char c : json_text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  if (freeze) out += ",(_,v)=>Object.freeze(v)";
  out.push_back(')');
  return out;
}

Result<std::string> render_script_template(std::string_view text, const std::vector<TemplateValue>& values) {
  std::string out(text);
  for (const auto& v : values) {
    if (v.kind == TemplateValue::Kind::Raw) {
      replace_all(out, "__RAW_" + v.name + "__", v.raw);
      continue;
    }
    std::string json;
    try {
      // dump() with its default handler throws on invalid UTF-8 in a string; the failure names the
      // value so the bad input can be found.
      json = v.json.dump();
    } catch (const nlohmann::json::exception& e) {
      return fail("failed to render script value `" + v.name + "`: " + e.what());
    }
    replace_all(out, "__TEMPLATE_" + v.name + "__", quote_script_value(json, false));
  }
  return out;
}

Result<std::string> render_invoke_script(const PageForm& form, std::string_view invoke_key) {
  return render_script_template(
      script_text(embedded::script_invoke),
      {TemplateValue::of_raw("process_ipc_message_fn", script_text(embedded::script_serializer)),
       TemplateValue::of_json("os_name", form.os_name),
       TemplateValue::of_json("fetch_channel_data_command", std::string(kFetchChannelDataCommand)),
       TemplateValue::of_json("invoke_key", std::string(invoke_key))});
}

std::string message_channel_script(const PageForm& form) {
  auto text = script_text(embedded::script_message_channel);
  // Only a raw replacement happens here, and it cannot fail, so this returns plain text rather
  // than a Result.
  replace_all(text, "__RAW_post_message__", form.post_message_expression);
  return text;
}

std::string bootstrap_script() { return script_text(embedded::script_bootstrap); }

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  using nlohmann::json;
  auto text = script_text(embedded::script_metadata);
  // The labels go in as JSON string literals directly, not through JSON.parse. The replace handler
  // turns invalid UTF-8 into U+FFFD instead of throwing, so this cannot fail.
  const auto handler = json::error_handler_t::replace;
  replace_all(text, "__WINDOW_LABEL__", json(std::string(window_label)).dump(-1, ' ', false, handler));
  replace_all(text, "__WEBVIEW_LABEL__", json(std::string(webview_label)).dump(-1, ' ', false, handler));
  return text;
}

std::string event_initialization_script() {
  auto text = script_text(embedded::script_event_init);
  // The ids are inserted exactly as written, with no quoting.
  replace_all(text, "__LISTENERS_FUNCTION__", kListenersFunctionId);
  replace_all(text, "__LISTENERS_OBJECT__", kListenersObjectId);
  return text;
}

Result<std::string> build_init_bundle(const PageForm& form, bool https, bool freeze_prototype) {
  auto pattern = render_script_template(script_text(embedded::script_pattern),
                                        {TemplateValue::of_json("pattern", {{"pattern", "brownfield"}})});
  // The parts are rendered one at a time, and the first failure is returned as it is before the
  // bundle is touched.
  if (!pattern) return pattern.error();
  auto ipc =
      render_script_template(script_text(embedded::script_ipc), {TemplateValue::of_json("isolation_origin", "")});
  if (!ipc) return ipc.error();
  auto core = render_script_template(script_text(embedded::script_core),
                                     {TemplateValue::of_json("os_name", form.os_name),
                                      TemplateValue::of_json("protocol_scheme", https ? "https" : "http")});
  if (!core) return core.error();
  // When freeze_prototype is off, its placeholder is still replaced, with empty text, so no
  // __RAW_freeze_prototype__ is left in the bundle.
  return render_script_template(
      script_text(embedded::script_init_bundle),
      {TemplateValue::of_raw("pattern_script", *pattern), TemplateValue::of_raw("ipc_script", *ipc),
       TemplateValue::of_raw("core_script", *core),
       TemplateValue::of_raw("event_initialization_script", event_initialization_script()),
       TemplateValue::of_raw("freeze_prototype",
                             freeze_prototype ? script_text(embedded::script_freeze_prototype) : "")});
}

Result<std::string> path_facility_script(const PageForm& form) {
  // A backslash separator becomes the JSON text "\\" and, after quoting, JSON.parse('"\\\\"'),
  // which yields one backslash again.
  return render_script_template(
      script_text(embedded::script_path),
      {TemplateValue::of_json("sep", form.path_separator), TemplateValue::of_json("delimiter", form.path_delimiter)});
}

Result<std::string> event_facility_script() {
  // The listener-removal snippet is specialised to the parameter names event and eventId, then
  // becomes the body of an arrow function taking those two names.
  auto snippet = script_text(embedded::script_unregister_listener);
  replace_all(snippet, "__LISTENERS_OBJECT__", kListenersObjectId);
  replace_all(snippet, "__EVENT_ARG__", "event");
  replace_all(snippet, "__EVENT_ID_ARG__", "eventId");
  return render_script_template(
      script_text(embedded::script_event),
      {TemplateValue::of_raw("unregister_listener_function", "(event, eventId) => " + snippet)});
}

Result<std::string> drag_region_script(const PageForm& form) {
  return render_script_template(script_text(embedded::script_drag), {TemplateValue::of_json("os_name", form.os_name)});
}

std::vector<DocumentScript> collect_facility_scripts(const framework::FacilityList& facilities) {
  std::vector<DocumentScript> out;
  for (const auto& f : facilities.items())
    if (f.js_init_script) out.push_back({"(function () { " + *f.js_init_script + " })();", true});
  return out;
}

Result<std::vector<DocumentScript>> build_page_scripts(const PageForm& form, const PageScriptInputs& inputs,
                                                       const framework::FacilityList& facilities,
                                                       const std::vector<DocumentScript>& window_scripts) {
  // The bundle is the only step that can fail, so it is built first and nothing is listed when it
  // fails.
  auto bundle = build_init_bundle(form, inputs.https, inputs.freeze_prototype);
  if (!bundle) return bundle.error();
  std::vector<DocumentScript> out;
  out.push_back({bootstrap_script(), true});
  // The invoke script is used as already rendered; it is not rendered here.
  out.push_back({inputs.invoke_script, true});
  out.push_back({metadata_script(inputs.window_label, inputs.webview_label), true});
  out.push_back({std::move(bundle).value(), true});
  for (auto& s : collect_facility_scripts(facilities)) out.push_back(std::move(s));
  for (const auto& s : window_scripts) out.push_back(s);
  return out;
}

}  // namespace bm::bridge
