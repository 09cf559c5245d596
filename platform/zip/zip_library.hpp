// libzip, opened at the first extraction rather than at program start on
// Linux (platform/os/lazy_library.hpp); linux_libzip.cpp holds its entry points.
#pragma once

#include "platform/os/lazy_library.hpp"

namespace bm::zip {

// An extraction fails with the error of its open() where it cannot be opened.
extern os::LazyLibrary zip_library;

}  // namespace bm::zip
