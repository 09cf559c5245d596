// Menu accelerators as a menu shows them beside an item's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bm::host {

// "CmdOrCtrl+Shift+k" as "Ctrl+Shift+K": modifiers in the usual order, then
// the key. None when the text is empty or a part is not understood.
std::optional<std::string> accelerator_label(std::string_view accelerator);

}  // namespace bm::host
