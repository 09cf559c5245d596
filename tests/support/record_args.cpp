// Test helper (Windows): writes its command line as Windows gave it (one
// line), then the arguments it was split into, one a line, to the file that
// BM_RECORD_FILE names (through a temporary name, so that a reader never sees
// half of it).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/os/os.hpp"
#include "platform/os/win32_util.hpp"

int main() {
  const auto target = bm::os::env_text("BM_RECORD_FILE");
  if (!target) return 2;
  const std::filesystem::path path = std::filesystem::u8path(*target);
  auto part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << bm::win32::narrow(GetCommandLineW()) << '\n';
    const auto args = bm::os::process_arguments();
    for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
  }
  std::filesystem::rename(part, path);
  return 0;
}
