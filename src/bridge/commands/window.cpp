#include "src/bridge/commands/window.hpp"

#include <map>

#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

using nlohmann::json;

json position_json(host::Point p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(host::Size s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const host::Monitor& m) {
  json name = m.name ? json(*m.name) : json(nullptr);
  return {{"name", name},
          {"size", size_json(m.size)},
          {"position", position_json(m.position)},
          {"workArea", {{"position", position_json(m.work_area_position)}, {"size", size_json(m.work_area_size)}}},
          {"scaleFactor", m.scale_factor}};
}

namespace {

using WindowPtr = std::shared_ptr<host::Window>;
using WindowOp = std::function<CommandResult(Invocation&, const Args&, const WindowPtr&)>;

json optional_monitor(const std::optional<host::Monitor>& m) { return m ? monitor_json(*m) : json(nullptr); }

bool contains(const host::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width &&
         y < m.position.y + m.size.height;
}

// A question to the main thread about the window, answered as JSON.
template <class F>
CommandResult ask(const Invocation& inv, const WindowPtr& w, F question) {
  auto r = ask_main_thread<json>(inv.app, [w, question] { return json(question(*w)); });
  if (!r) return r.error();
  return std::move(r).value();
}

template <class F>
CommandResult act(const Invocation& inv, const WindowPtr& w, F change) {
  auto r = ask_main_thread_void(inv.app, [w, change] { change(*w); });
  if (!r) return r.error();
  return json();
}

CommandResult toggle_maximize_internal(const Invocation& inv, const WindowPtr& w) {
  // Three separate exchanges with the main thread: the window may change between them.
  auto state = [&](host::WindowState which) {
    return ask_main_thread<bool>(inv.app, [w, which] { return w->state(which); });
  };
  auto resizable = state(host::WindowState::Resizable);
  if (!resizable) return resizable.error();
  if (!*resizable) return json();
  auto maximized = state(host::WindowState::Maximized);
  if (!maximized) return maximized.error();
  if (*maximized) return act(inv, w, [](host::Window& x) { x.set_maximized(false); });
  auto maximizable = state(host::WindowState::Maximizable);
  if (!maximizable) return maximizable.error();
  if (*maximizable) return act(inv, w, [](host::Window& x) { x.set_maximized(true); });
  return json();
}

const std::map<std::string, host::WindowState, std::less<>>& state_commands() {
  using S = host::WindowState;
  static const std::map<std::string, S, std::less<>> k = {
      {"is_always_on_top", S::AlwaysOnTop}, {"is_closable", S::Closable},   {"is_decorated", S::Decorated},
      {"is_enabled", S::Enabled},           {"is_focused", S::Focused},     {"is_fullscreen", S::Fullscreen},
      {"is_maximizable", S::Maximizable},   {"is_maximized", S::Maximized}, {"is_minimizable", S::Minimizable},
      {"is_minimized", S::Minimized},       {"is_resizable", S::Resizable}, {"is_visible", S::Visible}};
  return k;
}

const std::map<std::string, WindowOp, std::less<>>& window_ops() {
  using W = host::Window;
  static const std::map<std::string, WindowOp, std::less<>> k = {
      {"start_dragging", [](Invocation& i, const Args&, const WindowPtr& w) { return act(i, w, [](W& x) { x.start_dragging(); }); }},
      {"internal_toggle_maximize", [](Invocation& i, const Args&, const WindowPtr& w) { return toggle_maximize_internal(i, w); }},
      {"toggle_maximize", [](Invocation& i, const Args&, const WindowPtr& w) {
         return act(i, w, [](W& x) { x.set_maximized(!x.state(host::WindowState::Maximized)); });
       }},
      {"minimize", [](Invocation& i, const Args&, const WindowPtr& w) { return act(i, w, [](W& x) { x.minimize(); }); }},
      {"close", [](Invocation& i, const Args&, const WindowPtr& w) { return act(i, w, [](W& x) { x.close(); }); }},
      {"current_monitor", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return optional_monitor(x.current_monitor()); });
       }},
      {"inner_position", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return position_json(x.geometry().inner_position); });
       }},
      {"outer_position", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return position_json(x.geometry().outer_position); });
       }},
      {"inner_size", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return size_json(x.client_size()); });
       }},
      {"outer_size", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return size_json(x.geometry().outer_size); });
       }},
      {"scale_factor", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return x.geometry().scale_factor; });
       }},
      {"title", [](Invocation& i, const Args&, const WindowPtr& w) { return ask(i, w, [](const W& x) { return x.title(); }); }},
      {"theme", [](Invocation& i, const Args&, const WindowPtr& w) {
         return ask(i, w, [](const W& x) { return std::string(x.dark_theme() ? "dark" : "light"); });
       }},
  };
  return k;
}

// Commands that ask the host rather than one window; they still resolve
// "label" first, as every window command does.
CommandResult host_query(Invocation& inv, const Args& args) {
  const std::string& c = inv.command;
  host::Host& h = inv.app.host();
  if (c == "available_monitors") {
    return ask_main_thread<json>(inv.app, [&h] {
             json out = json::array();
             for (const auto& m : h.monitors()) out.push_back(monitor_json(m));
             return out;
           });
  }
  if (c == "primary_monitor")
    return ask_main_thread<json>(inv.app, [&h] { return optional_monitor(h.primary_monitor()); });
  if (c == "cursor_position") {
    auto r = ask_main_thread<Result<host::Point>>(inv.app, [&h] { return h.cursor_position(); });
    if (!r) return r.error();
    if (!*r) return r->error();
    return position_json(**r);
  }
  // monitor_from_point
  auto x = args.get<double>("x");
  if (!x) return x.error();
  auto y = args.get<double>("y");
  if (!y) return y.error();
  return ask_main_thread<json>(inv.app, [&h, px = *x, py = *y] {
    for (const auto& m : h.monitors())
      if (contains(m, px, py)) return monitor_json(m);
    return json(nullptr);
  });
}

bool is_host_query(std::string_view c) {
  return c == "available_monitors" || c == "primary_monitor" || c == "cursor_position" || c == "monitor_from_point";
}

}  // namespace

bool window_commands(Invocation& inv) {
  const std::string& c = inv.command;
  if (c == "get_all_windows") {
    run_as_task(inv, [](Invocation& i) -> CommandResult { return json(i.app.window_labels()); });
    return true;
  }
  const auto& ops = window_ops();
  auto op = ops.find(c);
  auto st = state_commands().find(c);
  if (op == ops.end() && st == state_commands().end() && !is_host_query(c)) return false;
  WindowOp body;
  if (op != ops.end()) body = op->second;
  else if (st != state_commands().end())
    body = [which = st->second](Invocation& i, const Args&, const WindowPtr& w) {
      return ask(i, w, [which](const host::Window& x) { return x.state(which); });
    };
  else
    body = [](Invocation& i, const Args& a, const WindowPtr&) { return host_query(i, a); };
  run_as_task(inv, [body = std::move(body)](Invocation& i) -> CommandResult {
    Args args(i.command, i.body);
    auto w = resolve_target_window(i, args);
    if (!w) return w.error();
    return body(i, args, *w);
  });
  return true;
}

bool webview_commands(Invocation& inv) {
  const std::string& c = inv.command;
  if (c == "get_all_webviews") {
    run_as_task(inv, [](Invocation& i) -> CommandResult {
      json out = json::array();
      // One web view per window, under the window's label.
      for (const auto& label : i.app.window_labels()) out.push_back({{"label", label}, {"window_label", label}});
      return out;
    });
    return true;
  }
  if (c != "webview_position" && c != "webview_size") return false;
  run_as_task(inv, [](Invocation& i) -> CommandResult {
    Args args(i.command, i.body);
    auto w = resolve_target_webview(i, args);
    if (!w) return w.error();
    const bool position = i.command == "webview_position";
    return ask(i, *w, [position](const host::Window& x) {
      auto g = x.geometry();
      return position ? position_json(g.webview_position) : size_json(g.webview_size);
    });
  });
  return true;
}

}  // namespace bm::bridge
