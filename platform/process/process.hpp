// What the updater and the framework need of the operating system's
// processes: the CPU architecture, a fresh folder in the temporary folder,
// the running executable, starting a program that outlives this process,
// and ending this one. (The os name is the host's.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::process {

// The CPU architecture in release platform keys.
std::string_view arch_name();

// Makes a new folder in the user's temporary folder named `prefix` and six
// random letters and digits. The error is the system's message.
Result<std::filesystem::path> make_temp_folder(std::string_view prefix);

// Makes the file executable by its owner (a no-op where files carry no
// such bit).
Status make_owner_executable(const std::filesystem::path& file);

// The running executable's path; the error is the system's message.
Result<std::string> executable_path();

// Starts `file` with `args` without waiting for it. Here: a process in its
// own session with exactly that argument list and no shell. On Windows the
// list is joined with single spaces and handed to the shell's open verb.
// Fails when it cannot be started.
Status start_detached(const std::filesystem::path& file, const std::vector<std::string>& args);

// Starts `file` without waiting for it, each of `args` reaching it as exactly
// one argument whatever it holds (on Windows each is quoted into the command
// line); the handles of the new process are closed. Fails when it cannot be
// started.
Status start_program(const std::filesystem::path& file, const std::vector<std::string>& args);

// Ends the process at once with `code`, after flushing standard streams; no
// destructors run, so threads still working are not torn down under it.
[[noreturn]] void exit_now(int code);

// Ends the process with `code` at the end of a normal run, while worker
// threads may still be waiting for tasks: as std::exit on Linux. On Windows
// it is exit_now, since winpthreads' key deletion among the exit handlers
// waits for ever on threads parked in a condition wait.
[[noreturn]] void exit_process(int code);

}  // namespace bm::process
