#include "ui/form_layout.h"

namespace orvanel::layout {

std::string ArrayElementName(std::string_view array, int index) {
  return std::string(array) + "(" + std::to_string(index) + ")";
}

namespace {

constexpr int kRowPitch = 240;
// Selectors reach to one pixel before the value box, so the longest names are whole.
constexpr int kSelectorWidth = 2145, kSelectorHeight = 195;
constexpr int kValueWidth = 735, kValueHeight = 285;
constexpr int kUnitWidth = 495, kUnitHeight = 255;
// The deployment words ("NO DEPLOYED") do not fit a value box; those two channels have no unit,
// so their boxes take the unit label's place as well.
constexpr int kWideValueWidth = 1335;

struct Column {
  int selectorLeft, valueLeft, unitLeft;
  std::array<int, 27> channels;  // rows 1..27, top to bottom
};

constexpr std::array<Column, 3> kColumns{{
    {120, 2280, 3120, {1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15,
                       16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30}},
    {3840, 6000, 6840, {31, 32, 33, 34, 36, 38, 39, 40, 41, 43, 44, 45, 46, 47,
                        48, 49, 50, 51, 52, 54, 55, 56, 57, 58, 59, 60, 61}},
    // Channel 63 sits in the last row, below channel 90.
    {7560, 9720, 10560, {64, 65, 66, 67, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78,
                         79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 63}},
}};

// "Operation Mode" has a row of its own below the columns, wide enough for the longest mode text;
// its unit label lies outside the window.
constexpr GridCell kOperationMode{10,
                                  {120, 6840, kSelectorWidth, kSelectorHeight},
                                  {2280, 6840, 4755, kValueHeight},
                                  {16080, 7320, 0, kUnitHeight}};

std::vector<GridCell> MakeCells() {
  std::vector<GridCell> cells;
  for (const Column& column : kColumns) {
    for (int row = 1; row <= 27; ++row) {
      const int top = kRowPitch * row;
      const int channel = column.channels[static_cast<std::size_t>(row - 1)];
      const bool deployment = channel == 29 || channel == 30;
      cells.push_back(
          {channel,
           {column.selectorLeft, top, kSelectorWidth, kSelectorHeight},
           {column.valueLeft, top, deployment ? kWideValueWidth : kValueWidth, kValueHeight},
           {column.unitLeft, top, deployment ? 0 : kUnitWidth, kUnitHeight}});
    }
  }
  cells.push_back(kOperationMode);
  return cells;
}

}  // namespace

const std::vector<GridCell>& GridCells() {
  static const std::vector<GridCell> cells = MakeCells();
  return cells;
}

}  // namespace orvanel::layout
