// Call dispatch: origin, invoke key, access check, routing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/acl/access_authority.hpp"
#include "framework/app.hpp"
#include "platform/url/url.hpp"
#include "src/bridge/transport/protocol.hpp"
#include "src/bridge/transport/scripts.hpp"

namespace bm::bridge {

// The transport's one-shot answer: reply, full command key, both ids.
using ReplyPath = std::function<void(BridgeReply, const std::string& command, CallbackId callback, CallbackId error)>;

// The reply handle of one call. Copies share the reply path; the first reply
// takes it, so a call is answered at most once, from any thread.
class CallResolver {
 public:
  CallResolver() = default;
  CallResolver(ReplyPath path, std::string command, CallbackId callback, CallbackId error);

  void resolve(const nlohmann::json& value) const;      // success, JSON
  void resolve_json_text(std::string json_text) const;  // success, JSON already written
  void resolve_raw(std::string bytes) const;            // success, bytes
  void reject(const nlohmann::json& value) const;       // failure; a text arrives as a JSON string
  void reply(BridgeReply reply) const;

  const std::string& command() const;
  CallbackId callback() const;
  CallbackId error() const;
  bool replied() const;

 private:
  struct Shared {
    std::mutex mu;
    std::optional<ReplyPath> path;
    std::string command;
    CallbackId callback = 0, error = 0;
  };
  std::shared_ptr<Shared> s_;
};

// The calling web view.
struct WebviewRef {
  std::string label;
  std::string window_label;
  std::weak_ptr<host::Window> window;
};

// What a facility's command handler receives for one call.
class Invocation {
 public:
  WebviewRef webview;
  framework::ApplicationHandle app;
  std::string command;  // the command part for a facility, the full key otherwise
  BridgeBody body;
  host::Headers headers;
  CallResolver resolver;
  std::optional<context::AccessAuthority::Grants> grants;
};

struct AccessAnswer {
  std::optional<context::AccessAuthority::Grants> grants;  // absent: refused
  bool app_acl_present = false;
};

// check_access and app_acl_present, read together under the authority's lock.
using AccessLookup = std::function<AccessAnswer(std::string_view key, std::string_view window_label,
                                                std::string_view webview_label, const context::CallerOrigin& origin)>;

// Where the program's own content is served from.
struct OriginRules {
  // true: http(s)://<protocol>.localhost; false: <protocol>://localhost.
  bool virtual_host_form = true;
  std::optional<std::string> frontend_url;
  // Registered custom protocols (rule c); empty: none.
  std::function<bool(std::string_view name)> is_registered_protocol;
};

bool classify_origin(const url::Url& caller, const OriginRules& rules);

// Finds a facility by name for a call; null when no facility has the name.
using FacilityRouter =
    std::function<const framework::Facility*(std::string_view facility, const Invocation& invocation)>;

struct DispatchEnv {
  std::string_view invoke_key;
  OriginRules origin_rules;
  AccessLookup access;
  FacilityRouter facilities;
  // Held while a Caller command's handler runs; none: no lock.
  std::mutex* caller_lock = nullptr;
  // The application's own command handler; empty: the default, which declines.
  std::function<bool(Invocation&)> app_command_handler;
  // The application, as each call's Invocation gets it. Weak: the program's
  // environment is made once and kept in the application's own state.
  std::weak_ptr<framework::AppState> app;
  // Where the key-mismatch line goes; empty: standard error.
  std::function<void(std::string_view line)> diagnostic;
};

// Equal length and equal bytes, in time that depends only on the length.
bool keys_equal(std::string_view a, std::string_view b);

// The lookup of the program's access authority, as dispatch makes it.
AccessLookup authority_lookup(std::shared_ptr<const context::AccessAuthority> authority);

// Runs the command's handler on the thread its table names. Worker and Main
// commands need the call's application; without one they are refused.
void run_command(const DispatchEnv& env, const framework::Command& command, Invocation& invocation);

void dispatch_call(const DispatchEnv& env, WebviewRef webview, BridgeRequest request, ReplyPath reply);

}  // namespace bm::bridge
