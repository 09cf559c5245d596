// The messages between the shell and its web-process extension, on arbitrary
// bytes: never crashes, and what is read writes back to the same bytes.
#include <cstdlib>

#include "platform/host/frame_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm::host;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto post = read_frame_post(bytes)) {
    if (write_frame_post(post->frame, post->url, post->body) != bytes) std::abort();
  }
  if (auto eval = read_frame_eval(bytes)) {
    if (write_frame_eval(eval->frame, eval->script) != bytes) std::abort();
  }
  if (auto call = read_frame_call(bytes)) {
    if (write_frame_call(call->frame, PageCall{call->function, call->id, call->json, {}}) != bytes) std::abort();
  }
  return 0;
}
