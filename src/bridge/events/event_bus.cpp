// The shell side of the event bus: listener table, pending operations, emit.
#include "src/bridge/events/event_bus.hpp"

#include <unicode/uchar.h>

#include <cstdio>

namespace bm::bridge {

namespace {

// In the order of EmitTarget::Kind: emit_target_json indexes it by the enum's value and
// emit_target_from_json turns a matching index back into the enum, so both must change together.
constexpr std::string_view kKindNames[] = {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};

// Decodes one UTF-8 character at `s[i]`; false on an invalid sequence.
bool next_char(std::string_view s, std::size_t& i, UChar32& c) {
  // U8_NEXT moves pos past what it read even on an invalid sequence, where it sets c negative, so
  // the callers' loops always advance.
  const auto len = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  U8_NEXT(bytes, pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c >= 0;
}

// ASCII allows only letters, digits and '-', '/', ':', '_', so '.' or a space fails; above ASCII
// any alphabetic code point or decimal, letter or other number passes, such as 'é'.
bool allowed_char(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// The name as a double-quoted string with backslash escapes.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) {
    UChar32 c;
    // Invalid bytes show as U+FFFD, which is no control character and is appended as UTF-8.
    if (!next_char(name, i, c)) c = 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (u_charType(c) == U_CONTROL_CHAR) {
          char buf[16];
          std::snprintf(buf, sizeof(buf), "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// Gives the table back when a batch ends, also when a callback throws.
struct TableRelease {
  std::atomic<bool>& busy;
  ~TableRelease() { busy.store(false); }
};

}  // namespace

nlohmann::json emit_target_json(const EmitTarget& target) {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = kKindNames[static_cast<int>(target.kind)];
  if (target.has_label()) out["label"] = target.label;
  return out;
}

// A labelled kind needs a string label; a label given with Any or App is ignored.
Result<EmitTarget> emit_target_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("an emit target must be an object");
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return fail("missing field `kind`");
  for (std::size_t i = 0; i < std::size(kKindNames); ++i) {
    if (kKindNames[i] != kind->get_ref<const std::string&>()) continue;
    EmitTarget target{static_cast<EmitTarget::Kind>(i), {}};
    if (target.has_label()) {
      const auto label = value.find("label");
      if (label == value.end() || !label->is_string()) return fail("missing field `label`");
      target.label = label->get<std::string>();
    }
    return target;
  }
  return fail("unknown variant `" + kind->get<std::string>() +
              "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

// An emit to Any reaches every listener, to App only App listeners, to AnyLabel any labelled
// listener with its label; a Window, Webview or WebviewWindow emit reaches that kind or AnyLabel
// with an equal label. E.g. Window "main" reaches AnyLabel "main" but not Webview "main".
bool target_fits(const EmitTarget& listener, const EmitTarget& emit) {
  using K = EmitTarget::Kind;
  switch (emit.kind) {
    case K::Any: return true;
    case K::App: return listener.kind == K::App;
    case K::AnyLabel: return listener.kind != K::Any && listener.kind != K::App && listener.label == emit.label;
    case K::Window:
    case K::Webview:
    case K::WebviewWindow:
      return (listener.kind == emit.kind || listener.kind == K::AnyLabel) && listener.label == emit.label;
  }
  return false;
}

bool passes_rule(const EmitTarget& listener, const TargetRule& rule) {
  // A rule of kind Any acts as none; otherwise Any listeners pass before target_fits is asked, so
  // App and AnyLabel rules reach them too.
  if (!rule || rule->kind == EmitTarget::Kind::Any) return true;
  return listener.kind == EmitTarget::Kind::Any || target_fits(listener, *rule);
}

TargetTest rule_test(TargetRule rule) {
  // An empty test marks a broadcast, so apply and deliver_to_pages skip the per-listener call.
  if (!rule || rule->kind == EmitTarget::Kind::Any) return {};
  return [rule = std::move(rule)](const EmitTarget& listener) { return passes_rule(listener, rule); };
}

bool is_valid_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    UChar32 c;
    if (!next_char(name, i, c) || !allowed_char(c)) return false;
  }
  return true;
}

std::string invalid_event_name_message(std::string_view name) {
  return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + quoted(name);
}

EventId EventBus::listen(std::string_view event, EmitTarget target, ShellCallback on_event) {
  // The id is returned at once, though the listener may be entered later by whichever thread
  // drains the queue.
  const EventId id = next_event_id();
  submit(ListenOp{std::string(event), id, ShellListener{std::move(target), std::move(on_event)}});
  return id;
}

void EventBus::unlisten(EventId id) { submit(UnlistenOp{id}); }

void EventBus::deliver_in_shell(EmitRecord record, TargetRule rule) {
  deliver_in_shell(std::move(record), rule_test(std::move(rule)));
}

void EventBus::deliver_in_shell(EmitRecord record, TargetTest test) {
  submit(EmitOp{std::move(record), std::move(test)});
}

Status EventBus::emit(std::string_view event, const std::optional<nlohmann::json>& payload, const TargetRule& rule) {
  return emit_matching(event, payload, rule_test(rule));
}

Status EventBus::emit_matching(std::string_view event, const std::optional<nlohmann::json>& payload, TargetTest test) {
  if (!is_valid_event_name(event)) return fail(invalid_event_name_message(event));
  // Without a payload the text is "null"; dump throws on a string that is not valid UTF-8, and
  // that becomes the failure.
  EmitRecord record{std::string(event), "null"};
  if (payload) {
    try {
      record.payload = payload->dump();
    } catch (const nlohmann::json::exception& e) {
      return fail(e.what());
    }
  }
  return deliver(std::move(record), std::move(test));
}

Status EventBus::emit_matching(std::string_view event, const text::JsonRecord& payload, TargetTest test) {
  if (!is_valid_event_name(event)) return fail(invalid_event_name_message(event));
  return deliver(EmitRecord{std::string(event), payload.text()}, std::move(test));
}

Status EventBus::deliver(EmitRecord record, TargetTest test) {
  std::shared_ptr<const PageDelivery> pages;
  {
    std::lock_guard lock(page_mu_);
    // Copied under the lock and called outside it; the shared_ptr keeps this function alive if
    // set_page_delivery replaces it meanwhile.
    pages = page_delivery_;
  }
  if (pages && *pages) {
    if (Status s = (*pages)(record, test); !s) return s;
  }
  deliver_in_shell(std::move(record), std::move(test));
  return {};
}

void EventBus::set_page_delivery(PageDelivery delivery) {
  auto next = std::make_shared<const PageDelivery>(std::move(delivery));
  std::lock_guard lock(page_mu_);
  page_delivery_ = std::move(next);
}

void EventBus::submit(PendingEventOp op) {
  if (try_take_table()) {
    {
      TableRelease release{table_busy_};
      apply(op);
    }
  } else {
    std::lock_guard lock(queue_mu_);
    pending_ops_.push_back(std::move(op));
    // The count rises after the append and under the queue lock, so a drainer that sees it above
    // zero finds the operation queued.
    pending_.fetch_add(1);
  }
  // Either way the queue may hold work: ours, if the holder gave the table
  // back before our append was visible to it, or what others queued while we
  // held it.
  drain_pending_events();
}

void EventBus::drain_pending_events() {
  // The queue count and the table flag are both sequentially consistent: an
  // appender that fails to take the table and a holder that gives it back
  // cannot both miss each other, so every queued operation is carried out by
  // one of them.
  while (pending_.load() > 0 && try_take_table()) {
    std::deque<PendingEventOp> batch;
    {
      std::lock_guard lock(queue_mu_);
      // Swapping under the lock lets others keep queueing while the batch runs; the count drops by
      // exactly what was taken.
      batch.swap(pending_ops_);
      pending_.fetch_sub(batch.size());
    }
    TableRelease release{table_busy_};
    // A callback that listens, unlistens or emits finds the table held and queues; the next round
    // of this loop carries it out.
    for (auto& op : batch) apply(op);
  }
}

void EventBus::apply(PendingEventOp& op) {
  if (auto* listen = std::get_if<ListenOp>(&op)) {
    listeners_[listen->event].insert_or_assign(listen->id, std::move(listen->listener));
  } else if (auto* unlisten = std::get_if<UnlistenOp>(&op)) {
    // An UnlistenOp carries only the id, so every event is searched, and events left without
    // listeners leave the table.
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      it->second.erase(unlisten->id);
      it = it->second.empty() ? listeners_.erase(it) : std::next(it);
    }
  } else if (auto* emit = std::get_if<EmitOp>(&op)) {
    const auto found = listeners_.find(emit->record.event);
    if (found == listeners_.end()) return;
    // Callbacks cannot change this map meanwhile, as their operations are queued, so the iteration
    // stays valid.
    for (const auto& [id, listener] : found->second) {
      if (emit->test && !emit->test(listener.target)) continue;
      const std::string payload = emit->record.payload;
      if (listener.on_event) listener.on_event(id, payload);
    }
  }
}

}  // namespace bm::bridge
