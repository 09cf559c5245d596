// What the page commands share: replying with a result, asking the main
// thread and finding the target window.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/result.hpp"
#include "platform/text/json_record.hpp"
#include "src/bridge/dispatch/args.hpp"
#include "src/bridge/dispatch/dispatch.hpp"

namespace bm::bridge {

// A command's answer. A value of the JSON library is written with its keys
// sorted, as the library keeps them; a record (text::JsonRecord, or a value
// built from records) keeps the key order its contract gives.
class CommandResult : public Result<nlohmann::ordered_json> {
 public:
  CommandResult(const nlohmann::json& value) : Result(nlohmann::ordered_json(value)) {}  // NOLINT
  CommandResult(nlohmann::ordered_json value) : Result(std::move(value)) {}              // NOLINT
  CommandResult(const text::JsonRecord& record) : Result(record.value()) {}              // NOLINT
  CommandResult(Error error) : Result(std::move(error)) {}                               // NOLINT
  CommandResult(Result<nlohmann::ordered_json> r) : Result(std::move(r)) {}              // NOLINT
  CommandResult(Result<nlohmann::json> r)                                                // NOLINT
      : Result(r ? Result(nlohmann::ordered_json(*r)) : Result(r.error())) {}
};

// Resolves with the value or rejects with the error's text.
void answer(const CallResolver& resolver, CommandResult result);

// A command whose handler's result is its answer.
framework::Command answered(std::string name, framework::CommandThread thread,
                            std::function<CommandResult(Invocation&)> body);

inline constexpr std::string_view kMainThreadGone = "the event loop is no longer running";

// Runs `op` on the main thread and waits for its value: at once when already
// there. When the loop drops the request unrun (it has ended), the answer is
// an error instead of a wait without end.
template <class T>
Result<T> ask_main_thread(const framework::ApplicationHandle& app, std::function<T()> op) {
  if (app.on_main_thread()) return op();
  struct Exchange {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;
  };
  auto ex = std::make_shared<Exchange>();
  // Marks the exchange done however the task ends: run, or dropped unrun.
  struct Finisher {
    std::shared_ptr<Exchange> ex;
    ~Finisher() {
      if (!ex) return;
      std::lock_guard lock(ex->mu);
      ex->done = true;
      ex->cv.notify_all();
    }
  };
  auto finisher = std::make_shared<Finisher>();
  finisher->ex = ex;
  app.run_on_main_thread([finisher, op = std::move(op)] {
    T v = op();
    std::lock_guard lock(finisher->ex->mu);
    finisher->ex->value.emplace(std::move(v));
  });
  finisher.reset();
  std::unique_lock lock(ex->mu);
  ex->cv.wait(lock, [&] { return ex->done; });
  if (!ex->value) return fail(std::string(kMainThreadGone));
  return std::move(*ex->value);
}

inline Status ask_main_thread_void(const framework::ApplicationHandle& app, std::function<void()> op) {
  auto r = ask_main_thread<bool>(app, [op = std::move(op)] {
    op();
    return true;
  });
  if (!r) return r.error();
  return {};
}

// The calling window when "label" is absent, null or empty, else the window
// with that label; "window not found" when there is none.
Result<std::shared_ptr<host::Window>> resolve_target_window(const Invocation& inv, const Args& args);
// The same for web views ("webview not found"); one web view per window,
// under the window's label.
Result<std::shared_ptr<host::Window>> resolve_target_webview(const Invocation& inv, const Args& args);

}  // namespace bm::bridge
