/*
 * Linux implementations of the process helpers, built on POSIX calls and /proc. Failures come back
 * as the system's message, from errno, std::error_code or posix_spawn's return value, with the
 * path in parentheses.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/process.hpp"

extern char** environ;

namespace bm::process {

std::string_view arch_name() { return "x86_64"; }

Result<std::filesystem::path> make_temp_folder(std::string_view prefix) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  // mkdtemp fills the six X with letters and digits.
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp rewrites the X characters in tmpl's own buffer, so tmpl then names the created folder.
  if (!::mkdtemp(tmpl.data())) return fail(std::string(std::strerror(errno)) + " (" + tmpl + ")");
  return std::filesystem::path(tmpl);
}

Result<std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p.string();
}

Status make_owner_executable(const std::filesystem::path& file) {
  struct stat st {};
  // Masking with 07777 drops the file-type bits and keeps the rest, so 0644 becomes 0744; if stat
  // fails, chmod is not tried.
  if (::stat(file.c_str(), &st) != 0 || ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    return fail(std::string(std::strerror(errno)) + " (" + file.string() + ")");
  return {};
}

Status start_detached(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = file.string();
  // argv points into program and args, which must outlive posix_spawn; it needs the trailing
  // nullptr.
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(std::string(std::strerror(rc)) + " (" + program + ")");
  return {};
}

// posix_spawn hands the list over as it is.
Status start_program(const std::filesystem::path& file, const std::vector<std::string>& args) {
  return start_detached(file, args);
}

void exit_now(int code) {
  std::fflush(nullptr);
  // _Exit runs no exit handlers or destructors and need not flush stdio, hence the explicit flush.
  std::_Exit(code);
}

void exit_process(int code) {
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace bm::process
