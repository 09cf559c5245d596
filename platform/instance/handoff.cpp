// The hand-over message and its text form; the same on every system.
#include <cstring>
#include <optional>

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
  // A field holding "|" cannot be told apart in the joined text, so every
  // field follows it again, whole, each ended by a NUL. A receiver that reads
  // only up to the first NUL still reads the joined text.
  bool bar = working_directory.find('|') != std::string_view::npos;
  for (const auto& a : arguments) bar = bar || a.find('|') != std::string::npos;
  if (bar) {
    text.append(working_directory).push_back('\0');
    for (const auto& a : arguments) text.append(a).push_back('\0');
  }
  return text;
}

namespace {

// The whole fields after the joined text, when they are there and join to
// exactly that text; anything else is read as the joined text alone.
std::optional<Handoff> whole_fields(std::string_view joined, std::string_view rest) {
  if (rest.empty() || rest.back() != '\0') return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = rest.find('\0', start);
    fields.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0 && (at >= joined.size() || joined[at++] != '|')) return std::nullopt;
    if (joined.substr(at, fields[i].size()) != fields[i]) return std::nullopt;
    at += fields[i].size();
  }
  // Without arguments the joined text still ends in its "|".
  if (fields.size() == 1 && at < joined.size() && joined[at] == '|') ++at;
  if (at != joined.size()) return std::nullopt;
  Handoff out;
  out.working_directory = text::to_valid_utf8(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) out.arguments.push_back(text::to_valid_utf8(fields[i]));
  return out;
}

}  // namespace

Handoff decode_handoff(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos)
    if (auto whole = whole_fields(bytes.substr(0, nul), bytes.substr(nul + 1))) return std::move(*whole);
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
