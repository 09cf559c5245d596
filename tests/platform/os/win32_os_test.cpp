// Process services on Windows: wide environment and command line as UTF-8,
// threads with a reserved stack.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/os.hpp"

namespace bm {
namespace {

TEST(Environment, UnpairedSurrogateCountsAsUnsetAndEmptyCountsAsSet) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"BM_TEST_VALUE", L""));
  EXPECT_EQ(os::env_text("BM_TEST_VALUE"), "");
  // 0xD800 opens a surrogate pair but 'x' follows, so the value has no UTF-8 form.
  const wchar_t lone[] = {L'h', 0xD800, L'x', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"BM_TEST_VALUE", lone));
  EXPECT_FALSE(os::env_text("BM_TEST_VALUE").has_value());
  const std::wstring longer(300, L'\u00e9');  // beyond the first buffer
  ASSERT_TRUE(SetEnvironmentVariableW(L"BM_TEST_VALUE", longer.c_str()));
  // 300 copies of U+00E9, two UTF-8 bytes each, make 600 bytes.
  EXPECT_EQ(os::env_text("BM_TEST_VALUE")->size(), 600u);
  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableW(L"BM_TEST_VALUE", nullptr));
  EXPECT_FALSE(os::env_text("BM_TEST_VALUE").has_value());
}

TEST(Threads, RunsOnANamedThreadWithTheStackAskedFor) {
  std::string name;
  ULONG_PTR low = 0, high = 0;
  DWORD thread_id = 0;
  auto status = os::run_on_thread("generated kelvo context creation", 8u << 20, [&] {
    name = os::thread_name();
    GetCurrentThreadStackLimits(&low, &high);
    thread_id = GetCurrentThreadId();
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(name, "generated kelvo context creation");
  // The reserved range from low to high must cover the 8 MiB asked for.
  EXPECT_GE(high - low, 8u << 20);
  // A different thread id shows the work ran off the calling thread.
  EXPECT_NE(thread_id, GetCurrentThreadId());
}

TEST(Arguments, ProgramPathFirstAndTheDirectoryAsUnicode) {
  auto args = os::process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("os_test"), std::string::npos);

  // The emoji lies above U+FFFF, so it takes a surrogate pair in UTF-16 and four bytes in UTF-8.
  const auto dir = std::filesystem::temp_directory_path() / L"bm-os-\u00e9\U0001F600";
  std::filesystem::create_directories(dir);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // u8string holds char8_t, so its bytes are copied into a std::string to compare.
  const auto u8 = dir.u8string();
  EXPECT_EQ(os::current_directory(), std::string(u8.begin(), u8.end()));
  // The old directory is restored first, so the new one is no longer current when it is removed.
  std::filesystem::current_path(before);
  std::filesystem::remove(dir);
}

}  // namespace
}  // namespace bm
