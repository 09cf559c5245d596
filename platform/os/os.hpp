// Process-level services of the operating system: arguments, environment,
// working directory, threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::os {

// The process's arguments as it was started, program path first.
std::vector<std::string> process_arguments();

// An environment variable as Unicode text: none when it is missing or its
// value does not convert without loss (invalid UTF-8 here, unpaired
// surrogates on Windows). An empty value is a value.
std::optional<std::string> env_text(const char* name);

// Sets an environment variable of this process, which the programs it starts
// inherit, unless the environment holds it already: with any value, an empty
// one or one that is not text, a value the user gave is kept. Returns whether
// it was set; fails when the system refuses it.
Result<bool> set_env_unless_present(const char* name, std::string_view value);

std::string current_directory();

// A path from UTF-8 text and back, in the system's own path form. The
// standard library's narrow conversions on Windows read a text byte by byte
// and throw on an unpaired surrogate; these never lose a name that is text.
std::filesystem::path path_from_text(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// Names the calling thread. The kernel keeps 15 bytes of a name here, so a
// longer name is shortened for the system and kept whole for thread_name().
void set_thread_name(std::string_view name);
std::string thread_name();

// Runs `body` on a new thread with the given name and stack reserve, and waits
// for it. Fails when the thread cannot be created (the error names the
// system's error).
Status run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace bm::os
