// Handing over to an installer on Windows: the user's temporary folder
// (GetTempPathW), and the shell's "open" verb, which also starts a program
// that asks for elevation.
#include <windows.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/os/win32_util.hpp"
#include "platform/process/process.hpp"
#include "platform/random/random.hpp"

namespace bm::process {

std::string_view os_name() { return "windows"; }
std::string_view arch_name() { return "x86_64"; }

// GetTempPathW returns the length without the terminator on success, or the buffer size it needs
// when the path does not fit, so a result above MAX_PATH + 1 means the path was not written. The
// returned path ends in a backslash, which lets the name be appended directly.
Result<std::filesystem::path> make_temp_folder(std::string_view prefix) {
  wchar_t base[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, base);
  if (n == 0 || n > MAX_PATH + 1) return fail(win32::last_error_text());
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A name already taken is drawn again, as mkdtemp does.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 6> bytes{};
    if (auto s = random::fill_random(bytes); !s) return s.error();
    std::string name(prefix);
    // Each of the six random bytes picks one of the 62 letters and digits, so the name is the
    // prefix plus six characters.
    for (auto b : bytes) name += kAlphabet[b % 62];
    // Taking exactly n characters from base drops its terminating NUL.
    const std::wstring path = std::wstring(base, n) + win32::wide(name);
    if (CreateDirectoryW(path.c_str(), nullptr)) return std::filesystem::path(path);
    // Only a name that is already taken leads to another draw; any other failure ends the call and
    // names the path.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(win32::last_error_text() + " (" + win32::narrow(path) + ")");
  }
  // Reached only after 100 draws in a row each hit an existing folder.
  return fail("no free folder name in the temporary folder");
}

Result<std::string> executable_path() {
  const std::wstring path = win32::module_path();
  if (path.empty()) return fail(win32::last_error_text());
  return win32::narrow(path);
}

// Nothing to do on Windows, so this always reports success.
Status make_owner_executable(const std::filesystem::path&) { return {}; }

// The arguments are joined with single spaces exactly as given, without the quoting that
// start_program applies.
Status start_detached(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::string parameters;
  for (const auto& a : args) {
    if (!parameters.empty()) parameters += ' ';
    parameters += a;
  }
  const std::wstring wfile = file.wstring(), wparameters = win32::wide(parameters);
  // ShellExecuteW returns an HINSTANCE, which is cast to an integer so it can be compared with 32.
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wfile.c_str(), wparameters.c_str(), nullptr, SW_SHOW));
  // ShellExecuteW answers a value above 32 on success, an error code otherwise.
  if (result <= 32)
    return fail(win32::error_text(static_cast<DWORD>(result)) + " (" + win32::narrow(file.wstring()) + ")");
  return {};
}

// The program path is passed both as the application name and, quoted, as the first word of the
// command line, because the child reads its own argv[0] from the command line.
Status start_program(const std::filesystem::path& file, const std::vector<std::string>& args) {
  const std::wstring program = file.wstring();
  std::wstring command_line = win32::quote_argument(program);
  for (const auto& a : args) command_line += L' ' + win32::quote_argument(win32::wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command-line buffer, so it gets the string's mutable data().
  // No handles are inherited, and no creation flags are set.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return fail(win32::last_error_text() + " (" + win32::narrow(program) + ")");
  // Not waited for: both handles close here.
  const win32::Handle thread(started.hThread), process(started.hProcess);
  return {};
}

// Flushes every C stream first, because _Exit skips atexit handlers and static destructors, and
// unflushed output would be lost.
void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void exit_process(int code) { exit_now(code); }

}  // namespace bm::process
