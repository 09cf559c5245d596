// Running out of memory in the program's executables: the process ends at
// once with the failed size on standard error, without unwinding; the nothrow
// forms still answer null.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace bm {
namespace {

// A size no allocator meets, read through a volatile so that the compiler
// neither folds the request nor drops it.
volatile std::size_t g_impossible = std::numeric_limits<std::size_t>::max() / 2;
void* volatile g_sink = nullptr;

#ifdef _WIN32
// The system's fail-fast end, as the process's exit status.
bool ended_abnormally(int status) { return static_cast<unsigned>(status) == 0xC0000409u; }
#else
const auto ended_abnormally = ::testing::KilledBySignal(SIGABRT);
#endif

struct Unwound {
  ~Unwound() { std::fputs("unwound\n", stderr); }
};

TEST(OutOfMemory, EndsTheProcessAtOnceWithTheFailedSize) {
  const std::size_t size = g_impossible;
  struct Case {
    const char* name;
    std::size_t size;  // as the allocation function is asked
    void (*allocate)(std::size_t);
  };
  const Case cases[] = {
      {"new", size, [](std::size_t n) { g_sink = ::operator new(n); }},
      {"new[]", size, [](std::size_t n) { g_sink = ::operator new[](n); }},
      {"aligned new", size, [](std::size_t n) { g_sink = ::operator new (n, std::align_val_t{64}); }},
      {"aligned new[]", size, [](std::size_t n) { g_sink = ::operator new[](n, std::align_val_t{4096}); }},
      // The library's own code: the string asks for its capacity and a NUL.
      {"a string's growth", size,
       [](std::size_t n) {
         std::string s;
         s.reserve(n - 1);
         g_sink = s.data();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Anything after the line (a destructor run, a handler that caught the
    // failure) shows on standard error and fails the match.
    EXPECT_EXIT(
        {
          try {
            Unwound guard;
            c.allocate(c.size);
          } catch (...) {
            std::fputs("caught\n", stderr);
          }
        },
        ended_abnormally, "^memory allocation of " + std::to_string(c.size) + " bytes failed\n$");
  }
}

TEST(OutOfMemory, TheNothrowFormsStillAnswerNull) {
  const std::size_t size = g_impossible;
  EXPECT_EQ(::operator new(size, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](size, std::nothrow), nullptr);
  EXPECT_EQ(::operator new (size, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](size, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST(OutOfMemory, OverAlignedObjectsGetTheirAlignmentAndGoBackToTheirOwnRelease) {
  struct alignas(4096) Page {
    char bytes[16];
  };
  for (int round = 0; round < 64; ++round) {
    auto one = std::make_unique<Page>();
    auto some = std::make_unique<Page[]>(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one.get()) % alignof(Page), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(some.get()) % alignof(Page), 0u);
  }
  void* empty = ::operator new (0, std::align_val_t{64});
  EXPECT_NE(empty, nullptr);
  ::operator delete (empty, std::align_val_t{64});
}

}  // namespace
}  // namespace bm
