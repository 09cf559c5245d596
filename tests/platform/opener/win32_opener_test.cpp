// The Windows opener's program form: what the started program really
// receives, read back from a recorder beside this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/opener/opener.hpp"

namespace bm::opener {
namespace {

using namespace std::chrono_literals;

std::filesystem::path own_directory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    record = std::filesystem::temp_directory_path() / ("bm-opener-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove(record);
    SetEnvironmentVariableW(L"BM_RECORD_FILE", record.wstring().c_str());
  }
  void TearDown() override { std::filesystem::remove(record); }

  // The recorder's arguments after its command line, once it has written them.
  std::vector<std::string> recorded() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::vector<std::string> lines;
    {
      // Closed before the removal: Windows refuses to remove an open file.
      std::ifstream in(record, std::ios::binary);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (!lines.empty()) lines.erase(lines.begin());
    std::filesystem::remove(record);
    return lines;
  }

  const std::string program = (own_directory() / "record_args.exe").string();
  std::filesystem::path record;
};

TEST_F(Recorder, AProgramGetsTheTargetAsItsOneArgument) {
  // Spaces, quotes, backslashes and what looks like an option stay inside the one argument.
  for (const std::string target : {"C:\\a b\\", "x\\\"y --evil", "https://example.org/?q=a b#f"}) {
    ASSERT_TRUE(open_with_system_handler(target, program).ok());
    EXPECT_EQ(recorded(), std::vector<std::string>{target});
  }
}

TEST(Opener, StartingWhatIsNotThereFails) {
  const auto missing = (own_directory() / "no-such-program.exe").string();
  const auto status = open_with_system_handler("x", missing);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
}

}  // namespace
}  // namespace bm::opener
