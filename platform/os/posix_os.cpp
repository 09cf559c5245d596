/*
 * The Linux side of the process services: arguments read back from /proc, the environment through
 * getenv and setenv, the working directory through getcwd, thread names through prctl, and threads
 * through pthreads. Each thread's name is kept twice: whole in a thread-local string for
 * thread_name(), and cut short for the kernel. run_on_thread hands the new thread a ThreadStart
 * that lives on the caller's stack, and it joins before returning.
 */
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/os.hpp"
#include "platform/text/utf8.hpp"

namespace bm::os {
namespace {
thread_local std::string t_thread_name;
}

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline ends each argument with a NUL, so splitting at NULs gives one string per
  // argument. An empty argument stays in the list, and an unreadable file gives none. For example,
  // "a\0bc\0" gives {"a", "bc"}.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

Result<bool> set_env_unless_present(const char* name, std::string_view value) {
  // Any value already present wins, even an empty one. setenv's overwrite flag of 0 applies the
  // same rule again.
  if (std::getenv(name) != nullptr) return false;
  if (::setenv(name, std::string(value).c_str(), 0) != 0) return fail(std::strerror(errno));
  return true;
}

std::string current_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    // On ERANGE the buffer doubles: 4096, 8192, and so on up to a last try of 2 MiB. Any other
    // error, or a longer path, gives an empty string.
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

// Paths are bytes here, and the text's bytes are the name.
std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
std::string path_text(const std::filesystem::path& path) { return path.string(); }

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // The cut counts bytes, as the kernel does: 15 bytes and the terminating NUL fill its 16-byte
  // name.
  std::string kernel_name = t_thread_name.substr(0, 15);
  prctl(PR_SET_NAME, kernel_name.c_str(), 0, 0, 0);
}

std::string thread_name() { return t_thread_name; }

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};
void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  set_thread_name(start->name);
  start->body();
  return nullptr;
}
}  // namespace

Status run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  ThreadStart start{std::string(name), std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack is reserved address space; pages are committed as they are touched.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // pthread_create is skipped when setstacksize refused the size, and that error is reported in
  // the same way. The attribute is destroyed in both cases.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  // Joining before returning keeps `start` valid, along with the body it owns, for the whole of
  // the thread's run.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace bm::os
