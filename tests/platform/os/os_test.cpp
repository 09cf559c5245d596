// Process services: the environment as text, threads with a name and a stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>

#include "platform/os/os.hpp"

namespace bm {
namespace {

TEST(Environment, AValueThatIsNotUtf8CountsAsUnsetAndEmptyCountsAsSet) {
  ::setenv("BM_TEST_VALUE", "", 1);
  EXPECT_EQ(os::env_text("BM_TEST_VALUE"), "");
  ::setenv("BM_TEST_VALUE", "http://localhost/\xff", 1);
  // 0xFF cannot occur in UTF-8, so the whole value reads as unset.
  EXPECT_FALSE(os::env_text("BM_TEST_VALUE").has_value());
  ::unsetenv("BM_TEST_VALUE");
  EXPECT_FALSE(os::env_text("BM_TEST_VALUE").has_value());
}

TEST(Threads, RunsOnANamedThreadWithTheStackAskedFor) {
  std::string name;
  std::size_t stack = 0;
  // 8u << 20 is 8 MiB.
  auto status = os::run_on_thread("generated kelvo context creation", 8u << 20, [&] {
    name = os::thread_name();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(name, "generated kelvo context creation");
  // At least, since the stack size reported may be rounded up.
  EXPECT_GE(stack, 8u << 20);
  char kernel_name[16] = {};
  pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
  // The kernel keeps 15 bytes of a name plus the NUL, so "generated kelvo" is what a renamed
  // caller would show.
  EXPECT_STRNE(kernel_name, "generated kelvo");  // the caller keeps its own name
}

TEST(Arguments, AreTheProcessesOwnProgramPathFirst) {
  auto args = os::process_arguments();
  ASSERT_FALSE(args.empty());
  // The program path comes first and names this test binary.
  EXPECT_NE(args[0].find("os_test"), std::string::npos);
}

}  // namespace
}  // namespace bm
