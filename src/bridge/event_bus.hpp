// The application's event bus, shell side: named events with JSON payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app/app.hpp"
#include "platform/result.hpp"

namespace bm::bridge {

using EventId = std::uint32_t;

// A default EmitTarget has kind Any and an empty label.
struct EmitTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for the four labelled kinds
  // Shorthand for the App kind, with an empty label.
  static EmitTarget app() { return {Kind::App, {}}; }
};

using ShellCallback = std::function<void(EventId id, const std::string& payload)>;

// Registers on_event for the event and target; the returned EventId is the handle that
// unlisten_in_shell takes.
EventId listen_in_shell(const app::ApplicationHandle& app, std::string_view event, EmitTarget target,
                        ShellCallback on_event);
void unlisten_in_shell(const app::ApplicationHandle& app, EventId id);
// Both emits return a Status; emit_event names no target, and emit_event_to sends to the one
// given.
Status emit_event(const app::ApplicationHandle& app, std::string_view event,
                  const std::optional<nlohmann::json>& payload);
Status emit_event_to(const app::ApplicationHandle& app, const EmitTarget& target, std::string_view event,
                     const std::optional<nlohmann::json>& payload);

}  // namespace bm::bridge
