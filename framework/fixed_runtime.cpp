#include "framework/fixed_runtime.hpp"

#include "platform/os/os.hpp"
#include "platform/process/process.hpp"

namespace bm::framework {

std::optional<std::filesystem::path> fixed_runtime_folder(const context::ProgramConfig& config,
                                                          const Result<std::string>& executable) {
  if (config.webview_install_mode != context::WebviewInstallMode::FixedRuntime || !config.webview_fixed_runtime_path ||
      !executable)
    return std::nullopt;
  const auto folder = os::path_from_text(*executable).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder / os::path_from_text(*config.webview_fixed_runtime_path);
}

void point_loader_at_fixed_runtime(const context::ProgramConfig& config) {
  const auto folder = fixed_runtime_folder(config, process::executable_path());
  if (!folder) return;
  // A refusal leaves the loader to its own search, which reports a missing
  // runtime as it would without this mode.
  (void)os::set_env_unless_present(kBrowserFolderVariable, os::path_text(*folder));
}

}  // namespace bm::framework
