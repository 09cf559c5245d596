/*
 * The frame helpers work out the insets of a window frame from the DPI and the Windows build, the
 * outer and the minimum track size from a client size, the client rectangle for maximised,
 * restored and full-screen states, and hit tests on the top shadow strip and the borders; each
 * takes plain numbers, so the cases check their results directly.
 */
#include "platform/host/frame.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace bm::host::frame {
namespace {

// Builds from 22000 on get a top border of one pixel at 96 DPI, scaled by DPI/96 and rounded half
// up (1.5 gives 2, 1.25 gives 1); build 21999 still gets 0.
TEST(FrameInsets, TopBorderByDpiAndBuild) {
  struct Case {
    std::uint32_t dpi, build;
    Insets want;
  } cases[] = {
      {96, 22000, {8, 1, 8, 8}},   // Windows 11
      {96, 19045, {8, 0, 8, 8}},   // Windows 10: no top border
      {144, 22631, {8, 2, 8, 8}},  // 1.5 rounds up
      {120, 22631, {8, 1, 8, 8}},  // 1.25 rounds down
      {192, 21999, {8, 0, 8, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_insets(c.dpi, 4, 4, c.build), c.want) << c.dpi << " " << c.build;
}

TEST(FrameSize, MainWindowOuterSizeAtTwoScales) {
  // 96 DPI on Windows 11: width + 2 side insets, height + top 1 + bottom inset.
  Insets at96 = frame_insets(96, 4, 4, 22000);
  EXPECT_EQ(outer_size({to_physical(1440, 96), to_physical(900, 96)}, at96), (Size{1456, 909}));
  // 150 %: the inner size scales, the insets are those of 144 DPI.
  Insets at144 = frame_insets(144, 6, 6, 22000);
  EXPECT_EQ(to_physical(1440, 144), 2160);
  EXPECT_EQ(to_physical(900, 144), 1350);
  // At 144 DPI the sides come to 12 each (2160+24) and the height to 1350+2+12.
  EXPECT_EQ(outer_size({2160, 1350}, at144), (Size{2184, 1364}));
}

// Negative and NaN lengths become 0, a result too large becomes the int32 maximum, and 0.5 rounds
// up to 1.
TEST(FrameSize, PhysicalLengthIsClamped) {
  EXPECT_EQ(to_physical(-5, 96), 0);
  EXPECT_EQ(to_physical(std::numeric_limits<double>::quiet_NaN(), 96), 0);
  EXPECT_EQ(to_physical(3e9, 96), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_physical(0.5, 96), 1);
}

// Maximised gives the work area, less one pixel on each edge that has an auto-hide bar; restored
// with a shadow trims the insets, 100+8, 50+1, 1556-8, 959-8; no monitor, full screen or no shadow
// keeps the proposed rectangle.
TEST(FrameClientRect, MaximisedShadowAndFullScreen) {
  const Rect proposed{100, 50, 1556, 959};
  const Rect work{0, 0, 1920, 1040};
  const Insets insets{8, 1, 8, 8};
  struct Case {
    const char* name;
    NcState state;
    Rect want;
  } cases[] = {
      {"maximised: the work area", {true, true, false, work, {}, insets}, work},
      {"maximised, auto-hide bar at the bottom",
       {true, true, false, work, {false, false, false, true}, insets},
       {0, 0, 1920, 1039}},
      {"maximised, bars on every edge",
       {true, true, false, work, {true, true, true, true}, insets},
       {1, 1, 1919, 1039}},
      {"maximised without a monitor", {true, true, false, std::nullopt, {}, insets}, proposed},
      {"restored with shadow", {false, true, false, work, {}, insets}, {108, 51, 1548, 951}},
      {"full screen", {false, true, true, work, {}, insets}, proposed},
      {"no shadow", {false, false, false, work, {}, insets}, proposed},
  };
  for (const auto& c : cases) EXPECT_EQ(client_rect(proposed, c.state), c.want) << c.name;
}

TEST(FrameHitTest, TopStripWithShadow) {
  struct Case {
    std::int32_t x, y;
    Hit want;
  } cases[] = {
      {0, 0, Hit::Top},      {1440, 4, Hit::Top},     {700, 4, Hit::Top},      {700, 5, Hit::Default},
      {-1, 2, Hit::Default}, {1441, 2, Hit::Default}, {700, -1, Hit::Default},
  };
  // The strip counts as Top for x from 0 to 1440 and y from 0 to 4, both ends included.
  for (const auto& c : cases) EXPECT_EQ(hit_test_shadow(c.x, c.y, 1440, 4), c.want) << c.x << "," << c.y;
}

TEST(FrameHitTest, BordersWithoutShadow) {
  const Rect window{100, 100, 500, 400};
  struct Case {
    std::int32_t x, y;
    Hit want;
  } cases[] = {
      {100, 100, Hit::TopLeft}, {499, 100, Hit::TopRight}, {100, 399, Hit::BottomLeft}, {499, 399, Hit::BottomRight},
      {300, 101, Hit::Top},     {300, 396, Hit::Bottom},   {103, 200, Hit::Left},       {496, 200, Hit::Right},
      {300, 200, Hit::Default}, {500, 200, Hit::Default},
  };
  // The right and bottom edges are exclusive (500 is outside), and each border band is four pixels
  // wide, so 101 and 396 are still Top and Bottom.
  for (const auto& c : cases) EXPECT_EQ(hit_test_borders(c.x, c.y, window, 4, 4), c.want) << c.x << "," << c.y;
}

TEST(FrameTrackSize, MinimumKeepsTheClientArea) {
  const Insets at96{8, 1, 8, 8};
  // The bound is scaled by DPI/96, then the insets are added: 1180+16 and 720+9 at 96 DPI; 1770+16
  // and 1080+10 at 144 DPI.
  EXPECT_EQ(track_size(std::pair{1180.0, 720.0}, {136, 39}, 96, at96), (Size{1196, 729}));
  EXPECT_EQ(track_size(std::pair{1180.0, 720.0}, {136, 39}, 144, Insets{8, 2, 8, 8}), (Size{1786, 1090}));
  // No bound: the system's track size, then the insets.
  EXPECT_EQ(track_size(std::nullopt, {136, 39}, 96, at96), (Size{152, 48}));
}

}  // namespace
}  // namespace bm::host::frame
