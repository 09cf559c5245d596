// Reads the web-platform-tests data kept in tests/data/wpt (BM_CONFORMANCE_DIR).
// A missing or unreadable file is an error naming it, so that a suite fails
// with that message instead of throwing while its cases are listed.
#pragma once

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::testing {

inline std::string conformance_path(std::string_view name) {
  return std::string(BM_CONFORMANCE_DIR) + "/" + std::string(name);
}

inline Result<std::string> read_conformance_text(std::string_view name) {
  const std::string path = conformance_path(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open the conformance data file " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read the conformance data file " + path);
  return text;
}

// `text` as JSON; `name` names the file in the error.
inline Result<nlohmann::json> parse_conformance(std::string_view name, const std::string& text) {
  auto data = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded() || !data.is_array())
    return fail("the conformance data file " + conformance_path(name) + " is not a JSON array");
  return data;
}

inline Result<nlohmann::json> load_conformance(std::string_view name) {
  auto text = read_conformance_text(name);
  if (!text) return text.error();
  return parse_conformance(name, *text);
}

}  // namespace bm::testing
