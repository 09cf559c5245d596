// The fixed WebView2 runtime: in that install mode the program ships its own
// runtime in a folder beside the executable, and the loader is pointed at it
// through its environment variable before the host or any web view exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "platform/result.hpp"

namespace bm::framework {

inline constexpr const char* kBrowserFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The running executable's folder joined with the configured path, in the
// fixed-runtime mode with a path. None in any other mode, or when the
// executable's folder is not known (`executable` failed or names no folder).
std::optional<std::filesystem::path> fixed_runtime_folder(const context::ProgramConfig& config,
                                                          const Result<std::string>& executable);

// Sets the loader's variable to that folder, unless the environment holds it
// already: a value the user set keeps its say.
void point_loader_at_fixed_runtime(const context::ProgramConfig& config);

}  // namespace bm::framework
