// The page commands of the "app" facility: the product's own facts.
#pragma once

#include "context/app_context.hpp"
#include "framework/app.hpp"

namespace bm::bridge {

// Answered from `context`; null: from the calling application's.
framework::CommandTable app_commands(const context::AppContext* context = nullptr);

}  // namespace bm::bridge
