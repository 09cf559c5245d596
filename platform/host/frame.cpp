#include "platform/host/frame.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace bm::host::frame {

Insets frame_insets(std::uint32_t dpi, std::int32_t frame, std::int32_t padded, std::uint32_t build) {
  const std::int32_t side = frame + padded;
  const std::int32_t top =
      build >= kTopBorderBuild ? static_cast<std::int32_t>(std::lround(static_cast<double>(dpi) / 96.0)) : 0;
  return {side, top, side, side};
}

std::int32_t to_physical(double logical, std::uint32_t dpi) {
  double v = std::round(logical * static_cast<double>(dpi) / 96.0);
  if (!(v > 0)) return 0;  // also NaN
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return v >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(v);
}

Size outer_size(Size inner, const Insets& insets) {
  return {inner.width + insets.left + insets.right, inner.height + insets.top + insets.bottom};
}

Rect client_rect(const Rect& proposed, const NcState& state) {
  if (state.maximized) {
    if (!state.work_area) return proposed;
    Rect r = *state.work_area;
    if (state.auto_hide.left) r.left += 1;
    if (state.auto_hide.top) r.top += 1;
    if (state.auto_hide.right) r.right -= 1;
    if (state.auto_hide.bottom) r.bottom -= 1;
    return r;
  }
  if (state.shadow && !state.fullscreen) {
    const Insets& i = state.insets;
    return {proposed.left + i.left, proposed.top + i.top, proposed.right - i.right, proposed.bottom - i.bottom};
  }
  return proposed;
}

Hit hit_test_shadow(std::int32_t x, std::int32_t y, std::int32_t client_width, std::int32_t frame_height) {
  if (y >= 0 && y <= frame_height && x >= 0 && x <= client_width) return Hit::Top;
  return Hit::Default;
}

Hit hit_test_borders(std::int32_t x, std::int32_t y, const Rect& window, std::int32_t border_x, std::int32_t border_y) {
  const bool left = x >= window.left && x < window.left + border_x;
  const bool right = x < window.right && x >= window.right - border_x;
  const bool top = y >= window.top && y < window.top + border_y;
  const bool bottom = y < window.bottom && y >= window.bottom - border_y;
  if (top && left) return Hit::TopLeft;
  if (top && right) return Hit::TopRight;
  if (bottom && left) return Hit::BottomLeft;
  if (bottom && right) return Hit::BottomRight;
  if (top) return Hit::Top;
  if (bottom) return Hit::Bottom;
  if (left) return Hit::Left;
  if (right) return Hit::Right;
  return Hit::Default;
}

Size track_size(std::optional<std::pair<double, double>> logical, Size fallback, std::uint32_t dpi,
                const Insets& insets) {
  Size inner = fallback;
  if (logical) inner = {to_physical(logical->first, dpi), to_physical(logical->second, dpi)};
  return outer_size(inner, insets);
}

}  // namespace bm::host::frame
