// Remote-origin URL patterns of the access grants.
#pragma once

#include <string_view>

#include "context/acl/access_tables.hpp"
#include "platform/result.hpp"

namespace bm::context {

// Compiles a remote origin pattern such as "https://example.com/*" into a
// Remote `AccessOrigin`. The pattern judges the caller's origin only: a
// search or hash left empty, and a path that is empty or "/", match anything;
// a host named without a port admits only the scheme's default port.
// Fails with the URL-pattern matcher's error.
Result<AccessOrigin> compile_remote_pattern(std::string_view pattern);

}  // namespace bm::context
