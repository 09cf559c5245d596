// An application with the page bridge installed, built on the fake host, and
// invocations of its page commands as a web view's call would make them.
#pragma once

#include <memory>
#include <string>

#include "src/bridge/bridge.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "tests/support/fake_host.hpp"

namespace bm::testing {

struct FakeApp {
  testing::FakeHost* host = nullptr;
  framework::ApplicationHandle app;

  explicit FakeApp(std::function<void(framework::AppBuilder&)> extra = {}) {
    framework::AppBuilder b("key");
    b.host_factory([this]() -> Result<std::unique_ptr<host::Host>> {
      auto h = std::make_unique<FakeHost>();
      host = h.get();
      return std::unique_ptr<host::Host>(std::move(h));
    });
    bridge::install(b);
    if (extra) extra(b);
    context::AppContext ctx;
    ctx.config.identifier = "app.test";
    app = std::move(b.build(std::move(ctx))).value();
  }

  std::shared_ptr<FakeWindow> window(const std::string& label = "main") {
    host::WindowSpec spec;
    spec.label = label;
    spec.url = "http://localhost:3000/";
    auto w = app.create_window(std::move(spec));
    return w ? std::static_pointer_cast<FakeWindow>(*w) : nullptr;
  }

  // A call from the web view `label` with `payload`; `replies` collects the answer.
  bridge::Invocation invocation(const std::string& label, std::string command, nlohmann::json payload,
                                std::shared_ptr<std::vector<bridge::BridgeReply>> replies) {
    bridge::Invocation inv;
    inv.webview = {label, label, app.get_window(label)};
    inv.app = app;
    inv.command = std::move(command);
    inv.body = std::move(payload);
    inv.resolver = bridge::CallResolver([replies](bridge::BridgeReply r, const std::string&, bridge::CallbackId,
                                                  bridge::CallbackId) { replies->push_back(std::move(r)); },
                                        "plugin:test|" + inv.command, 1, 2);
    return inv;
  }
};

}  // namespace bm::testing
