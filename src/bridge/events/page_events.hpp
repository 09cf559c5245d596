// The page side of the event bus: page listeners (callbacks inside a web
// view's document), the event facility's page commands, the framework's
// window events and the close hold-back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/bridge/events/event_bus.hpp"

namespace bm::bridge {

class Invocation;

// The shell's copy of every page listener: web-view label -> event name ->
// (target, id) pairs. Added by listen, removed by unlisten, and all of a web
// view's go when its document is replaced: a reloaded or navigated page has
// no code left that knows the old ids, so they may not hold a close back.
class PageListenerRecords {
 public:
  using Pairs = std::vector<std::pair<EmitTarget, EventId>>;
  // One event's pairs in one web view, and the JSON list of all their ids,
  // which a broadcast hands the page: written at the first emit after a
  // change, not at every emit (with a thousand listeners, the writing is
  // most of the shell's part of an emit).
  class EventPairs {
   public:
    const Pairs& pairs() const { return pairs_; }
    const std::string& all_ids_json() const;

   private:
    friend class PageListenerRecords;
    Pairs pairs_;
    mutable std::optional<std::string> all_ids_json_;
  };

  // The web view's document number, which each replacement moves on. A
  // listen takes it when it is dispatched, so that one the old document sent
  // records nothing when the new document has come before its worker.
  std::uint64_t document(std::string_view webview) const;
  // False, recording nothing, when `document` is no longer the web view's.
  bool add(const std::string& webview, const std::string& event, EmitTarget target, EventId id, std::uint64_t document);
  void remove(std::string_view event, EventId id);
  void document_replaced(std::string_view webview);
  bool any(std::string_view event, const TargetTest& test) const;
  // Holding the lock: `visit` gets the web view's pairs of `event`, or none.
  template <class F>
  void with_pairs(F&& visit) const {
    std::lock_guard lock(mu_);
    visit([this](std::string_view webview, std::string_view event) -> const EventPairs* {
      auto w = by_webview_.find(webview);
      if (w == by_webview_.end()) return nullptr;
      auto e = w->second.find(event);
      return e == w->second.end() ? nullptr : &e->second;
    });
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, EventPairs, std::less<>>, std::less<>> by_webview_;
  std::map<std::string, std::uint64_t, std::less<>> documents_;
};

PageListenerRecords& page_listener_records(const framework::ApplicationHandle& app);

inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The scripts a listen and an emit evaluate in the page; an emit's ids as
// a JSON array of numbers, or already written so.
std::string listen_script(std::string_view event, const EmitTarget& target, CallbackId handler, EventId id);
std::string emit_script(const EmitRecord& record, const std::vector<EventId>& ids);
std::string emit_script(const EmitRecord& record, std::string_view ids_json);

// Defines the page record, then keeps the shell's copy; a failed evaluation
// spends the id and records nothing, as does a `document` (the web view's
// when the listen was dispatched; none: its current one) already replaced.
Result<EventId> listen_in_page(const framework::ApplicationHandle& app, const std::string& webview,
                               const ScriptEvaluator& evaluate, std::string_view event, EmitTarget target,
                               CallbackId handler, std::optional<std::uint64_t> document = std::nullopt);
void unlisten_in_page(const framework::ApplicationHandle& app, std::string_view event, EventId id);

// The page step of every emit: one script per web view holding pairs of the
// event, with the ids that pass `test`. Holds the web-view registry, then the
// records, while it evaluates.
Status deliver_to_pages(const framework::ApplicationHandle& app, const EmitRecord& record, const TargetTest& test);

// A window event: to listeners of target Any, Window {label} and
// WebviewWindow {label}; AnyLabel ones do not take part.
Status emit_to_window(const framework::ApplicationHandle& app, const std::string& label, std::string_view event,
                      const std::optional<nlohmann::json>& payload);
Status emit_to_window(const framework::ApplicationHandle& app, const std::string& label, std::string_view event,
                      const text::JsonRecord& payload);

// Whether any web view holds a pair of `event` whose target passes `test`.
bool has_page_listener(const framework::ApplicationHandle& app, std::string_view event, const TargetTest& test);

// A close of the window `label` was asked for: emits "kelvo://close-requested"
// and answers whether the window may close, which it may unless a page
// listener of target Window or WebviewWindow {label} holds it back.
bool window_close_requested(const framework::ApplicationHandle& app, const std::string& label);

// Makes "event" the facility of the four page commands and the window events.
void make_event_facility(framework::Facility& facility);
// Gives every window the hooks that raise the framework's window events.
framework::WindowDecorator window_events();

}  // namespace bm::bridge
