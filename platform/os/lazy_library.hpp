// A shared library opened at its first use instead of at program start. For
// the libraries start-up never calls (the updater's HTTP client and ZIP
// reader): linked as usual, the loader maps and relocates them and everything
// they link before main, on every start. The entry points the program calls
// are then defined in a file of stubs that forward to the opened library.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/result.hpp"

namespace bm::os {

// Constant-initialised (constinit), so a stub may run before any static
// constructor of its file.
class LazyLibrary {
 public:
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library once; every call gives the first one's result.
  Status open();

  // An entry point of the library. Only reached once open() has succeeded:
  // a library or name missing here ends the process with a message, as the
  // loader would have refused to start it.
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  void* symbol(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  // Behind a pointer: a std::string member cannot be constant-initialised
  // by every compiler we build with (clang 14 with GCC 12's library).
  std::unique_ptr<std::string> error_;
};

}  // namespace bm::os

// The body's first line of a stub forwarding to `name` in `library`: the
// entry point is looked up once, at the stub's first call, as `entry`.
#define BM_LAZY_ENTRY(library, name) static auto* const entry = (library).function<decltype(name)>(#name)
