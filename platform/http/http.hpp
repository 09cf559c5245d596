// HTTP GET over TLS for the updater: headers, a total time limit, a proxy or
// the environment's proxies, redirects, certificate trust from the system's
// store, and the body streamed to the caller as it arrives.
//
// Threading: every request makes its own connection state; `get` may be
// called from any number of threads at once and blocks the calling thread
// (a worker, never the main thread) until the transfer ends. The callbacks
// run on the calling thread.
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
  std::optional<std::chrono::milliseconds> timeout;  // total limit of one request
  // Proxy URL for every scheme; none: the environment's proxies.
  std::optional<std::string> proxy;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  long max_redirects = 10;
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
  // Called for every piece of the body in order.
  std::function<void(std::string_view chunk)> on_chunk;
};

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
// GET with the whole body kept in memory.
Result<Response> get_all(const ClientOptions& options, const std::string& url, const Headers& headers);

}  // namespace bm::http
