// The "image" facility: RGBA images kept in the calling web view's resource
// table (menus take their icons from there).
#pragma once

#include <cstdint>
#include <string>

#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/commands/resources.hpp"

namespace bm::bridge {

struct Image final : Resource {
  std::string rgba;  // 4 bytes a pixel, rows from the top
  std::uint32_t width = 0, height = 0;
};

// An image from its bytes; refused when their count does not fit the size.
Result<std::shared_ptr<Image>> make_image(std::string rgba, std::uint32_t width, std::uint32_t height);

inline constexpr std::string_view kImageDecodingMissing =
    "this command needs icon or PNG image decoding, which this build does not include";

framework::CommandTable image_commands();

}  // namespace bm::bridge
