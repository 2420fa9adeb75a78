/*
 * Turns the command-line text for a serial TNC into a SerialAddress, and the KISS start text into
 * raw bytes. Both functions report failure as nullopt and write the reason to `error`.
 * ParseSerialAddress treats an all-digit tail after the last colon as the speed;
 * UnescapeSerialInit copies bytes in one pass and replaces three two-character escapes.
 */
#include "live/serial_address.h"

#include <charconv>

namespace orvanel {

std::optional<SerialAddress> ParseSerialAddress(std::string_view text, std::string& error) {
  SerialAddress address;
  address.device = std::string(text);
  // The last colon is used so that a device name holding colons keeps them: "COM5:9600" gives
  // device "COM5" at 9600 baud, and "a:b:1200" gives device "a:b".
  const auto colon = text.rfind(':');
  // A trailing colon with nothing after it leaves the whole text as the device, at the default
  // speed.
  if (colon != std::string_view::npos && colon + 1 < text.size()) {
    const std::string_view speed = text.substr(colon + 1);
    // Only an all-digit tail counts as a speed, so "/dev/x:abc" stays one device name; digits too
    // large for unsigned make from_chars fail, and that is caught below.
    if (speed.find_first_not_of("0123456789") == std::string_view::npos) {
      unsigned baud = 0;
      const auto [end, ec] = std::from_chars(speed.data(), speed.data() + speed.size(), baud);
      if (ec != std::errc() || end != speed.data() + speed.size() || baud < 50 || baud > 4000000) {
        error = "'" + std::string(text) + "' is not DEVICE[:BAUD] with a speed from 50 to 4000000";
        return std::nullopt;
      }
      address.baud = baud;
      address.device = std::string(text.substr(0, colon));
    }
  }
  // Reached for empty text and for ":1200", whose device part is empty.
  if (address.device.empty()) {
    error = "'" + std::string(text) + "' names no device (DEVICE[:BAUD], e.g. /dev/ttyUSB0:9600)";
    return std::nullopt;
  }
  return address;
}

std::optional<std::string> UnescapeSerialInit(std::string_view text, std::string& error) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // A backslash at the very end sees '\0', so it is rejected like any unknown escape.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next == 'r') {
      bytes += '\r';
    } else if (next == 'n') {
      bytes += '\n';
    } else if (next == '\\') {
      bytes += '\\';
    } else {
      error = "'" + std::string(text) +
              "' has a backslash that is not \\r, \\n or \\\\ (a carriage return, a line feed, "
              "a backslash)";
      return std::nullopt;
    }
    // Skips the escape's second character, whose byte was already added.
    ++i;
  }
  return bytes;
}

}  // namespace orvanel
