/*
 * Checks and routes one call from a page to a command handler. dispatch_call classifies the
 * caller's origin and compares the invoke key, dropping the call unanswered on a mismatch. It then
 * builds the resolver and Invocation, asks the access lookup for grants, and refuses when a check
 * applies and nothing was granted. "plugin:" keys go through a facility's command table and
 * run_command; other keys go to the application's own handler.
 */
#include "src/bridge/dispatch/dispatch.hpp"

#include <cstdio>

namespace bm::bridge {

CallResolver::CallResolver(ReplyPath path, std::string command, CallbackId callback, CallbackId error)
    : s_(std::make_shared<Shared>()) {
  s_->path = std::move(path);
  s_->command = std::move(command);
  s_->callback = callback;
  s_->error = error;
}

// The path is swapped out under the lock, so whichever copy replies first takes it, and every
// later reply finds an empty optional and does nothing; a default-constructed resolver has no
// shared state and never replies.
void CallResolver::reply(BridgeReply reply) const {
  if (!s_) return;
  std::optional<ReplyPath> path;
  {
    std::lock_guard lock(s_->mu);
    path.swap(s_->path);
  }
  // Called outside the lock: a transport may re-enter the bridge.
  if (path && *path) (*path)(std::move(reply), s_->command, s_->callback, s_->error);
}

void CallResolver::resolve(const nlohmann::json& value) const { reply(BridgeReply::json(to_json_text(value))); }
void CallResolver::resolve_json_text(std::string json_text) const { reply(BridgeReply::json(std::move(json_text))); }
void CallResolver::resolve_raw(std::string bytes) const { reply(BridgeReply::raw(std::move(bytes))); }
void CallResolver::reject(const nlohmann::json& value) const { reply(BridgeReply::failure(to_json_text(value))); }

const std::string& CallResolver::command() const { return s_->command; }
CallbackId CallResolver::callback() const { return s_->callback; }
CallbackId CallResolver::error() const { return s_->error; }
bool CallResolver::replied() const {
  if (!s_) return true;
  std::lock_guard lock(s_->mu);
  return !s_->path.has_value();
}

namespace {

constexpr std::string_view kLocalDomain = "localhost";
constexpr std::string_view kLocalSuffix = ".localhost";

bool same_scheme_host_port(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port() == b.port();
}

}  // namespace

bool classify_origin(const url::Url& caller, const OriginRules& rules) {
  const std::string_view scheme = caller.scheme();
  const std::string host = caller.hostname();
  // The three possible forms of the asset protocol's address, parsed once.
  static const auto parsed = [](std::string_view text) { return std::move(url::Url::parse(text)).value(); };
  static const url::Url kHttp = parsed("http://kelvo.localhost"), kHttps = parsed("https://kelvo.localhost"),
                        kOwnScheme = parsed("kelvo://localhost");
  // The own-scheme form is used when virtual_host_form is false; otherwise the https or http form
  // is picked to match the caller's scheme, so an https caller is compared with the https address.
  const url::Url* local = !rules.virtual_host_form ? &kOwnScheme : scheme == "https" ? &kHttps : &kHttp;

  // Rule a: the asset protocol's own address, any port.
  if (scheme == local->scheme() && host == local->hostname()) return true;

  // Rule b: the front end's base URL (the asset address when none).
  thread_local RecentUrl recent_frontend;
  // A null parse result or a URL with an opaque path skips rule b.
  const url::Url* base = rules.frontend_url ? recent_frontend.parse(*rules.frontend_url).get() : local;
  if (base && !base->has_opaque_path() && same_scheme_host_port(caller, *base)) return true;

  // Rule c: a registered custom protocol's address.
  if (rules.is_registered_protocol) {
    if (rules.virtual_host_form) {
      // In the virtual-host form, a host such as "files.localhost" under the local scheme passes
      // when "files" is a registered protocol; the length check rejects a bare ".localhost", which
      // would leave an empty name.
      if (scheme == local->scheme() && host.size() > kLocalSuffix.size() && host.ends_with(kLocalSuffix) &&
          rules.is_registered_protocol(std::string_view(host).substr(0, host.size() - kLocalSuffix.size())))
        return true;
    } else if (host == kLocalDomain && rules.is_registered_protocol(scheme)) {
      return true;
    }
  }
  return false;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  // Each byte difference is OR-ed into a volatile accumulator with no early exit, so every byte is
  // visited; "abc" against "abd" leaves diff 7 and gives false.
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

AccessLookup authority_lookup(std::shared_ptr<const context::AccessAuthority> authority) {
  return [authority = std::move(authority)](std::string_view key, std::string_view window_label,
                                            std::string_view webview_label, const context::CallerOrigin& origin) {
    AccessAnswer answer;
    // With no authority the answer has no grants and no app ACL, which dispatch treats as refused
    // wherever a check applies.
    if (!authority) return answer;
    auto held = authority->lock();
    answer.grants = authority->check_access(held, key, window_label, webview_label, origin);
    answer.app_acl_present = authority->app_acl_present();
    return answer;
  };
}

void run_command(const DispatchEnv& env, const framework::Command& command, Invocation& inv) {
  if (command.thread == framework::CommandThread::Caller) {
    // Caller commands run synchronously on the dispatching thread, serialised by env.caller_lock
    // when one is set.
    std::unique_lock<std::mutex> lock;
    if (env.caller_lock) lock = std::unique_lock(*env.caller_lock);
    command.handler(inv);
    return;
  }
  if (!inv.app) {
    inv.resolver.reject("Command " + inv.command + " not found");
    return;
  }
  // The task owns the call; the table lives as long as the application the
  // call holds.
  auto call = std::make_shared<Invocation>(std::move(inv));
  auto run = [call, handler = &command.handler] { (*handler)(*call); };
  if (command.thread == framework::CommandThread::Worker) call->app.workers().spawn(std::move(run));
  else call->app.run_on_main_thread(std::move(run));
}

void dispatch_call(const DispatchEnv& env, WebviewRef webview, BridgeRequest request, ReplyPath reply) {
  const bool local = classify_origin(*request.caller_url, env.origin_rules);

  if (!keys_equal(request.invoke_key, env.invoke_key)) {
    // Written as JSON so that a hostile key stays on one line.
    std::string line = "refused a bridge call with invalid invoke key " + to_json_text(request.invoke_key);
    if (env.diagnostic) {
      env.diagnostic(line);
    } else {
      line.push_back('\n');
      std::fputs(line.c_str(), stderr);
    }
    return;  // the reply path goes unused: no answer at all
  }

  CallResolver resolver(std::move(reply), std::move(request.command), request.callback, request.error);
  // This copy shares the same reply path, and only the first reply is delivered, so a refusal sent
  // after a handler has replied does nothing.
  const CallResolver refusals = resolver;
  const std::string& key = resolver.command();  // lives as long as the resolver

  Invocation inv;
  inv.webview = std::move(webview);
  inv.app = framework::ApplicationHandle(env.app.lock());
  inv.body = std::move(request.body);
  inv.headers = std::move(request.headers);
  inv.resolver = resolver;

  const auto origin = local ? context::CallerOrigin::local() : context::CallerOrigin::remote(request.caller_url);
  AccessAnswer answer;
  if (env.access) answer = env.access(key, inv.webview.window_label, inv.webview.label, origin);
  inv.grants = std::move(answer.grants);

  constexpr std::string_view kPrefix = "plugin:";
  const bool facility_command =
      key.size() >= kPrefix.size() && std::string_view(key).substr(0, kPrefix.size()) == kPrefix;
  // Views into the key, which lives as long as this call of dispatch.
  std::string_view facility, command;
  // For "plugin:files|read" the facility is "files" and the command is "read"; without a bar the
  // command stays empty, and anything after a second bar is dropped.
  if (facility_command) {
    std::string_view rest = std::string_view(key).substr(kPrefix.size());
    auto bar = rest.find('|');
    facility = rest.substr(0, bar);
    if (bar != std::string_view::npos) {
      std::string_view after = rest.substr(bar + 1);
      command = after.substr(0, after.find('|'));
    }
  }

  // Access is enforced for every facility command and every non-local caller, and for local app
  // commands only when an app ACL exists; the channel-data fetch command is exempt from this
  // check.
  if (facility_command || !local || answer.app_acl_present) {
    if (key != kFetchChannelDataCommand && !inv.grants) {
      refusals.reject("Command " + key + " not allowed by ACL");
      return;
    }
  }

  if (facility_command) {
    const framework::Facility* f = env.facilities ? env.facilities(facility, inv) : nullptr;
    if (!f) {
      refusals.reject("plugin " + std::string(facility) + " not found");
      return;
    }
    const framework::Command* found = f->commands.find(command);
    if (!found || !found->handler) {
      refusals.reject("Command " + std::string(command) + " not found");
      return;
    }
    inv.command = command;
    run_command(env, *found, inv);
    return;
  }

  inv.command = key;
  // The key is copied before the handler runs, so the not-found text does not depend on what the
  // handler does with inv.
  const std::string full_key = key;
  // An empty handler counts as declined; a false return gets the not-found refusal.
  const bool handled = env.app_command_handler && env.app_command_handler(inv);
  if (!handled) refusals.reject("Command " + full_key + " not found");
}

}  // namespace bm::bridge
