/*
 * Answers the page's questions about web views, with each target web view resolved from the call's
 * arguments before anything is read. Listing reuses the window labels for both keys, and position
 * and size reuse the window facility's record shapes.
 */
#include "src/bridge/commands/webview.hpp"

#include "src/bridge/commands/window.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

using nlohmann::json;

namespace {

// The target web view's position or size, answered on the main thread (as
// the window's questions are).
framework::Command geometry(std::string name, bool position) {
  return answered(std::move(name), framework::CommandThread::Main, [position](Invocation& i) -> CommandResult {
    Args args(i.command, i.body);
    auto w = resolve_target_webview(i, args);
    if (!w) return w.error();
    return ask_main_thread<nlohmann::ordered_json>(i.app, [w = *w, position] {
      // The geometry is read once on the main thread and one half is kept: `position` true gives
      // webview_position as {x, y}, false gives webview_size as {width, height}.
      auto g = w->geometry();
      return (position ? position_json(g.webview_position) : size_json(g.webview_size)).value();
    });
  });
}

}  // namespace

framework::CommandTable webview_commands() {
  return {
      answered("get_all_webviews", framework::CommandThread::Worker,
               [](Invocation& i) -> CommandResult {
                 nlohmann::ordered_json out = nlohmann::ordered_json::array();
                 for (const auto& label : i.app.window_labels())
                   out.push_back(text::JsonRecord{{"label", label}, {"window_label", label}}.value());
                 return out;
               }),
      geometry("webview_position", true),
      geometry("webview_size", false),
  };
}

}  // namespace bm::bridge
