// The hand-over message reader on arbitrary bytes: never reads past its
// input, yields valid UTF-8 pieces without NUL bytes, and writing what it
// read gives a message that reads the same, "|" inside a piece included.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/instance/instance.hpp"
#include "platform/text/utf8.hpp"

namespace {

bool clean(const std::string& piece) { return bm::text::is_valid_utf8(piece) && piece.find('\0') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm::instance;
  // An exact-size copy, so that reading one byte past the input is caught.
  auto copy = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const Handoff h = decode_handoff(std::string_view(copy.get(), size));
  if (!clean(h.working_directory)) std::abort();
  for (const auto& a : h.arguments)
    if (!clean(a)) std::abort();

  const Handoff again = decode_handoff(encode_handoff(h.working_directory, h.arguments));
  // An empty argument list and one empty argument write the same text.
  const bool same_arguments =
      again.arguments == h.arguments || (h.arguments.empty() && again.arguments == std::vector<std::string>{""});
  if (again.working_directory != h.working_directory || !same_arguments) std::abort();
  return 0;
}
