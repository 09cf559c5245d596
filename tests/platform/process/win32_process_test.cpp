// Handing over to a program on Windows: the temporary folder, and what a
// detached program really receives, read back from the recorder beside this
// test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/os.hpp"
#include "platform/process/process.hpp"
#include "tests/support/arg_recorder.hpp"

namespace bm::process {
namespace {

using test::ArgRecorder;
using test::own_directory;

// A folder's full long name, for comparing: GetTempPathW may give an 8.3 name
// (C:\Users\LONGUS~1\...) where another API gives the long one, and
// std::filesystem::equivalent cannot open folders under wine.
std::wstring long_name(const std::filesystem::path& folder) {
  wchar_t buffer[32768];
  const DWORD n = GetLongPathNameW(folder.wstring().c_str(), buffer, 32768);
  if (n == 0 || n >= 32768) return L"?" + folder.wstring();
  std::wstring name(buffer, n);
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

TEST(TempFolder, PrefixAndSixLettersOrDigitsInTheTemporaryFolder) {
  auto a = make_temp_folder("Brellowmint-1.3.0-updater-");
  auto b = make_temp_folder("Brellowmint-1.3.0-updater-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(long_name(a->parent_path()), long_name(std::filesystem::temp_directory_path()));
  const std::string name = a->filename().string();
  ASSERT_EQ(name.size(), std::string("Brellowmint-1.3.0-updater-").size() + 6);
  for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_TRUE(std::filesystem::is_directory(*a));
  std::filesystem::remove(*a);
  std::filesystem::remove(*b);
}

TEST(StartDetached, TheProgramReceivesTheQuotedArgumentsAsWritten) {
  ArgRecorder recorder("process");
  // The NSIS form of --flag and C:\a b\ (quoted for the space, trailing backslash doubled).
  ASSERT_TRUE(start_detached(ArgRecorder::program(), {"/S", "/R", "/UPDATE", "/ARGS", "--flag", "\"C:\\a b\\\\\""}));
  EXPECT_EQ(recorder.arguments(), (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "--flag", "C:\\a b\\"}));

  auto missing = start_detached(own_directory() / "no-such-installer.exe", {"/S"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("no-such-installer.exe"), std::string::npos) << missing.message();
}

// A restart hands the program its own arguments: each must arrive whole, with
// spaces, quotes and trailing backslashes, and none may become two.
TEST(StartProgram, EachArgumentArrivesAsExactlyOne) {
  ArgRecorder recorder("program");
  const std::vector<std::string> args{"--flag",  "a b", "C:\\a b\\",
                                      "x\"y /S", "",    "brellowmint://auth/callback?code=1"};
  ASSERT_TRUE(start_program(ArgRecorder::program(), args));
  EXPECT_EQ(recorder.arguments(), args);

  // From a folder whose name is beyond ASCII, as a per-user install under a
  // user's own name is, the path given as the UTF-8 text the system reported.
  const auto folder =
      std::filesystem::temp_directory_path() / (L"bm-\u00e9t\u00e9-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ArgRecorder::program(), folder / L"record_args.exe",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(start_program(os::path_from_text(os::path_text(folder / L"record_args.exe")), {"x"}));
  EXPECT_EQ(recorder.arguments(), std::vector<std::string>{"x"});
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);

  auto missing = start_program(own_directory() / "no-such-program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("no-such-program.exe"), std::string::npos) << missing.message();
}

}  // namespace
}  // namespace bm::process
