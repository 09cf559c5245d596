// What the updater needs from the operating system to hand over to an
// installer: the os name used in release platform keys, a fresh folder in
// the temporary folder, and starting a program that outlives this process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::process {

// "linux" here, "windows" on Windows.
std::string_view os_name();
// The CPU architecture in release platform keys.
std::string_view arch_name();

// Makes a new folder in the user's temporary folder named `prefix` and six
// random letters and digits. The error is the system's message.
Result<std::filesystem::path> make_temp_folder(std::string_view prefix);

// Makes the file executable by its owner (a no-op where files carry no
// such bit).
Status make_owner_executable(const std::filesystem::path& file);

// Starts `file` with `args` in its own session, without a shell and without
// waiting for it. Fails when it cannot be started. On Windows the program
// gets one command-line text: `args` joined by single spaces as they are, so
// each must come quoted already (as the installer's arguments do).
Status start_detached(const std::filesystem::path& file, const std::vector<std::string>& args);

// Ends the process at once with `code`, after flushing standard streams; no
// destructors run, so threads still working are not torn down under it.
[[noreturn]] void exit_now(int code);

}  // namespace bm::process
