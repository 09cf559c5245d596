// Records the bridge calls a shell receives, as the shell receives them, for
// the end-to-end fixtures: the page scripts keep every request out of the
// page's reach, so a fixture learns what was sent (headers, body, key) only
// from here. Test builds only; the program itself has no such door.
//
// The page reaches the probe on the call protocol's own address, under
// "__probe/":
//   calls          every call so far as a JSON array of {kind: "protocol",
//                  method, url, headers (lower-case names), bytes} or
//                  {kind: "message", body}
//   fail-next      the next call-protocol call fails unanswered (its
//                  responder is dropped), as a network failure would
//   drop-next?H    the next call-protocol call loses its header H
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host/host.hpp"

namespace bm::testing {

class CallProbe {
 public:
  // The probe's own requests; false when `request` is not one of them.
  bool serve(const host::SchemeRequest& request, const host::SchemeResponder& respond) {
    const auto at = request.url.find("/__probe/");
    if (at == std::string::npos) return false;
    const std::string what = request.url.substr(at + 9);
    std::string body = "{}";
    {
      std::lock_guard lock(mu_);
      if (what == "calls") body = calls_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      else if (what == "fail-next") fail_next_ = true;
      else if (what.rfind("drop-next?", 0) == 0) drop_next_ = what.substr(10);
    }
    respond(host::SchemeResponse{
        200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}, std::move(body)});
    return true;
  }

  // Records a call-protocol request and applies the armed fault: the request
  // to hand on, or nothing when it is to fail.
  std::optional<host::SchemeRequest> call(host::SchemeRequest request) {
    if (request.method == "OPTIONS") return request;  // the engine's pre-flight, not a call
    std::lock_guard lock(mu_);
    if (drop_next_) {
      std::erase_if(request.headers, [&](const auto& h) { return same_name(h.first, *drop_next_); });
      drop_next_.reset();
    }
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) headers[lower(name)] = value;
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : request.body) bytes.push_back(c);
    calls_.push_back({{"kind", "protocol"},
                      {"method", request.method},
                      {"url", request.url},
                      {"headers", std::move(headers)},
                      {"bytes", std::move(bytes)}});
    if (fail_next_) {
      fail_next_ = false;
      return std::nullopt;
    }
    return request;
  }

  void message(const std::string& body) {
    std::lock_guard lock(mu_);
    calls_.push_back({{"kind", "message"}, {"body", body}});
  }

  // Puts the probe between the window's engine and its bridge: the call
  // protocol's scheme and the posted messages. For a window decorator that
  // runs after the bridge's own.
  void watch(host::WindowSpec& spec) {
    for (auto& [name, handler] : spec.schemes) {
      if (name != "ipc") continue;
      handler = [this, inner = std::move(handler)](const host::SchemeRequest& request, host::SchemeResponder respond) {
        if (serve(request, respond)) return;
        if (auto passed = call(request)) inner(*passed, std::move(respond));
      };
    }
    if (!spec.on_message) return;
    spec.on_message = [this, inner = std::move(spec.on_message)](const host::PostedMessage& posted) {
      message(posted.body);
      inner(posted);
    };
  }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

  std::mutex mu_;
  nlohmann::json calls_ = nlohmann::json::array();
  bool fail_next_ = false;
  std::optional<std::string> drop_next_;
};

}  // namespace bm::testing
