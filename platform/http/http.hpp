// HTTP GET over TLS for the updater: headers, a total time limit, a proxy or
// the environment's proxies, redirects, certificate trust from the system's
// store, and the body streamed to the caller as it arrives.
//
// Threading: every request makes its own connection state; `get` may be
// called from any number of threads at once and blocks the calling thread
// (a worker, never the main thread) until the transfer ends. The callbacks
// run on the calling thread. `stop_transfers` ends them all before the
// process exits, so no thread is inside the HTTP or TLS library while the
// exit handlers tear those down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;  // in sending order; a name may repeat

// Header names compare case-insensitively.
bool same_name(std::string_view a, std::string_view b);
const Header* find_header(const Headers& headers, std::string_view name);
// Replaces every earlier header of the same name, keeping its place.
void set_header(Headers& headers, std::string name, std::string value);

// An RFC 9110 token.
bool valid_header_name(std::string_view name);
// Visible ASCII, space, tab and bytes 128 to 255.
bool valid_header_value(std::string_view value);

// The standard reason phrase, or none for a code without one.
std::optional<std::string_view> reason_phrase(int status);

struct ClientOptions {
  std::string user_agent;
  // Total limit of one request, redirects included. Zero is no time at all:
  // the request fails at once, on every host.
  std::optional<std::chrono::milliseconds> timeout;
  // Proxy URL for every scheme; none: the environment's proxies.
  std::optional<std::string> proxy;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  long max_redirects = 10;
  // Only https, for the URL asked and for every redirect: a redirect to any
  // other scheme fails the request (a downgrade would let a host on the path
  // answer in the real one's place).
  bool https_only = false;
};

// The final response's head, after redirects.
struct ResponseHead {
  int status = 0;
  Headers headers;
};

struct BodySink {
  // Called once the final head is known. Returning false ends the transfer
  // without reading the body; `get` then answers the head with success.
  std::function<bool(const ResponseHead&)> on_head;
  // Called for every piece of the body in order. Returning false ends the
  // transfer; `get` then fails with `refusal` (or a generic text when empty),
  // which the caller sets to say why.
  std::function<bool(std::string_view chunk)> on_chunk;
  std::string refusal;
};

// The environment's proxy for a request of `scheme` ("http" or "https"):
// {SCHEME}_PROXY, else ALL_PROXY, and the hosts of NO_PROXY that go direct.
// Each variable is read upper-case first, then lower-case; an empty value is
// none. Read by every request made without a proxy option.
struct EnvironmentProxies {
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;  // only beside a proxy
};
EnvironmentProxies environment_proxies(std::string_view scheme);

// Fails when a client cannot be made from the options (an unusable proxy),
// the error every request with them would give before connecting.
Status check_options(const ClientOptions& options);

// Sends GET and streams the body to `sink`. Fails with the client's message
// on a bad option, a transport failure or a body read failure.
Result<ResponseHead> get(const ClientOptions& options, const std::string& url, const Headers& headers,
                         const BodySink& sink);

struct Response {
  ResponseHead head;
  std::string body;
};
// GET with the whole body kept in memory, refused once it passes
// `max_body` bytes (a declared Content-Length above it refuses it before
// the body is read).
Result<Response> get_all(const ClientOptions& options, const std::string& url, const Headers& headers,
                         std::uint64_t max_body = UINT64_MAX);

// "Content-Length" as an unsigned 64-bit number (optional leading "+"), or
// none. Only a hint: the body may be shorter or longer.
std::optional<std::uint64_t> content_length(const Headers& headers);

// Ends every live request and waits until each has let go of the HTTP and
// TLS libraries; requests started afterwards fail at once. Runs by itself
// among the exit handlers, ahead of the TLS library's own clean-up; the
// exit path may call it sooner.
void stop_transfers();
// The text of a request refused or ended by `stop_transfers`.
inline constexpr std::string_view kStoppedText = "the program is exiting";

}  // namespace bm::http
