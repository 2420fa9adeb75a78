#include "output/tlm_report.h"

namespace orvanel {
namespace {

constexpr std::string_view kBanner = "Orvanel  (Tamsik) - telemetry of XW-2E and XW-2F";
constexpr std::string_view kSeparator = " |  ";

}  // namespace

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  if (static_cast<int>(out.size()) < width)
    out.append(static_cast<std::size_t>(width) - out.size(), ' ');
  return out;
}

std::string ReportText(const ReportScreen& screen) {
  std::string out;
  out.reserve(49 * 110);
  const auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line(kBanner);
  line(std::string(58, '='));
  line(screen.satelliteText + " " + screen.timeText);
  line("");
  for (int i = 1; i <= 89; i += 2) {
    const auto left = static_cast<std::size_t>(i);
    const auto right = left + 1;
    line(PadRight(screen.channelNames[left], 32) + PadRight(screen.valueTexts[left], 10) +
         PadRight(screen.unitTexts[left], 10) + std::string(kSeparator) +
         PadRight(screen.channelNames[right], 32) + PadRight(screen.valueTexts[right], 10) +
         PadRight(screen.unitTexts[right], 8));
  }
  return out;
}

}  // namespace orvanel
