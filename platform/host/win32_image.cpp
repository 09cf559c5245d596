#include "platform/host/win32_image.hpp"

#include <vector>

namespace bm::host::win32 {

namespace {

// A 32-bit top-down bitmap of the pixels in the system's order (blue, green,
// red, alpha), their colours multiplied by their alpha or not.
HBITMAP bgra_bitmap(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, bool premultiply) {
  if (!w || !h || w > 4096 || h > 4096 || rgba.size() != std::size_t(w) * h * 4) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return bitmap;
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::uint8_t* in = rgba.data();
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i, in += 4, out += 4) {
    const unsigned a = premultiply ? in[3] : 255;
    out[0] = static_cast<std::uint8_t>(in[2] * a / 255);
    out[1] = static_cast<std::uint8_t>(in[1] * a / 255);
    out[2] = static_cast<std::uint8_t>(in[0] * a / 255);
    out[3] = in[3];
  }
  return bitmap;
}

}  // namespace

Bitmap menu_bitmap(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  return Bitmap(bgra_bitmap(rgba, width, height, true));
}

OwnedIcon rgba_icon(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  Bitmap color(bgra_bitmap(rgba, width, height, false));
  if (!color) return {};
  // An icon needs a mask even where its colours carry alpha: all drawn.
  const std::vector<std::uint8_t> clear(std::size_t((width + 15) / 16) * 2 * height, 0);
  Bitmap mask(CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, clear.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = color.get();
  return OwnedIcon(CreateIconIndirect(&info));  // copies both bitmaps
}

}  // namespace bm::host::win32
