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
  line(screen.Label3 + " " + screen.Label1);
  line("");
  for (int i = 1; i <= 89; i += 2) {
    const auto left = static_cast<std::size_t>(i);
    const auto right = left + 1;
    line(PadRight(screen.Option1[left], 32) + PadRight(screen.Text1[left], 10) +
         PadRight(screen.Label2[left], 10) + std::string(kSeparator) +
         PadRight(screen.Option1[right], 32) + PadRight(screen.Text1[right], 10) +
         PadRight(screen.Label2[right], 8));
  }
  return out;
}

}  // namespace orvanel
