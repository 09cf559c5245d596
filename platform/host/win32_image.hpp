// Images from RGBA pixels (4 bytes a pixel, rows from the top) as the
// system's bitmaps and icons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "platform/os/win32_util.hpp"

namespace bm::host::win32 {

template <class T>
struct GdiObjectTraits {
  using type = T;
  static bool valid(T h) { return h != nullptr; }
  static void close(T h) { DeleteObject(h); }
};
template <class T>
using GdiObject = ::bm::win32::UniqueHandle<GdiObjectTraits<T>>;
using Bitmap = GdiObject<HBITMAP>;

struct IconTraits {
  using type = HICON;
  static bool valid(HICON h) { return h != nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};
using OwnedIcon = ::bm::win32::UniqueHandle<IconTraits>;

// A 32-bit top-down bitmap of the pixels with premultiplied alpha, as menus
// draw their items' icons. None for an empty image, one beyond 4096 pixels a
// side or pixels that do not fill their size.
Bitmap menu_bitmap(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// An icon of the pixels, with their alpha as it is (icons take it
// unmultiplied), for a window's frame and task bar button. None under the
// same conditions.
OwnedIcon rgba_icon(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace bm::host::win32
