/*
 * Builds the window facility's command table and the point, size and monitor records that the
 * webview facility also uses. Most commands resolve their target window from the call's arguments
 * first. A question (ask) goes to the main thread and is answered as ordered JSON. A change (act)
 * runs there too and answers JSON null. Questions are registered to run on the main thread and
 * changes on a worker that waits for it; the host-wide commands still resolve "label", so a bad
 * label fails them too.
 */
#include "src/bridge/commands/window.hpp"

#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

using nlohmann::json;

using Ordered = nlohmann::ordered_json;

text::JsonRecord position_json(host::Point p) { return {{"x", p.x}, {"y", p.y}}; }
text::JsonRecord size_json(host::Size s) { return {{"width", s.width}, {"height", s.height}}; }

text::JsonRecord monitor_json(const host::Monitor& m) {
  // A monitor without a name is written as JSON null rather than left out, so the record always
  // has all five keys.
  json name = m.name ? json(*m.name) : json(nullptr);
  return {{"name", name},
          {"size", size_json(m.size)},
          {"position", position_json(m.position)},
          {"workArea",
           text::JsonRecord{{"position", position_json(m.work_area_position)}, {"size", size_json(m.work_area_size)}}},
          {"scaleFactor", m.scale_factor}};
}

namespace {

using WindowPtr = std::shared_ptr<host::Window>;
using WindowOp = std::function<CommandResult(Invocation&, const Args&, const WindowPtr&)>;

// The page gets null when the host reports no monitor.
Ordered optional_monitor(const std::optional<host::Monitor>& m) {
  return m ? monitor_json(*m).value() : Ordered(nullptr);
}

// A record becomes its ordered JSON value, which keeps its key order. Any other answer (bool,
// double, string) picks the template below and uses ordered_json's own conversion.
Ordered answer_value(const text::JsonRecord& record) { return record.value(); }
template <class T>
Ordered answer_value(const T& value) {
  return Ordered(value);
}

// A half-open test: left and top edges belong to the monitor, right and bottom edges do not. For
// example, a 1920-wide monitor at x 0 holds x 1919.5 but not 1920, so a border point matches only
// one of two side-by-side monitors.
bool contains(const host::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height;
}

// A question to the main thread about the window, answered as JSON.
template <class F>
CommandResult ask(const Invocation& inv, const WindowPtr& w, F question) {
  // The lambda holds its own copy of the window pointer and the question. A failed exchange with
  // the main thread becomes the command's error.
  auto r = ask_main_thread<Ordered>(inv.app, [w, question] { return answer_value(question(*w)); });
  if (!r) return r.error();
  return std::move(r).value();
}

template <class F>
CommandResult act(const Invocation& inv, const WindowPtr& w, F change) {
  // Once the main thread has run the change, the command answers JSON null.
  auto r = ask_main_thread_void(inv.app, [w, change] { change(*w); });
  if (!r) return r.error();
  return json();
}

// A window that is not resizable is left alone. Otherwise a maximized window is restored, and an
// unmaximized one is maximized only if it is maximizable. Every outcome answers null.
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
  // Neither maximized nor maximizable: nothing to toggle.
  return json();
}

using S = host::WindowState;
// Each is_* command reads one state flag and answers it as a JSON boolean; window_commands turns
// these pairs into questions.
constexpr std::pair<const char*, S> kStateCommands[] = {
    {"is_always_on_top", S::AlwaysOnTop}, {"is_closable", S::Closable},   {"is_decorated", S::Decorated},
    {"is_enabled", S::Enabled},           {"is_focused", S::Focused},     {"is_fullscreen", S::Fullscreen},
    {"is_maximizable", S::Maximizable},   {"is_maximized", S::Maximized}, {"is_minimizable", S::Minimizable},
    {"is_minimized", S::Minimized},       {"is_resizable", S::Resizable}, {"is_visible", S::Visible}};

// Commands that ask the host rather than one window; they still resolve
// "label" first, as every window command does.
CommandResult available_monitors(Invocation& inv) {
  // The host is captured by reference. This holds because the command waits for the main thread's
  // answer before it returns.
  host::Host& h = inv.app.host();
  return ask_main_thread<Ordered>(inv.app, [&h] {
    Ordered out = Ordered::array();
    for (const auto& m : h.monitors()) out.push_back(monitor_json(m).value());
    return out;
  });
}

CommandResult primary_monitor(Invocation& inv) {
  host::Host& h = inv.app.host();
  return ask_main_thread<Ordered>(inv.app, [&h] { return optional_monitor(h.primary_monitor()); });
}

CommandResult cursor_position(Invocation& inv) {
  host::Host& h = inv.app.host();
  // There are two layers of failure: the outer result is the exchange with the main thread, the
  // inner one is the host failing to read the cursor. Either one becomes the command's error.
  auto r = ask_main_thread<Result<host::Point>>(inv.app, [&h] { return h.cursor_position(); });
  if (!r) return r.error();
  if (!*r) return r->error();
  return position_json(**r);
}

CommandResult monitor_from_point(Invocation& inv, const Args& args) {
  host::Host& h = inv.app.host();
  auto x = args.get<double>("x");
  if (!x) return x.error();
  auto y = args.get<double>("y");
  if (!y) return y.error();
  // The coordinates are copied into the task. Monitors are tried in the host's order and the first
  // containing the point wins; a point on no monitor answers null. For example, (1920, 10) with
  // monitors at x 0 and x 1920, each 1920 wide, gives the second.
  return ask_main_thread<Ordered>(inv.app, [&h, px = *x, py = *y] {
    for (const auto& m : h.monitors())
      if (contains(m, px, py)) return monitor_json(m).value();
    return Ordered(nullptr);
  });
}

// A command on the target window: "label" is resolved first. A change is a
// worker task that waits for the main thread; a question is answered on the
// main thread itself, where a page's call arrives: a task would only hand it
// back there, at the price of four thread wake-ups.
framework::Command on_window(std::string name, WindowOp op,
                             framework::CommandThread thread = framework::CommandThread::Worker) {
  // Args reads the invocation's body in place, so it is used only within this call.
  return answered(std::move(name), thread, [op = std::move(op)](Invocation& i) -> CommandResult {
    Args args(i.command, i.body);
    auto w = resolve_target_window(i, args);
    if (!w) return w.error();
    return op(i, args, *w);
  });
}

// Questions run on the main thread; changes keep on_window's default, the worker.
framework::Command question(std::string name, WindowOp op) {
  return on_window(std::move(name), std::move(op), framework::CommandThread::Main);
}

}  // namespace

framework::CommandTable window_commands() {
  using W = host::Window;
  using A = const Args&;
  using P = const WindowPtr&;
  framework::CommandTable table{
      answered("get_all_windows", framework::CommandThread::Worker,
               [](Invocation& i) -> CommandResult { return json(i.app.window_labels()); }),
      on_window("start_dragging", [](Invocation& i, A, P w) { return act(i, w, [](W& x) { x.start_dragging(); }); }),
      on_window("internal_toggle_maximize", [](Invocation& i, A, P w) { return toggle_maximize_internal(i, w); }),
      on_window("toggle_maximize",
                [](Invocation& i, A, P w) {
                  // The read and the write happen in one main-thread task, so the state cannot
                  // change between them. Unlike internal_toggle_maximize, this checks neither
                  // resizable nor maximizable.
                  return act(i, w, [](W& x) { x.set_maximized(!x.state(host::WindowState::Maximized)); });
                }),
      on_window("minimize", [](Invocation& i, A, P w) { return act(i, w, [](W& x) { x.minimize(); }); }),
      on_window("close", [](Invocation& i, A, P w) { return act(i, w, [](W& x) { x.close(); }); }),
      question("current_monitor",
               [](Invocation& i, A, P w) {
                 // Answers null when the host finds no monitor for the window.
                 return ask(i, w, [](const W& x) { return optional_monitor(x.current_monitor()); });
               }),
      question("inner_position",
               [](Invocation& i, A, P w) {
                 return ask(i, w, [](const W& x) { return position_json(x.geometry().inner_position); });
               }),
      question("outer_position",
               [](Invocation& i, A, P w) {
                 return ask(i, w, [](const W& x) { return position_json(x.geometry().outer_position); });
               }),
      question("inner_size",
               [](Invocation& i, A, P w) { return ask(i, w, [](const W& x) { return size_json(x.client_size()); }); }),
      question("outer_size",
               [](Invocation& i, A, P w) {
                 // The outer size comes from the geometry snapshot, while inner_size reads
                 // client_size.
                 return ask(i, w, [](const W& x) { return size_json(x.geometry().outer_size); });
               }),
      question("scale_factor",
               [](Invocation& i, A, P w) { return ask(i, w, [](const W& x) { return x.geometry().scale_factor; }); }),
      question("title", [](Invocation& i, A, P w) { return ask(i, w, [](const W& x) { return x.title(); }); }),
      question("theme",
               [](Invocation& i, A, P w) {
                 // The answer is the string "dark" or "light", not a boolean.
                 return ask(i, w, [](const W& x) { return std::string(x.dark_theme() ? "dark" : "light"); });
               }),
      question("available_monitors", [](Invocation& i, A, P) { return available_monitors(i); }),
      question("primary_monitor", [](Invocation& i, A, P) { return primary_monitor(i); }),
      question("cursor_position", [](Invocation& i, A, P) { return cursor_position(i); }),
      question("monitor_from_point", [](Invocation& i, A a, P) { return monitor_from_point(i, a); }),
  };
  // The state questions are added after the listed commands, one for each pair in kStateCommands.
  for (const auto& [name, state] : kStateCommands) {
    const S which = state;  // clang before 16 cannot capture a structured binding
    table.add(question(
        name, [which](Invocation& i, A, P w) { return ask(i, w, [which](const W& x) { return x.state(which); }); }));
  }
  return table;
}

}  // namespace bm::bridge
