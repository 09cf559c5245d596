// The application's event bus, shell side: named events with JSON payloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/result.hpp"
#include "platform/text/json_record.hpp"

namespace bm::bridge {

using EventId = std::uint32_t;

struct EmitTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for the four labelled kinds
  static EmitTarget app() { return {Kind::App, {}}; }
  static EmitTarget any() { return {Kind::Any, {}}; }
  static EmitTarget any_label(std::string l) { return {Kind::AnyLabel, std::move(l)}; }
  static EmitTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
  static EmitTarget webview(std::string l) { return {Kind::Webview, std::move(l)}; }
  static EmitTarget webview_window(std::string l) { return {Kind::WebviewWindow, std::move(l)}; }
  bool has_label() const { return kind != Kind::Any && kind != Kind::App; }
  friend bool operator==(const EmitTarget&, const EmitTarget&) = default;
};

// {"kind":"Window","label":"main"}, {"kind":"Any"}.
nlohmann::json emit_target_json(const EmitTarget& target);
Result<EmitTarget> emit_target_from_json(const nlohmann::json& value);
inline void to_json(nlohmann::json& out, const EmitTarget& target) { out = emit_target_json(target); }

// Who takes part in a delivery: none is a broadcast; a target lets in the
// listeners of target Any and those that fit it.
using TargetRule = std::optional<EmitTarget>;
bool target_fits(const EmitTarget& listener, const EmitTarget& emit);
bool passes_rule(const EmitTarget& listener, const TargetRule& rule);
// Whether a listener of this target takes part; empty: every listener does.
using TargetTest = std::function<bool(const EmitTarget& listener)>;
TargetTest rule_test(TargetRule rule);

// Letters and digits (Unicode alphabetic and numeric), "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);
// "only alphanumeric, ..." followed by the quoted name.
std::string invalid_event_name_message(std::string_view name);

struct EmitRecord {
  std::string event;
  std::string payload;  // JSON text; "null" without a payload
};

// Shell-side callbacks receive their listener's id and their own copy of the payload.
using ShellCallback = std::function<void(EventId id, const std::string& payload)>;

struct ShellListener {
  EmitTarget target;
  ShellCallback on_event;
};

// The page side of an emit (web-view listeners); installed by the page event
// layer. Its failure ends the emit before the shell side is reached.
using PageDelivery = std::function<Status(const EmitRecord& record, const TargetTest& test)>;

// One per application. The listener table is only ever tried, never waited
// for: an operation that finds it busy is queued, and whoever releases the
// table carries out what was queued meanwhile, so nothing waits for a later
// delivery that may never come.
class EventBus {
 public:
  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // The application's one id counter, shared with page listeners.
  EventId next_event_id() { return next_id_.fetch_add(1); }

  EventId listen(std::string_view event, EmitTarget target, ShellCallback on_event);
  void unlisten(EventId id);
  // Checks the name, writes the payload, delivers to pages, then to the shell.
  Status emit(std::string_view event, const std::optional<nlohmann::json>& payload, const TargetRule& rule);
  // As emit, with a test of its own in place of a target rule.
  Status emit_matching(std::string_view event, const std::optional<nlohmann::json>& payload, TargetTest test);
  // As emit_matching, with a record whose keys keep their order.
  Status emit_matching(std::string_view event, const text::JsonRecord& payload, TargetTest test);
  // Calls every fitting shell listener on this thread; never fails.
  void deliver_in_shell(EmitRecord record, TargetRule rule);
  void deliver_in_shell(EmitRecord record, TargetTest test);
  // Carries out queued operations, unless another thread holds the table
  // (which then does so when it releases it).
  void drain_pending_events();

  void set_page_delivery(PageDelivery delivery);

  std::size_t pending_count() const { return pending_.load(); }

 private:
  // Delivers a written record to pages, then to the shell.
  Status deliver(EmitRecord record, TargetTest test);
  struct ListenOp {
    std::string event;
    EventId id;
    ShellListener listener;
  };
  struct UnlistenOp {
    EventId id;
  };
  struct EmitOp {
    EmitRecord record;
    TargetTest test;
  };
  using PendingEventOp = std::variant<ListenOp, UnlistenOp, EmitOp>;

  bool try_take_table() { return !table_busy_.exchange(true); }
  void give_back_table() { table_busy_.store(false); }
  void submit(PendingEventOp op);
  void apply(PendingEventOp& op);  // holding the table

  std::atomic<EventId> next_id_{0};

  // The shell's listeners: event name -> id -> listener, guarded by table_busy_.
  std::atomic<bool> table_busy_{false};
  std::unordered_map<std::string, std::map<EventId, ShellListener>> listeners_;

  std::mutex queue_mu_;
  std::deque<PendingEventOp> pending_ops_;
  std::atomic<std::size_t> pending_{0};

  std::mutex page_mu_;
  std::shared_ptr<const PageDelivery> page_delivery_;
};

// The application's bus, made on first use.
EventBus& event_bus(const framework::ApplicationHandle& app);

EventId listen_in_shell(const framework::ApplicationHandle& app, std::string_view event, EmitTarget target,
                        ShellCallback on_event);
void unlisten_in_shell(const framework::ApplicationHandle& app, EventId id);
Status emit_event(const framework::ApplicationHandle& app, std::string_view event,
                  const std::optional<nlohmann::json>& payload);
Status emit_event_to(const framework::ApplicationHandle& app, const EmitTarget& target, std::string_view event,
                     const std::optional<nlohmann::json>& payload);

}  // namespace bm::bridge
