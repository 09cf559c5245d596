// Process services on Windows: the wide command line and environment as
// UTF-8, threads with a reserved stack and a description.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>

#include "platform/os/os.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::os {
namespace {
thread_local std::string t_thread_name;
}

std::vector<std::string> process_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::optional<std::string> env_text(const char* name) {
  const std::wstring wname = win32::wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return text::utf16_to_utf8_exact(win32::as_utf16(value));
    }
    value.resize(n);  // n counts the terminating NUL here
  }
}

// Sets the process's own block, which GetEnvironmentVariableW readers (the
// WebView2 loader among them) and started programs see, not the C runtime's
// copy.
Result<bool> set_env_unless_present(const char* name, std::string_view value) {
  const std::wstring wname = win32::wide(name);
  SetLastError(ERROR_SUCCESS);
  if (GetEnvironmentVariableW(wname.c_str(), nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return false;
  if (!SetEnvironmentVariableW(wname.c_str(), win32::wide(value).c_str())) return fail(win32::last_error_text());
  return true;
}

std::string current_directory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return {};
  dir.resize(got);
  return text::utf16_to_utf8_exact(win32::as_utf16(dir)).value_or(std::string());
}

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(win32::wide(utf8)); }
std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // SetThreadDescription exists from Windows 10 1607 on; older systems keep
  // the name for thread_name() only.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = win32::system_function<SetDescription>(L"kernel32.dll", "SetThreadDescription");
  if (set_description != nullptr) set_description(GetCurrentThread(), win32::wide(name).c_str());
}

std::string thread_name() { return t_thread_name; }

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};
DWORD WINAPI thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  set_thread_name(start->name);
  start->body();
  return 0;
}
}  // namespace

Status run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  ThreadStart start{std::string(name), std::move(body)};
  // The stack is reserved address space; pages are committed as they are touched.
  const win32::Handle thread(
      CreateThread(nullptr, stack_bytes, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(win32::last_error_text());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace bm::os
