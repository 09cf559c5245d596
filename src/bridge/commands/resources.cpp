/*
 * Keeps one resource table per web view, found by label in a map held in a single ResourceTables
 * object stored as application state. Commands get their caller's table by label, creating it on
 * first use. The window decorator drops a window's table when it closes, and the page's `close`
 * command removes one id. Removed resources are held in a local declared before the lock, so their
 * destructors run after the mutex is released.
 */
#include "src/bridge/commands/resources.hpp"

#include "src/bridge/dispatch/args.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

std::string invalid_resource_message(ResourceId rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  // Ids are not reused while the table lives; skip any still taken after a wrap.
  while (items_.count(next_) || next_ == 0) ++next_;
  // Zero is never handed out, so a rid of 0 never finds a resource.
  ResourceId rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  // A missing id yields null rather than an error, so callers must check the pointer.
  return it == items_.end() ? nullptr : it->second;
}

Status ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> gone;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  // An unknown or already closed id fails with the same text the page sees for any invalid rid.
  if (it == items_.end()) return Error{invalid_resource_message(rid)};
  gone = std::move(it->second);
  items_.erase(it);
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

namespace {

struct ResourceTables {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> by_webview;
};

std::shared_ptr<ResourceTables> tables(const framework::ApplicationHandle& app) {
  // Created lazily; the state is read back from the app instead of using the new object, so the
  // caller gets the instance the app holds.
  if (auto t = app.try_state<ResourceTables>()) return t;
  app.manage(std::make_shared<ResourceTables>());
  return app.try_state<ResourceTables>();
}

}  // namespace

std::shared_ptr<ResourceTable> resource_table(const framework::ApplicationHandle& app, const std::string& label) {
  auto t = tables(app);
  std::lock_guard lock(t->mu);
  // For a new label operator[] inserts an empty slot, which is filled at once, so each label keeps
  // one table until it is dropped.
  auto& slot = t->by_webview[label];
  if (!slot) slot = std::make_shared<ResourceTable>();
  return slot;
}

std::shared_ptr<ResourceTable> resource_table(const Invocation& inv) {
  return resource_table(inv.app, inv.webview.label);
}

void drop_resource_table(const framework::ApplicationHandle& app, const std::string& label) {
  std::shared_ptr<ResourceTable> gone;  // its resources go outside the lock
  auto t = tables(app);
  std::lock_guard lock(t->mu);
  auto it = t->by_webview.find(label);
  // Dropping a label that has no table does nothing.
  if (it == t->by_webview.end()) return;
  gone = std::move(it->second);
  t->by_webview.erase(it);
}

framework::WindowDecorator resource_table_decorator() {
  return [](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
    // Only a weak reference to app state is captured; once the app is gone the table is skipped,
    // but the previous on_closed hook still runs.
    std::weak_ptr<framework::AppState> weak = app.raw();
    auto closed = std::move(spec.on_closed);
    // Wraps any on_closed hook already set and runs it after the table is dropped.
    spec.on_closed = [weak, label = spec.label, closed] {
      if (auto s = weak.lock()) drop_resource_table(framework::ApplicationHandle(s), label);
      if (closed) closed();
    };
  };
}

framework::CommandTable resources_commands() {
  return {answered("close", framework::CommandThread::Caller, [](Invocation& inv) -> CommandResult {
    Args args(inv.command, inv.body);
    auto rid = args.get<ResourceId>("rid");
    if (!rid) return rid.error();
    // The id is looked up only in the calling web view's table; ids are numbered per table, so one
    // number may name different resources in different windows.
    if (auto s = resource_table(inv)->close(*rid); !s) return s.error();
    return nlohmann::json();
  })};
}

}  // namespace bm::bridge
