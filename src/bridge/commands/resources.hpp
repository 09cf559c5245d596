// Each web view's table of resources the page addresses by "rid" (images,
// menus, menu items, pending and downloaded updates).
//
// How a facility keeps a resource for the page:
//   struct PendingThing : bridge::Resource { ... };
//   auto table = bridge::resource_table(inv);                 // the caller's table
//   ResourceId rid = table->add(std::make_shared<PendingThing>(...));
//   inv.resolver.resolve(rid);
// and takes it back in a later call:
//   auto thing = table->get<PendingThing>(rid);   // "The resource id {} is invalid."
//   auto owned = table->take<PendingThing>(rid);  // removes it as well
// A resource lives until `resources|close` removes it or its web view goes
// away; its destructor may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "platform/result.hpp"
#include "src/bridge/dispatch/dispatch.hpp"

namespace bm::bridge {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

std::string invalid_resource_message(ResourceId rid);

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    auto any = find(rid);
    if (auto typed = std::dynamic_pointer_cast<T>(any)) return typed;
    return Error{invalid_resource_message(rid)};
  }
  template <class T>
  Result<std::shared_ptr<T>> take(ResourceId rid) {
    auto typed = get<T>(rid);
    if (typed) (void)close(rid);
    return typed;
  }
  Status close(ResourceId rid);
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(ResourceId rid) const;

  mutable std::mutex mu_;
  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
};

// The resource table of the web view `label`, made on first use.
std::shared_ptr<ResourceTable> resource_table(const framework::ApplicationHandle& app, const std::string& label);
// The calling web view's table.
std::shared_ptr<ResourceTable> resource_table(const Invocation& inv);
// Drops the web view's table with everything in it.
void drop_resource_table(const framework::ApplicationHandle& app, const std::string& label);

// Forgets a web view's resources when its window goes away.
framework::WindowDecorator resource_table_decorator();

// The "resources" facility: `close`.
framework::CommandTable resources_commands();

}  // namespace bm::bridge
