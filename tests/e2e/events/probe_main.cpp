// The program with a probe facility for the event and channel suite: it
// stands under the name "tray", whose commands the access rules grant to the
// window `main` and which the program itself does not register, so the rules
// stay as they are.
//   new      {"channel", "messages": [["json"|"raw", size], ...]}: sends each
//            message on the channel, then lets the channel go.
//   set_icon {"kind": "json"|"raw", "size"}: answers a body of that size.
// The call probe of tests/support shows the page the calls the shell receives
// (the channel-data fetches, the run's key).
#include <string>

#include "src/bridge/dispatch/args.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/shell/shell.hpp"
#include "tests/support/call_probe.hpp"

namespace {

using namespace bm;

// A JSON array of exactly `size` bytes (at least 4), or `size` raw bytes.
bridge::BridgeReply body(const std::string& kind, std::size_t size) {
  if (kind == "raw") return bridge::BridgeReply::raw(std::string(size, '\x07'));
  return bridge::BridgeReply::json("[\"" + std::string(size < 4 ? 0 : size - 4, 'a') + "\"]");
}

void set_icon(bridge::Invocation& inv) {
  auto kind = bridge::string_arg(inv, "kind");
  auto size = bridge::u32_arg(inv, "size");
  if (!kind || !size) inv.resolver.reject(!kind ? kind.message() : size.message());
  else inv.resolver.reply(body(*kind, *size));
}

void new_channel(bridge::Invocation& inv) {
  auto channel = bridge::channel_arg(inv, "channel");
  if (!channel) return inv.resolver.reject(channel.message());
  const nlohmann::json* messages = bridge::find_arg(inv, "messages");
  inv.app.workers().spawn([channel = std::move(*channel), resolver = inv.resolver,
                           messages = messages ? *messages : nlohmann::json::array()] {
    for (const auto& m : messages) {
      if (Status s = bridge::send_on_channel(channel, body(m.at(0).get<std::string>(), m.at(1).get<std::size_t>()));
          !s) {
        resolver.reject(s.message());
        return;
      }
    }
    resolver.resolve(nullptr);
  });
}

}  // namespace

int main() {
  static bm::testing::CallProbe calls;
  bm::shell::run([](bm::framework::AppBuilder& builder) {
    builder.window_decorator(
        [](const bm::framework::ApplicationHandle&, bm::host::WindowSpec& spec) { calls.watch(spec); });
    bm::framework::Facility f;
    f.name = "tray";
    f.commands = {{"set_icon", bm::framework::CommandThread::Caller, set_icon},
                  {"new", bm::framework::CommandThread::Caller, new_channel}};
    builder.plugin(std::move(f));
  });
}
