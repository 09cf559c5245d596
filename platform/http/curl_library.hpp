// libcurl, opened at the first request rather than at program start
// (platform/os/lazy_library.hpp); linux_curl.cpp holds its entry points.
#pragma once

#include "platform/os/lazy_library.hpp"

namespace bm::http {

// A request fails with the error of its open() where it cannot be opened.
extern os::LazyLibrary curl_library;

}  // namespace bm::http
