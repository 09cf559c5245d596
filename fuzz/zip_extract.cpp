// ZIP extraction of arbitrary archives into a scratch folder: never crashes
// and never writes beside the folder.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/zip/zip.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("fuzz_zip_" + std::to_string(::getpid()));
  const fs::path folder = root / "in";
  static const bool made = (fs::remove_all(root), fs::create_directories(folder));
  (void)made;
  (void)bm::zip::extract(std::string_view(reinterpret_cast<const char*>(data), size), folder);
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != folder) __builtin_trap();  // something landed outside
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_symlink()) {
      auto target = fs::read_symlink(e.path());
      auto resolved = (e.path().parent_path() / target).lexically_normal();
      auto rel = resolved.lexically_relative(folder);
      if (target.is_absolute() || rel.empty() || *rel.begin() == "..") __builtin_trap();  // a link leads out
    }
  if (!fs::is_empty(folder)) {  // most inputs write nothing
    fs::remove_all(folder);
    fs::create_directory(folder);
  }
  return 0;
}
