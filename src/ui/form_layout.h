// Places and sizes of the main window's controls, in twips as the window was designed
// (15 twips = 1 device-independent pixel). Plain data: the window turns it into widgets.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace orvanel::layout {

inline constexpr int kTwipsPerPixel = 15;

struct Rect {
  int left, top, width, height;
};

// Client area of the main window.
inline constexpr Rect kClient{0, 0, 11235, 12435};

// One grid cell: the three controls of a channel share a top edge.
struct GridCell {
  int channel;
  Rect selector;  // Option1(channel)
  Rect value;     // Text1(channel)
  Rect unit;      // Label2(channel); width 0 where the unit label is never seen
};

// The 82 channels the user sees: three columns of 27 rows and the wide row of channel 10.
const std::vector<GridCell>& GridCells();

struct Control {
  std::string_view name;
  Rect rect;  // relative to the client area, or to Frame1 for MSChart1 and Check1
};

inline constexpr Control kLabel1{"Label1", {7800, 6960, 2775, 255}};
inline constexpr Control kFrame1{"Frame1", {120, 7320, 11055, 4575}};
inline constexpr Control kMSChart1{"MSChart1", {120, 240, 10815, 4215}};
// Wider to the left than the classic 375 so that "B" is not cut off; the right edge stays.
inline constexpr Control kCheck1{"Check1", {10305, 4200, 510, 255}};
inline constexpr Control kCommand1{"Command1", {120, 12000, 495, 315}};
// The position text needs room for "#2000 / 2000": it takes 375 twips from the status line, whose
// text has room to spare, and the satellite label moves left with it.
inline constexpr Control kText4{"Text4", {720, 12000, 5880, 285}};
inline constexpr Control kLabel3{"Label3", {6705, 12000, 1935, 255}};
inline constexpr Control kText2{"Text2", {8640, 12000, 1110, 285}};
inline constexpr Control kHScroll1{"HScroll1", {9840, 12000, 1335, 375}};

}  // namespace orvanel::layout
