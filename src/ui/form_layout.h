// The geometry table: places and sizes of the windows' controls, in twips (15 twips = 1
// device-independent pixel), and the object names by which tests and accessibility tools find
// them. This is the one place that knows those names; the code names controls by their meaning.
// Plain data: the windows turn it into widgets.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::layout {

inline constexpr int kTwipsPerPixel = 15;

struct Rect {
  int left, top, width, height;
};

// Client area of the main window.
inline constexpr Rect kClient{0, 0, 11235, 12435};

inline constexpr std::string_view kMainWindowName = "Form1";
// The widget that holds the client area's controls.
inline constexpr std::string_view kClientName = "client";
// The grid's controls are arrays, known by name and channel: "Text1(10)".
inline constexpr std::string_view kSelectorArrayName = "Option1";
inline constexpr std::string_view kValueArrayName = "Text1";
inline constexpr std::string_view kUnitArrayName = "Label2";
// The name of element `index` of the control array `array`.
std::string ArrayElementName(std::string_view array, int index);

// One grid cell: the three controls of a channel share a top edge.
struct GridCell {
  int channel;
  Rect selector;  // the channel's selector
  Rect value;     // its value box
  Rect unit;      // its unit label; width 0 where the unit label is never seen
};

// The 82 channels the user sees: three columns of 27 rows and the wide row of channel 10.
const std::vector<GridCell>& GridCells();

struct Control {
  std::string_view name;
  Rect rect;  // relative to the client area, or to the chart frame for the chart and "B"
};

inline constexpr Control kTimeText{"Label1", {7800, 6960, 2775, 255}};
inline constexpr Control kChartFrame{"Frame1", {120, 7320, 11055, 4575}};
inline constexpr Control kChart{"MSChart1", {120, 240, 10815, 4215}};
// While receiving from a TNC, what it heard so far, right-aligned in the chart frame's title row
// (the status line has no room beside its own text).
inline constexpr Control kReceptionCounts{"ReceptionCounts", {3000, 0, 7935, 240}};
// Wide enough for "B" and its box at any font size; it grows to the left, so the right edge stays
// in the chart's corner.
inline constexpr Control kBarsCheck{"Check1", {10305, 4200, 510, 255}};
// "T", beside "B": the chart over UTC time instead of the record number.
inline constexpr Control kTimeCheck{"TimeAxisCheck", {9795, 4200, 510, 255}};
inline constexpr Control kSnapshotButton{"Command1", {120, 12000, 495, 315}};
// The position text has room for "#2000 / 2000"; a run of more records gets a smaller font.
inline constexpr Control kStatusText{"Text4", {720, 12000, 5880, 285}};
inline constexpr Control kSatelliteText{"Label3", {6705, 12000, 1935, 255}};
inline constexpr Control kPositionText{"Text2", {8640, 12000, 1110, 285}};
inline constexpr Control kRecordScroll{"HScroll1", {9840, 12000, 1335, 375}};

// The Info window.
namespace info {
inline constexpr Rect kWindow{0, 0, 8985, 5250};
inline constexpr Control kTitle{"Label1", {120, 120, 4215, 375}};
inline constexpr Control kCopyright{"Label3", {120, 600, 4215, 255}};
inline constexpr Control kRights{"Label4", {120, 840, 4215, 255}};
inline constexpr Control kAuthor{"Label8", {120, 1080, 735, 255}};
inline constexpr Control kVersionBox{"Frame1", {120, 1440, 3375, 615}};
inline constexpr Control kVersionLine{"Label2", {120, 240, 3135, 255}};  // inside the box
inline constexpr Control kWebCaption{"Label5", {120, 2280, 735, 255}};
inline constexpr Control kWebAddress{"Label6", {960, 2280, 3375, 255}};
inline constexpr Control kMailCaption{"Label7", {120, 2520, 735, 255}};
inline constexpr Control kMailAddress{"Label10", {960, 2520, 3375, 255}};
inline constexpr Control kSatellites{"Label9", {120, 3240, 2415, 375}};
inline constexpr Control kDisclaimer{"Label11", {120, 4080, 8895, 1095}};
inline constexpr Control kPicture{"Image1", {4440, 0, 4500, 3945}};
}  // namespace info

// File > Settings...: one field per conf.ini key, named by the key ("Setting_LATITUDE"), with
// its problem beside it ("SettingProblem_LATITUDE").
namespace settings {
inline constexpr std::string_view kDialog = "SettingsDialog";
inline constexpr std::string_view kFieldPrefix = "Setting_";
inline constexpr std::string_view kProblemPrefix = "SettingProblem_";
inline constexpr std::string_view kShowSecretPrefix = "SettingShow_";
inline constexpr std::string_view kSummary = "SettingsSummary";
inline constexpr std::string_view kSaveButton = "SettingsSave";
inline constexpr std::string_view kFieldsScroll = "SettingsFields";
inline constexpr std::string_view kStartWithSession = "SettingsStartWithSession";
}  // namespace settings

// File > Connect to TNC...: the transport, the serial line and whether to connect at start.
namespace tnc {
inline constexpr std::string_view kUseTcp = "tncUseTcp";
inline constexpr std::string_view kUseSerial = "tncUseSerial";
inline constexpr std::string_view kSerialDevice = "tncSerialDevice";
inline constexpr std::string_view kSerialSpeed = "tncSerialSpeed";
inline constexpr std::string_view kReconnectAtStart = "tncReconnectAtStart";
}  // namespace tnc

// View > Station Log...
namespace stationlog {
inline constexpr std::string_view kWindow = "StationLogWindow";
inline constexpr std::string_view kPath = "StationLogPath";
inline constexpr std::string_view kText = "StationLogText";
inline constexpr std::string_view kMenuAction = "MenuViewStationLog";
}  // namespace stationlog

// The menus and their commands.
namespace menu {
inline constexpr std::string_view kFile = "MnuFile";
inline constexpr std::string_view kFileOpen = "MenuFileOpen";
inline constexpr std::string_view kFileConnect = "MenuFileConnect";
inline constexpr std::string_view kFileFollow = "MenuFileFollow";
inline constexpr std::string_view kFileDisconnect = "MenuFileDisconnect";
inline constexpr std::string_view kFileSatnogs = "MenuFileSatnogs";
inline constexpr std::string_view kFileRecent = "MenuFileRecent";
inline constexpr std::string_view kFileReload = "MenuFileReload";
inline constexpr std::string_view kFileInflux = "MenuFileInflux";
inline constexpr std::string_view kFileSettings = "MenuFileSettings";
inline constexpr std::string_view kFileExit = "MenuFileExit";
inline constexpr std::string_view kTlmFile = "MnuSettings";
inline constexpr std::string_view kWriteCsv = "WriteCSVFile";
inline constexpr std::string_view kExportPlotCsv = "ExportPlotCSV";
inline constexpr std::string_view kWriteTlm = "WriteTLMFile";
inline constexpr std::string_view kView = "MenuView";
inline constexpr std::string_view kViewTimeAxis = "MenuViewTimeAxis";
inline constexpr std::string_view kViewBars = "MenuViewBars";
inline constexpr std::string_view kViewDarkChart = "MenuViewDarkChart";
inline constexpr std::string_view kViewGoTo = "MenuViewGoTo";
inline constexpr std::string_view kLimits = "MenuLimits";
inline constexpr std::string_view kInfo = "MnuInfo";
}  // namespace menu

}  // namespace orvanel::layout
