// The single-instance facility: the first instance holds the per-user lock and
// receiver; a later launch hands its arguments over and ends.

#include "platform/instance/instance.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"
#include "platform/text/utf8.hpp"
#include "src/shell/links.hpp"

namespace bm::shell {

namespace {

struct SingleInstanceState {
  std::mutex mu;
  std::unique_ptr<instance::Endpoint> endpoint;
};

Status enforce_single_instance(framework::ApplicationHandle& app, const SecondInstanceCallback& callback) {
  const auto names = instance::instance_names(app.config().identifier);

  // The message is UTF-8 text: invalid bytes become U+FFFD, and the deep-link
  // facility refuses a link holding one as it refuses the raw bytes at start-up.
  std::vector<std::string> arguments;
  if (auto environment = app.try_state<framework::EnvironmentRecord>())
    for (const auto& a : environment->args) arguments.push_back(text::to_valid_utf8(a));
  std::string directory = os::current_directory();
  if (!text::is_valid_utf8(directory)) directory.clear();
  const std::string text = instance::encode_handoff(directory, arguments);

  // The callback runs on the main thread: in place where the receiver is the
  // main thread's own window (Windows), else posted there from the receiver's
  // thread (Linux). The host outlives the endpoint (which sits in managed
  // state), and the application is reached weakly so that the endpoint does
  // not keep it alive.
  host::Host* host = &app.host();
  std::weak_ptr<framework::AppState> weak = app.raw();
  auto sink = [host, weak, callback](instance::Handoff handoff, instance::Done done) {
    auto handle = [weak, callback, handoff = std::move(handoff), done = std::move(done)]() mutable {
      if (auto strong = weak.lock(); strong && callback)
        callback(framework::ApplicationHandle(strong), std::move(handoff.arguments),
                 std::move(handoff.working_directory));
      done();
    };
    if (host->on_main_thread()) handle();
    else host->post(std::move(handle));
  };

  auto claim = instance::claim_instance(names, text, std::move(sink));
  switch (claim.kind) {
    case instance::ClaimKind::HandedOver:
      // Nothing has been opened yet; other threads may run, so no destructors.
      app.cleanup_before_exit();
      process::exit_now(0);
    case instance::ClaimKind::NoReceiver: return {};  // an ordinary instance that receives no hand-overs
    case instance::ClaimKind::First: break;
  }
  auto state = std::make_shared<SingleInstanceState>();
  state->endpoint = std::move(claim.endpoint);
  app.manage(std::move(state));
  return {};
}

void release_single_instance(framework::ApplicationHandle& app) {
  auto state = app.try_state<SingleInstanceState>();
  if (!state) return;
  std::unique_ptr<instance::Endpoint> endpoint;
  {
    std::lock_guard lock(state->mu);
    endpoint = std::move(state->endpoint);
  }
  endpoint.reset();  // the lock and the receiver, in the order its backend keeps
}

}  // namespace

framework::Facility single_instance_facility(SecondInstanceCallback callback) {
  framework::Facility facility;
  facility.name = "single-instance";
  facility.setup = [callback = std::move(callback)](framework::ApplicationHandle& app, const nlohmann::json&) {
    return enforce_single_instance(app, callback);
  };
  facility.on_event = [](framework::ApplicationHandle& app, const framework::RunEvent& event) {
    if (event.kind == framework::RunEventKind::Exit) release_single_instance(app);
  };
  return facility;
}

void on_second_instance(const framework::ApplicationHandle& app, std::vector<std::string> arguments,
                        std::string /*working_directory*/) {
  if (auto state = app.try_state<DeepLinkState>()) take_deep_link_from_arguments(*state, arguments);
  if (auto window = app.get_window("main")) window->focus();
}

}  // namespace bm::shell
