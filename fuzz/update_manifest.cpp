// The release manifest reader on arbitrary endpoint bodies: never crashes,
// and a manifest it accepts yields an asset or a clear error.
#include <cstdint>
#include <string>

#include "context/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm;
  auto doc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (doc.is_discarded()) return 0;
  auto m = updater::read_release_manifest(doc);
  if (!m) return 0;
  (void)m->version.to_string();
  if (m->pub_date && !time::format_rfc3339(*m->pub_date)) __builtin_trap();  // a parsed date always writes
  for (auto target : {std::optional<std::string>(), std::optional<std::string>("beta")}) {
    auto a = updater::select_release_asset(*m, target, "nsis", "linux", "x86_64");
    if (!a && a.message().empty()) __builtin_trap();
  }
  return 0;
}
