// The application's event bus, kept in its managed state.
#include "src/bridge/events/event_bus.hpp"

namespace bm::bridge {

EventBus& event_bus(const framework::ApplicationHandle& app) {
  if (auto bus = app.try_state<EventBus>()) return *bus;
  // Of two threads making it at once, the store keeps the first.
  app.manage(std::make_shared<EventBus>());
  return *app.try_state<EventBus>();
}

EventId listen_in_shell(const framework::ApplicationHandle& app, std::string_view event, EmitTarget target,
                        ShellCallback on_event) {
  return event_bus(app).listen(event, std::move(target), std::move(on_event));
}

void unlisten_in_shell(const framework::ApplicationHandle& app, EventId id) { event_bus(app).unlisten(id); }

Status emit_event(const framework::ApplicationHandle& app, std::string_view event,
                  const std::optional<nlohmann::json>& payload) {
  return event_bus(app).emit(event, payload, std::nullopt);
}

Status emit_event_to(const framework::ApplicationHandle& app, const EmitTarget& target, std::string_view event,
                     const std::optional<nlohmann::json>& payload) {
  return event_bus(app).emit(event, payload, target);
}

}  // namespace bm::bridge
