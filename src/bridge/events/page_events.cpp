#include "src/bridge/events/page_events.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "src/bridge/dispatch/args.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {

// An unknown web view counts as document 0; its first replacement makes it 1.
std::uint64_t PageListenerRecords::document(std::string_view webview) const {
  std::lock_guard lock(mu_);
  auto found = documents_.find(webview);
  return found == documents_.end() ? 0 : found->second;
}

bool PageListenerRecords::add(const std::string& webview, const std::string& event, EmitTarget target, EventId id,
                              std::uint64_t document) {
  std::lock_guard lock(mu_);
  auto found = documents_.find(webview);
  // A listener read under 0 whose page then reloaded (now 1) is refused here and nothing is
  // stored.
  if ((found == documents_.end() ? 0 : found->second) != document) return false;
  auto& listeners = by_webview_[webview][event];
  listeners.pairs_.emplace_back(std::move(target), id);
  // Any change to the pairs drops the cached id list so all_ids_json rebuilds it.
  listeners.all_ids_json_.reset();
  return true;
}

void PageListenerRecords::remove(std::string_view event, EventId id) {
  std::lock_guard lock(mu_);
  // Only event and id are known, so every web view is searched; an emptied event is removed, while
  // the web view's entry stays.
  for (auto& [webview, events] : by_webview_) {
    auto found = events.find(event);
    if (found == events.end()) continue;
    auto& listeners = found->second;
    if (!std::erase_if(listeners.pairs_, [id](const auto& pair) { return pair.second == id; })) continue;
    listeners.all_ids_json_.reset();
    if (listeners.pairs_.empty()) events.erase(found);
  }
}

void PageListenerRecords::document_replaced(std::string_view webview) {
  std::lock_guard lock(mu_);
  // A new web view enters at 0 and is raised at once, like any other.
  if (auto found = by_webview_.find(webview); found != by_webview_.end()) by_webview_.erase(found);
  auto number = documents_.find(webview);
  if (number == documents_.end()) number = documents_.emplace(std::string(webview), 0).first;
  ++number->second;
}

bool PageListenerRecords::any(std::string_view event, const TargetTest& test) const {
  std::lock_guard lock(mu_);
  for (const auto& [webview, events] : by_webview_) {
    auto found = events.find(event);
    if (found == events.end()) continue;
    for (const auto& [target, id] : found->second.pairs())
      if (!test || test(target)) return true;
  }
  return false;
}

PageListenerRecords& page_listener_records(const framework::ApplicationHandle& app) {
  if (auto records = app.try_state<PageListenerRecords>()) return *records;
  // Of two threads making it at once, the store keeps the first.
  app.manage(std::make_shared<PageListenerRecords>());
  return *app.try_state<PageListenerRecords>();
}

std::string listen_script(std::string_view event, const EmitTarget& target, CallbackId handler, EventId id) {
  // Makes the listeners object and the event's object when missing, then defines this id's entry
  // with the target JSON and handler id; only that entry is configurable. The event name goes
  // between single quotes as given; on the command path event_arg has checked it against the name
  // rule.
  const std::string object = "window['" + std::string(kListenersObjectId) + "']";
  const std::string name = "'" + std::string(event) + "'";
  return "(function () {\n"
         "  if (" +
         object +
         " === undefined) {\n"
         "    Object.defineProperty(window, '" +
         std::string(kListenersObjectId) +
         "', { value: Object.create(null) });\n"
         "  }\n"
         "  if (" +
         object + "[" + name +
         "] === undefined) {\n"
         "    Object.defineProperty(" +
         object + ", " + name +
         ", { value: Object.create(null) });\n"
         "  }\n"
         "  Object.defineProperty(" +
         object + "[" + name + "], '" + std::to_string(id) +
         "', {\n"
         "    value: { target: " +
         to_json_text(emit_target_json(target)) + ", handlerId: " + std::to_string(handler) +
         " },\n"
         "    configurable: true,\n"
         "  });\n"
         "})()";
}

namespace {

// Ids as a JSON array of numbers, written through a pointer into a buffer of
// the largest size: with a thousand listeners, a string per id or an append
// per character costs several times the writing.
template <class Items, class IdOf>
std::string ids_json_of(const Items& items, IdOf id_of) {
  // A bracket pair plus ten digits and a comma per id, slightly more than needed, so to_chars
  // never runs out: three ids reserve 35 bytes and need at most 34, and no ids give "[]".
  constexpr std::size_t kIdDigits = 10;  // an EventId's most, 2^32 - 1
  std::string out(2 + items.size() * (kIdDigits + 1), '\0');
  char* p = out.data();
  char* const end = p + out.size();
  *p++ = '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) *p++ = ',';
    first = false;
    p = std::to_chars(p, end, EventId{id_of(item)}).ptr;
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace

const std::string& PageListenerRecords::EventPairs::all_ids_json() const {
  // Built on first use and kept until add or remove resets it, so broadcasts to unchanged
  // listeners reuse one string.
  if (!all_ids_json_) all_ids_json_ = ids_json_of(pairs_, [](const auto& pair) { return pair.second; });
  return *all_ids_json_;
}

std::string emit_script(const EmitRecord& record, const std::vector<EventId>& ids) {
  return emit_script(record, ids_json_of(ids, [](EventId id) { return id; }));
}

std::string emit_script(const EmitRecord& record, std::string_view ids_json) {
  // Writes (function () { const fn = window['<function id>']; fn && fn({event: '<name>', payload:
  // <payload>}, <ids>) })(): the payload's JSON text is a literal of the script, the exact size is
  // reserved, and nothing runs if the page lacks the function.
  constexpr std::string_view kOpen = "(function () { const fn = window['";
  constexpr std::string_view kCall = "']; fn && fn({event: '";
  constexpr std::string_view kPayload = "', payload: ";
  constexpr std::string_view kIds = "}, ";
  constexpr std::string_view kClose = ") })()";
  std::string out;
  out.reserve(kOpen.size() + kListenersFunctionId.size() + kCall.size() + record.event.size() + kPayload.size() +
              record.payload.size() + kIds.size() + ids_json.size() + kClose.size());
  for (std::string_view part : {kOpen, kListenersFunctionId, kCall, std::string_view(record.event), kPayload,
                                std::string_view(record.payload), kIds, ids_json, kClose})
    out.append(part);
  return out;
}

Result<EventId> listen_in_page(const framework::ApplicationHandle& app, const std::string& webview,
                               const ScriptEvaluator& evaluate, std::string_view event, EmitTarget target,
                               CallbackId handler, std::optional<std::uint64_t> document) {
  auto& records = page_listener_records(app);
  const std::uint64_t made_by = document ? *document : records.document(webview);
  // The bus's counter is used, so page and shell ids come from one sequence.
  const EventId id = event_bus(app).next_event_id();
  // A document that is gone gets no page record either: its successor would
  // hold one whose handler it never made.
  if (records.document(webview) != made_by) return id;
  // A failed evaluation returns its error with nothing recorded; if the document is replaced after
  // the script ran, add refuses, yet the id is still returned.
  if (Status s = evaluate(listen_script(event, target, handler, id)); !s) return s.error();
  records.add(webview, std::string(event), std::move(target), id, made_by);
  return id;
}

void unlisten_in_page(const framework::ApplicationHandle& app, std::string_view event, EventId id) {
  // Only the record is dropped; no script reaches the page.
  page_listener_records(app).remove(event, id);
}

Status deliver_to_pages(const framework::ApplicationHandle& app, const EmitRecord& record, const TargetTest& test) {
  Status result;
  const auto& records = page_listener_records(app);
  // Each window's records are found under its label. Without a test the cached list of all ids is
  // sent; with one the ids are filtered, and a window whose ids all fail still gets a script with
  // []. The first failed evaluation stops the loop, so later windows miss the event, and becomes
  // the result.
  app.with_windows([&](const std::vector<std::shared_ptr<host::Window>>& windows) {
    records.with_pairs([&](const auto& pairs_of) {
      for (const auto& window : windows) {
        // One web view per window, under the window's label.
        const PageListenerRecords::EventPairs* listeners = pairs_of(window->label(), record.event);
        if (!listeners) continue;
        std::string script;
        if (!test) {
          script = emit_script(record, listeners->all_ids_json());
        } else {
          std::vector<EventId> ids;
          ids.reserve(listeners->pairs().size());
          for (const auto& [target, id] : listeners->pairs())
            if (test(target)) ids.push_back(id);
          script = emit_script(record, ids);
        }
        if (Status s = evaluator_for(window)(script); !s) {
          result = s;
          return;
        }
      }
    });
  });
  return result;
}

namespace {

// Only Window and WebviewWindow listeners with this label count; Webview, AnyLabel and App ones do
// not.
bool labelled_window(const EmitTarget& target, const std::string& label) {
  return (target.kind == EmitTarget::Kind::Window || target.kind == EmitTarget::Kind::WebviewWindow) &&
         target.label == label;
}

}  // namespace

namespace {
TargetTest window_test(const std::string& label) {
  return [label](const EmitTarget& target) {
    // For "main": Any listeners and Window or WebviewWindow "main" pass, AnyLabel "main" does not;
    // the same test filters shell listeners.
    return target.kind == EmitTarget::Kind::Any || labelled_window(target, label);
  };
}
}  // namespace

Status emit_to_window(const framework::ApplicationHandle& app, const std::string& label, std::string_view event,
                      const std::optional<nlohmann::json>& payload) {
  return event_bus(app).emit_matching(event, payload, window_test(label));
}

Status emit_to_window(const framework::ApplicationHandle& app, const std::string& label, std::string_view event,
                      const text::JsonRecord& payload) {
  return event_bus(app).emit_matching(event, payload, window_test(label));
}

bool has_page_listener(const framework::ApplicationHandle& app, std::string_view event, const TargetTest& test) {
  return page_listener_records(app).any(event, test);
}

bool window_close_requested(const framework::ApplicationHandle& app, const std::string& label) {
  constexpr std::string_view kEvent = "kelvo://close-requested";
  // Only page listeners aimed at this window hold the close; Any listeners get the event but hold
  // nothing. The check precedes the emit, whose failure is ignored, and the answer is true only
  // when nothing holds.
  const bool held = has_page_listener(app, kEvent, [&](const EmitTarget& t) { return labelled_window(t, label); });
  (void)emit_to_window(app, label, kEvent, std::nullopt);
  return !held;
}

namespace {

Result<std::string> event_arg(const Invocation& inv) {
  auto event = string_arg(inv, "event");
  // Errors of string_arg pass through unchanged; a bad name is reported with the name rule.
  if (event && !is_valid_event_name(*event)) return fail(invalid_args("event", inv.command, kEventNameRule));
  return event;
}

Result<EmitTarget> target_arg(const Invocation& inv) {
  auto value = required_arg(inv, "target");
  if (!value) return value.error();
  auto target = emit_target_from_json(**value);
  // A malformed target is reported under its argument name with the parser's message.
  if (!target) return fail(invalid_args("target", inv.command, target.message()));
  return target;
}

std::optional<nlohmann::json> payload_arg(const Invocation& inv) {
  const nlohmann::json* payload = find_arg(inv, "payload");
  // Missing or null both become nullopt, which emit writes as "null".
  if (!payload || payload->is_null()) return std::nullopt;
  return *payload;
}

// Runs `work` as a task of the worker pool and answers its status as null.
template <class Work>
void answer_later(const Invocation& inv, Work work) {
  // The resolver is copied into the task, which answers null on success or the status message on
  // failure.
  inv.app.workers().spawn([resolver = inv.resolver, work = std::move(work)]() mutable {
    Status s = work();
    if (s) resolver.resolve(nullptr);
    else resolver.reject(s.message());
  });
}

// Reads the arguments on the dispatching thread, which refuses bad ones at
// once, and does the work as a task of the worker pool.
void event_command(Invocation& inv) {
  const std::string& command = inv.command;
  auto refuse = [&](const Error& e) { inv.resolver.reject(e.message); };
  const framework::ApplicationHandle app = inv.app;

  // emit_to checks its target before its event name, so a call bad in both reports the target.
  if (command == "emit_to") {
    auto target = target_arg(inv);
    if (!target) return refuse(target.error());
    auto event = event_arg(inv);
    if (!event) return refuse(event.error());
    answer_later(inv, [app, target = *target, event = *event, payload = payload_arg(inv)] {
      return event_bus(app).emit(event, payload, target);
    });
    return;
  }

  auto event = event_arg(inv);
  if (!event) return refuse(event.error());
  if (command == "emit") {
    answer_later(inv, [app, event = *event, payload = payload_arg(inv)] {
      return event_bus(app).emit(event, payload, std::nullopt);
    });
  } else if (command == "unlisten") {
    auto id = u32_arg(inv, "eventId");
    if (!id) return refuse(id.error());
    answer_later(inv, [app, event = *event, id = *id]() -> Status {
      unlisten_in_page(app, event, id);
      return {};
    });
  } else {
    // The one registered command left is listen; it answers with the new id, so it spawns its own
    // task instead of using answer_later.
    auto target = target_arg(inv);
    if (!target) return refuse(target.error());
    auto handler = u32_arg(inv, "handler");
    if (!handler) return refuse(handler.error());
    // The calling document, as it is while its call is dispatched.
    const std::uint64_t document = page_listener_records(app).document(inv.webview.label);
    inv.app.workers().spawn([resolver = inv.resolver, app, webview = inv.webview, event = *event, target = *target,
                             handler = *handler, document] {
      // A document replaced between dispatch and this task makes listen_in_page skip script and
      // record, yet still answer with an id.
      auto id = listen_in_page(app, webview.label, evaluator_for(webview.window), event, target, handler, document);
      if (id) resolver.resolve(*id);
      else resolver.reject(id.message());
    });
  }
}

// The new window and its web view, both under the window's label.
void announce_window(const framework::ApplicationHandle& app, const std::string& label) {
  // webview-created goes before window-created, with one payload; failures are ignored.
  const nlohmann::json payload = {{"label", label}};
  (void)emit_event(app, "kelvo://webview-created", payload);
  (void)emit_event(app, "kelvo://window-created", payload);
}

// Calls `before`, then `after` (a hook the window already had).
template <class... Args>
std::function<void(Args...)> chained(std::type_identity_t<std::function<void(Args...)>> before,
                                     std::function<void(Args...)> after) {
  // type_identity_t keeps before out of deduction, so Args come from after and before may be a
  // lambda; with no before, after is returned as is, and an empty after is skipped at call time.
  if (!before) return after;
  return [before = std::move(before), after = std::move(after)](Args... args) {
    before(args...);
    if (after) after(args...);
  };
}

}  // namespace

void make_event_facility(framework::Facility& facility) {
  for (const char* name : {"listen", "unlisten", "emit", "emit_to"})
    facility.commands.add({name, framework::CommandThread::Caller, event_command});
  facility.setup = [](framework::ApplicationHandle& app, const nlohmann::json&) -> Status {
    // Only a weak pointer: the bus lives in the app state, so a strong one kept by its page
    // delivery would keep that state alive. With the state gone, page delivery succeeds doing
    // nothing.
    std::weak_ptr<framework::AppState> weak = app.raw();
    event_bus(app).set_page_delivery([weak](const EmitRecord& record, const TargetTest& test) -> Status {
      auto s = weak.lock();
      return s ? deliver_to_pages(framework::ApplicationHandle(s), record, test) : Status{};
    });
    return {};
  };
  facility.on_event = [](framework::ApplicationHandle& app, const framework::RunEvent& event) {
    if (event.kind == framework::RunEventKind::WindowCreated) announce_window(app, event.label);
  };
}

framework::WindowDecorator window_events() {
  // Each chained hook runs its new part first, then the one the spec already had; the emits go to
  // this window through window_test and are dropped once the app state is gone.
  return [](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
    std::weak_ptr<framework::AppState> weak = app.raw();
    const std::string label = spec.label;
    // Window events come from the host on the main thread.
    auto emit = [weak, label](std::string_view event, std::optional<nlohmann::json> payload) {
      if (auto s = weak.lock()) (void)emit_to_window(framework::ApplicationHandle(s), label, event, payload);
    };
    auto emit_record = [weak, label](std::string_view event, const text::JsonRecord& payload) {
      if (auto s = weak.lock()) (void)emit_to_window(framework::ApplicationHandle(s), label, event, payload);
    };
    spec.on_resized = chained(
        [emit_record](std::uint32_t w, std::uint32_t h) {
          emit_record("kelvo://resize", text::JsonRecord{{"width", w}, {"height", h}});
        },
        std::move(spec.on_resized));
    spec.on_moved = chained(
        [emit_record](std::int32_t x, std::int32_t y) {
          emit_record("kelvo://move", text::JsonRecord{{"x", x}, {"y", y}});
        },
        std::move(spec.on_moved));
    spec.on_focus_changed =
        chained([emit](bool focused) { emit(focused ? "kelvo://focus" : "kelvo://blur", std::nullopt); },
                std::move(spec.on_focus_changed));
    spec.on_scale_changed = chained(
        [emit_record](double scale, std::uint32_t w, std::uint32_t h) {
          // The text keeps the written key order: scaleFactor, then size with width before height.
          emit_record(
              "kelvo://scale-change",
              text::JsonRecord{{"scaleFactor", scale}, {"size", text::JsonRecord{{"width", w}, {"height", h}}}});
        },
        std::move(spec.on_scale_changed));
    spec.on_theme_changed =
        chained([emit](bool dark) { emit("kelvo://theme-changed", nlohmann::json(dark ? "dark" : "light")); },
                std::move(spec.on_theme_changed));
    spec.on_closed = chained([emit] { emit("kelvo://destroyed", std::nullopt); }, std::move(spec.on_closed));
    // A replaced document and an ended web process both clear this window's page records and raise
    // its document number.
    auto document_gone = [weak, label] {
      if (auto s = weak.lock()) page_listener_records(framework::ApplicationHandle(s)).document_replaced(label);
    };
    spec.on_document_replaced = chained(document_gone, std::move(spec.on_document_replaced));
    // A document whose engine process ended has no listener left either.
    spec.on_web_process_ended =
        chained([document_gone](const std::string&) { document_gone(); }, std::move(spec.on_web_process_ended));
    // Not chained: the previous hook runs first and a false from it is final; then a missing app
    // state answers true, else page listeners decide.
    spec.on_close_requested = [weak, label, previous = std::move(spec.on_close_requested)] {
      if (previous && !previous()) return false;
      auto s = weak.lock();
      return !s || window_close_requested(framework::ApplicationHandle(s), label);
    };
  };
}

}  // namespace bm::bridge
