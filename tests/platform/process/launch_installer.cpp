// Test driver (Windows): launch_installer PACKAGE [ARG...] starts the
// installer PACKAGE (".exe" through NSIS, ".msi" through msiexec) exactly as
// an update does in quiet mode, forwarding ARG... as this program's own
// arguments, then ends at once. BM_SYSTEM_ROOT, when set, stands for the
// Windows folder, so that a test can put a recorder where msiexec would be.
#include <cstdio>

#include "context/updater/installer.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"

int main() {
  using namespace bm;
  auto args = os::process_arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: launch_installer PACKAGE [ARG...]\n");
    return 2;
  }
  const std::string package = args[1];
  args.erase(args.begin() + 1);  // what remains stands for this program's command line
  const auto kind = package.ends_with(".msi") ? updater::InstallerKind::Msi : updater::InstallerKind::Nsis;
  const auto path = std::filesystem::path(std::u8string(package.begin(), package.end()));
  const auto list = updater::installer_arguments(kind, updater::InstallMode::Quiet, path, args, {});
  auto root = os::env_text("BM_SYSTEM_ROOT");
  if (!root) root = os::env_text("SYSTEMROOT");
  const auto status = process::start_detached(updater::installer_program(kind, path, root), list);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 1;
  }
  return 0;
}
