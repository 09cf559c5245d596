// The host's thread rules, in declarations and checked in calls.
//
// A declaration says which thread may call it: BM_MAIN_THREAD (the thread that
// created the host, which runs the loop) or BM_ANY_THREAD (carried to the main
// thread when called elsewhere). A main-thread-only call starts with
// BM_REQUIRE_MAIN_THREAD(host) in its definition: in debug and sanitizer
// builds a call from any other thread ends the process with the function's
// name, so a test that breaks the rule fails where it broke it.
#pragma once

#define BM_MAIN_THREAD
#define BM_ANY_THREAD

namespace bm::host {

// Writes which rule `function` broke and aborts.
[[noreturn]] void thread_rule_broken(const char* function);

}  // namespace bm::host

#ifdef NDEBUG
#define BM_REQUIRE_MAIN_THREAD(owner) ((void)0)
#else
// `owner` is anything with on_main_thread(): a Host, or a window that knows
// its host's main thread. (Not named `host`: the namespace below is.)
#define BM_REQUIRE_MAIN_THREAD(owner) ((owner).on_main_thread() ? (void)0 : ::bm::host::thread_rule_broken(__func__))
#endif
