// Where a serial TNC is: its device and speed, and the text that puts it into KISS mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// "DEVICE[:BAUD]": /dev/ttyUSB0, /dev/rfcomm0:1200, COM5:9600.
struct SerialAddress {
  static constexpr unsigned kDefaultBaud = 9600;
  std::string device;
  unsigned baud = kDefaultBaud;
  std::string Text() const { return device + ":" + std::to_string(baud); }
};

// Nullopt, with the reason in `error`, for an empty device or a speed that is not a whole
// number from 50 to 4000000. A colon followed by anything but digits belongs to the device.
std::optional<SerialAddress> ParseSerialAddress(std::string_view text, std::string& error);

// The text of --serial-init and SERIAL_INIT with "\r", "\n" and "\\" turned into their bytes;
// nullopt, with the reason, for another backslash escape.
std::optional<std::string> UnescapeSerialInit(std::string_view text, std::string& error);

}  // namespace orvanel
