// Native menus built from a menu description, and the images made from RGBA
// pixels for them and for windows, read back through the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {
namespace {

// Only kind and text are set; every other field keeps its default.
MenuEntry entry(MenuEntry::Kind kind, std::string text) {
  MenuEntry e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::wstring text_at(HMENU menu, UINT position) {
  // Stays empty if GetMenuStringW fails, so the comparison then fails.
  wchar_t buf[128] = L"";
  GetMenuStringW(menu, position, buf, 128, MF_BYPOSITION);
  return buf;
}

// One item of each kind: a shortcut item, a separator, a checked item, and a submenu whose
// disabled child has a shortcut that cannot be shown.
TEST(NativeMenu, ItemsAsTheSystemShowsThem) {
  int opened = 0, wrapped = 0;
  MenuSpec spec;
  spec.push_back(entry(MenuEntry::Kind::Item, "_Open"));
  spec.back().accelerator = "CmdOrCtrl+O";
  spec.back().on_activate = [&] { ++opened; };
  spec.push_back(entry(MenuEntry::Kind::Separator, ""));
  spec.push_back(entry(MenuEntry::Kind::Check, "_Wrap"));
  spec.back().checked = true;
  spec.back().on_activate = [&] { ++wrapped; };
  auto more = entry(MenuEntry::Kind::Submenu, "More");
  more.children.push_back(entry(MenuEntry::Kind::Item, "Off"));
  more.children.back().enabled = false;
  more.children.back().accelerator = "Hyper+X";  // not understood: no label
  spec.push_back(more);

  auto menu = NativeMenu::build(spec, true);
  ASSERT_TRUE(menu);
  HMENU h = menu->handle();
  ASSERT_EQ(GetMenuItemCount(h), 4);
  // "_" becomes "&", and the shortcut follows a tab with CmdOrCtrl shown as Ctrl.
  EXPECT_EQ(text_at(h, 0), L"&Open\tCtrl+O");
  EXPECT_TRUE(GetMenuState(h, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(h, 2, MF_BYPOSITION) & MF_CHECKED);
  HMENU sub = GetSubMenu(h, 3);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(text_at(sub, 0), L"Off");
  EXPECT_TRUE(GetMenuState(sub, 0, MF_BYPOSITION) & MF_GRAYED);

  // An activation hands back the item's handler; a check item's mark flips
  // each time, since the system leaves it alone.
  const UINT open = GetMenuItemID(h, 0), wrap = GetMenuItemID(h, 2);
  // activate returns the handler, and calling it runs the handler.
  menu->activate(open)();
  EXPECT_EQ(opened, 1);
  menu->activate(wrap)();
  EXPECT_EQ(wrapped, 1);
  EXPECT_FALSE(GetMenuState(h, 2, MF_BYPOSITION) & MF_CHECKED);
  // Activating alone, without calling the handler, flips the check back.
  menu->activate(wrap);
  EXPECT_TRUE(GetMenuState(h, 2, MF_BYPOSITION) & MF_CHECKED);
  // An id no item holds yields an empty result.
  EXPECT_FALSE(menu->activate(0xE000));
  EXPECT_NE(GetMenuItemID(sub, 0), open);  // one id space across submenus
}

// The description marks a mnemonic with "_", as the predefined items' texts
// do; Win32 with "&", so the text's own "&" shows as written.
TEST(NativeMenu, TextsShowAsWrittenWithTheirMnemonic) {
  // A lone "_" marks the mnemonic and "__" shows as one "_". Each "&" is doubled, and a trailing
  // "_" is kept.
  const std::pair<const char*, const wchar_t*> cases[] = {{"Save & Quit", L"Save && Quit"},
                                                          {"_Copy", L"&Copy"},
                                                          {"Cu_t", L"Cu&t"},
                                                          {"snake__case", L"snake_case"},
                                                          {"&&", L"&&&&"},
                                                          {"trailing_", L"trailing_"},
                                                          {"", L""}};
  for (auto [text, shown] : cases) EXPECT_EQ(menu_text(text), shown) << text;

  MenuSpec spec;
  spec.push_back(entry(MenuEntry::Kind::Item, "Save & _Quit"));
  spec.back().accelerator = "CmdOrCtrl+&";
  auto menu = NativeMenu::build(spec, false);
  ASSERT_TRUE(menu);
  // The shortcut's "&" is doubled too, giving "Ctrl+&&".
  EXPECT_EQ(text_at(menu->handle(), 0), L"Save && &Quit\tCtrl+&&");
}

// Shortcuts become the virtual key and modifiers TranslateAcceleratorW
// matches; what Win32 cannot express makes no entry.
TEST(NativeMenu, AcceleratorsAsTheSystemMatchesThem) {
  struct Case {
    const char* text;
    BYTE flags;
    WORD key;
  } cases[] = {{"CmdOrCtrl+Shift+K", FVIRTKEY | FCONTROL | FSHIFT, 'K'},
               {"alt+f4", FVIRTKEY | FALT, VK_F4},
               {"Ctrl+Plus", FVIRTKEY | FCONTROL, VK_OEM_PLUS},
               {"Ctrl++", FVIRTKEY | FCONTROL, VK_OEM_PLUS},
               {"Shift+PageDown", FVIRTKEY | FSHIFT, VK_NEXT},
               {"Escape", FVIRTKEY, VK_ESCAPE},
               {"Ctrl+0", FVIRTKEY | FCONTROL, '0'},
               {"F24", FVIRTKEY, VK_F24}};
  for (const auto& c : cases) {
    auto a = menu_accelerator(c.text, 7);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->fVirt, c.flags) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
    EXPECT_EQ(a->cmd, 7) << c.text;
  }
  // A modifier Win32 lacks, a key past F24 and a missing key each give an empty result.
  for (const char* text : {"Super+K", "AltGr+Q", "F25", "Hyper+X", "Ctrl+"})
    EXPECT_FALSE(menu_accelerator(text, 7)) << text;

  // Enabled items with a shortcut make the menu's table; a disabled one does not.
  MenuSpec spec;
  spec.push_back(entry(MenuEntry::Kind::Item, "Reload"));
  spec.back().accelerator = "CmdOrCtrl+R";
  spec.push_back(entry(MenuEntry::Kind::Item, "Off"));
  spec.back().accelerator = "CmdOrCtrl+D";
  spec.back().enabled = false;
  auto menu = NativeMenu::build(spec, true);
  ASSERT_TRUE(menu);
  ASSERT_NE(menu->accelerators(), nullptr);
  ACCEL table[4]{};
  // Only the enabled Reload item enters the table, with the item's own id as cmd.
  ASSERT_EQ(CopyAcceleratorTableW(menu->accelerators(), table, 4), 1);
  EXPECT_EQ(table[0].key, 'R');
  EXPECT_EQ(table[0].cmd, GetMenuItemID(menu->handle(), 0));
  // A menu without shortcuts has no table at all.
  EXPECT_EQ(NativeMenu::build({entry(MenuEntry::Kind::Item, "Plain")}, true)->accelerators(), nullptr);
}

TEST(NativeMenu, IconsArePremultipliedBgraAndABadIconIsLeftOut) {
  MenuSpec spec;
  auto icon = entry(MenuEntry::Kind::Icon, "Icon");
  icon.icon_width = 2;
  icon.icon_height = 1;
  // Premultiplied BGRA: red gives 0,0,255,255. For orange, 50*128/255 gives 25, 100*128/255 gives
  // 50 and 200*128/255 gives 100.
  icon.icon_rgba = {255, 0, 0, 255, 200, 100, 50, 128};  // opaque red, half-covered orange
  spec.push_back(icon);
  // With 7 bytes for a 2x1 image, the item is still made, with its text but no bitmap.
  icon.icon_rgba.pop_back();  // one byte short of its size
  spec.push_back(icon);

  auto menu = NativeMenu::build(spec, false);
  ASSERT_TRUE(menu);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_BITMAP;
  ASSERT_TRUE(GetMenuItemInfoW(menu->handle(), 0, TRUE, &info));
  ASSERT_NE(info.hbmpItem, nullptr);
  DIBSECTION dib{};
  // Only a DIB section fills a whole DIBSECTION, so the size check shows the bits can be read.
  ASSERT_EQ(GetObjectW(info.hbmpItem, sizeof dib, &dib), static_cast<int>(sizeof dib));
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  const auto* px = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{0, 0, 255, 255, 25, 50, 100, 128}));

  info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_BITMAP;
  ASSERT_TRUE(GetMenuItemInfoW(menu->handle(), 1, TRUE, &info));
  EXPECT_EQ(info.hbmpItem, nullptr);
  EXPECT_EQ(text_at(menu->handle(), 1), L"Icon");
}

// A bitmap's pixels as 32-bit BGRA, top row first.
std::vector<int> pixels_of(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, height, bytes.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (rows != height) return {};
  return {bytes.begin(), bytes.end()};
}

TEST(RgbaImage, AnIconKeepsItsAlphaUnmultiplied) {
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 200, 100, 50, 128};
  auto made = rgba_icon(rgba, 2, 1);
  ASSERT_TRUE(made);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(made.get(), &info));
  const Bitmap color(info.hbmColor), mask(info.hbmMask);
  EXPECT_TRUE(info.fIcon);
  ASSERT_TRUE(color);
  // Unlike the menu bitmap, orange keeps 50,100,200 beside alpha 128.
  EXPECT_EQ(pixels_of(color.get(), 2, 1), (std::vector<int>{0, 0, 255, 255, 50, 100, 200, 128}));
}

TEST(RgbaImage, PixelsThatDoNotFillTheirSizeMakeNoImage) {
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
  } cases[] = {{0, 0, 0}, {0, 0, 1}, {7, 2, 1}, {12, 2, 1}, {4 * 4097, 4097, 1}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> rgba(c.bytes, 255);
    EXPECT_FALSE(menu_bitmap(rgba, c.width, c.height)) << c.bytes << " bytes, " << c.width << "x" << c.height;
    EXPECT_FALSE(rgba_icon(rgba, c.width, c.height)) << c.bytes << " bytes, " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace bm::host::win32
