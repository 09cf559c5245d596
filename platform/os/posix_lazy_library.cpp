/*
 * Opens a LazyLibrary's shared object with dlopen the first time it is needed and resolves its
 * entry points with dlsym. The outcome of the one open attempt is kept, and a failed open or a
 * missing symbol ends the process from symbol().
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/lazy_library.hpp"

namespace bm::os {

Status LazyLibrary::open() {
  std::call_once(once_, [this] {
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      error_ =
          std::make_unique<std::string>(std::string("cannot load ") + soname_ + ": " + (why ? why : "unknown error"));
    }
  });
  if (!handle_) return fail(*error_);
  return {};
}

void* LazyLibrary::symbol(const char* name) {
  void* found = nullptr;
  auto opened = open();
  if (opened) found = ::dlsym(handle_, name);
  if (!found) {
    const std::string why = opened ? std::string(soname_) + " has no " + name : opened.message();
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors, so stderr is flushed by hand just before
    // it.
    std::_Exit(127);
  }
  return found;
}

}  // namespace bm::os
