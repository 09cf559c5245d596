// The shaped protocol echo's answer: the reply of `plugin:app|version` with
// every header the bridge's call protocol sends, and nothing behind it.
#pragma once

#include "platform/host/host.hpp"

namespace bm::bench {

inline host::SchemeResponse shaped_protocol_reply() {
  return {200,
          {{"Access-Control-Allow-Origin", "*"},
           {"Access-Control-Allow-Headers", "*"},
           {"Access-Control-Expose-Headers", "Kelvo-Response"},
           {"Kelvo-Response", "ok"},
           {"Content-Type", "application/json"}},
          "\"0.2.15\""};
}

}  // namespace bm::bench
