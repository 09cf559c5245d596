// Libraries opened at first use: an entry point that works once opened, and a
// missing library that is an error to report, never a call into nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/lazy_library.hpp"

namespace bm {
namespace {

TEST(LazyLibrary, AnOpenedLibraryGivesItsEntryPoints) {
  os::LazyLibrary libm("libm.so.6");
  ASSERT_TRUE(libm.open());
  EXPECT_TRUE(libm.open());  // once opened, it stays so
  auto* hypotenuse = libm.function<double(double, double)>("hypot");
  EXPECT_EQ(hypotenuse(3.0, 4.0), 5.0);
}

TEST(LazyLibrary, AMissingLibraryIsTheSameErrorEachTimeAndNamesIt) {
  os::LazyLibrary missing("libbm-not-installed.so.1");
  auto first = missing.open();
  ASSERT_FALSE(first);
  EXPECT_NE(first.message().find("libbm-not-installed.so.1"), std::string::npos) << first.message();
  auto again = missing.open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), first.message());
}

TEST(LazyLibraryDeathTest, AnEntryPointOfAMissingLibraryOrNameEndsTheProcessWithTheReason) {
  os::LazyLibrary missing("libbm-not-installed.so.1");
  EXPECT_EXIT(missing.function<void()>("anything"), ::testing::ExitedWithCode(127), "libbm-not-installed.so.1");
  os::LazyLibrary libm("libm.so.6");
  EXPECT_EXIT(libm.function<void()>("bm_no_such_entry"), ::testing::ExitedWithCode(127), "bm_no_such_entry");
}

}  // namespace
}  // namespace bm
