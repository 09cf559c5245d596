// Test helper (Windows): writes the arguments it was started with, one a line, to the
// file that BM_RECORD_FILE names (through a temporary name, so that a reader
// never sees half of it).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/os/os.hpp"

int main() {
  const auto target = bm::os::env_text("BM_RECORD_FILE");
  if (!target) return 2;
  const std::filesystem::path path = std::filesystem::u8path(*target);
  auto part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    for (const auto& arg : bm::os::process_arguments()) out << arg << '\n';
  }
  std::filesystem::rename(part, path);
  return 0;
}
