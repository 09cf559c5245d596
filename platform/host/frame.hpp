// Size arithmetic of a frameless window that keeps the system's resize
// borders: the invisible frame strips, the client rectangle the non-client
// calculation leaves, the resize hit test and the track sizes. Pure functions
// of the numbers the system gives, so they hold on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace bm::host::frame {

struct Insets {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Insets&) const = default;
};

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  std::int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The first Windows build whose frameless windows keep a top border of their own.
inline constexpr std::uint32_t kTopBorderBuild = 22000;

// `frame` and `padded` are the system's frame and padded-border widths at `dpi`.
Insets frame_insets(std::uint32_t dpi, std::int32_t frame, std::int32_t padded, std::uint32_t build);

// A logical length in physical pixels at `dpi`, rounded, within 0 to 2^31 - 1.
std::int32_t to_physical(double logical, std::uint32_t dpi);

// The outer size of a window whose client area is `inner` inside `insets`.
Size outer_size(Size inner, const Insets& insets);

// Edges of the screen that hold an auto-hide app bar.
struct AutoHideEdges {
  bool left = false, top = false, right = false, bottom = false;
};

struct NcState {
  bool maximized = false;
  bool shadow = true;
  bool fullscreen = false;
  std::optional<Rect> work_area;  // of the window's monitor; none when it has none
  AutoHideEdges auto_hide;
  Insets insets;  // at the window's DPI
};

// The client rectangle an undecorated window takes from the proposed window
// rectangle: the work area when maximised (a pixel short at each auto-hide
// bar), the rectangle less the insets for a window with shadow, else whole.
Rect client_rect(const Rect& proposed, const NcState& state);

// Hit-test answers that the window gives itself; Default leaves it to the system.
enum class Hit : int {
  Default = -1,
  Left = 10,
  Right = 11,
  Top = 12,
  TopLeft = 13,
  TopRight = 14,
  Bottom = 15,
  BottomLeft = 16,
  BottomRight = 17,
};

// With shadow: the top strip of `frame_height` pixels of the client area
// resizes from the top; the rest is the system's. `x`, `y` are client
// coordinates.
Hit hit_test_shadow(std::int32_t x, std::int32_t y, std::int32_t client_width, std::int32_t frame_height);

// Without shadow: the window's own rectangle decides between the eight edges
// and corners. `x`, `y` are screen coordinates.
Hit hit_test_borders(std::int32_t x, std::int32_t y, const Rect& window, std::int32_t border_x, std::int32_t border_y);

// One track-size bound in window pixels: `logical` (none: `fallback`, already
// physical) scaled by `dpi`, then the insets added.
Size track_size(std::optional<std::pair<double, double>> logical, Size fallback, std::uint32_t dpi,
                const Insets& insets);

}  // namespace bm::host::frame
