/*
 * Reports a broken main-thread rule on standard error, flushes it, and aborts the process.
 */
#include "platform/host/thread_rule.hpp"

#include <cstdio>
#include <cstdlib>

namespace bm::host {

void thread_rule_broken(const char* function) {
  std::fprintf(stderr, "%s: main thread only, called from another thread\n", function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace bm::host
