// For the Windows tests: record_args.exe, built beside them, writes its raw
// command line and then each argument it received, one a line, to the file
// that BM_RECORD_FILE names. This points it at a file of the test's own and
// reads back what a started program really received.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bm::test {

// The folder of the running test program, where record_args.exe lies.
inline std::filesystem::path own_directory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

class ArgRecorder {
 public:
  explicit ArgRecorder(const std::string& tag)
      : file_(std::filesystem::temp_directory_path() / ("bm-" + tag + "-" + std::to_string(GetCurrentProcessId()))) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    SetEnvironmentVariableW(L"BM_RECORD_FILE", file_.wstring().c_str());
  }
  ~ArgRecorder() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  ArgRecorder(const ArgRecorder&) = delete;
  ArgRecorder& operator=(const ArgRecorder&) = delete;

  static std::filesystem::path program() { return own_directory() / "record_args.exe"; }

  // The arguments of the next recording, without its command line, once the
  // recorder has written them (empty if it never did); the file is removed so
  // that the next recording starts afresh.
  std::vector<std::string> arguments() {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> lines;
    // A recording always holds its command line, so an empty read is tried
    // again: under wine one right after the file appeared has come back empty.
    for (;;) {
      {
        // Closed before the removal: Windows refuses to remove an open file.
        std::ifstream in(file_, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
      }
      if (!lines.empty() || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    if (!lines.empty()) lines.erase(lines.begin());
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    return lines;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace bm::test
