// parse_protocol_call on arbitrary requests: never crashes, and whatever it
// accepts it reads consistently.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "src/bridge/transport/protocol.hpp"

namespace {

const char* const kNames[] = {"Content-Type",   "content-type", "Kelvo-Invoke-Key", "Origin",
                              "Kelvo-Callback", "kelvo-error",  "Kelvo-Error",      "X-Other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm;
  FuzzedDataProvider in(data, size);
  host::SchemeRequest req;
  req.method = "POST";
  req.url = (in.ConsumeBool() ? "ipc://localhost/" : "http://ipc.localhost/") + in.ConsumeRandomLengthString(64);
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    std::string name = in.ConsumeBool() ? kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)]
                                        : in.ConsumeRandomLengthString(16);
    req.headers.emplace_back(std::move(name), in.ConsumeRandomLengthString(48));
  }
  req.body = in.ConsumeRemainingBytesAsString();

  auto call = bridge::parse_protocol_call(req);
  if (!call) {
    if (call.message().empty()) std::abort();
    return 0;
  }
  // An accepted call names a caller and carries a body of the declared kind.
  if (!call->caller_url || call->caller_url->href().empty()) std::abort();
  if (auto* json = std::get_if<nlohmann::json>(&call->body)) {
    auto text = bridge::to_json_text(*json);
    if (!nlohmann::json::accept(text)) std::abort();
  }
  auto response =
      bridge::add_bridge_headers(bridge::reply_over_protocol(bridge::BridgeReply::error_text(call->command)));
  if (!nlohmann::json::accept(response.body)) std::abort();  // a lossy command still writes as JSON
  return 0;
}
