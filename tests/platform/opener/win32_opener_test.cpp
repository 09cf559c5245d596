// The Windows opener's program form: what the started program really
// receives, read back from a recorder beside this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/opener/opener.hpp"
#include "tests/support/arg_recorder.hpp"

namespace bm::opener {
namespace {

using test::ArgRecorder;
using test::own_directory;

class Recorder : public ::testing::Test {
 protected:
  ArgRecorder recorder{"opener"};
  const std::string program = ArgRecorder::program().string();
  std::vector<std::string> recorded() { return recorder.arguments(); }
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
