// The hand-over message and its text form; the same on every system.
#include <cstring>

#include "platform/instance/instance.hpp"
#include "platform/text/utf8.hpp"

namespace bm::instance {


InstanceNames instance_names(std::string_view identifier) {
  std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_handoff(std::string_view working_directory, const std::vector<std::string>& arguments) {
  std::string text(working_directory);
  text += '|';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += '|';
    text += arguments[i];
  }
  text += '\0';
  return text;
}

Handoff decode_handoff(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  const std::string text = text::to_valid_utf8(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
  Handoff out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.working_directory = std::move(piece);
      first = false;
    } else {
      out.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace bm::instance
