#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/serial_ports.h"

namespace orvanel::platform {

std::vector<std::string> SerialPortsPresent() {
  std::vector<std::string> ports;
  std::error_code ec;
  // Each tty the kernel knows is in /sys/class/tty; those with a device behind them (a driver)
  // are ports, the virtual consoles and unused 8250 slots are not.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code missing;
    if (!std::filesystem::exists(entry.path() / "device" / "driver", missing)) continue;
    // The 8250 driver claims every ttyS slot, with a port or not; a port on the board is
    // listed with its resources (PnP) or in the device tree.
    if (name.starts_with("ttyS") &&
        !std::filesystem::exists(entry.path() / "device" / "resources", missing) &&
        !std::filesystem::exists(entry.path() / "device" / "of_node", missing)) {
      continue;
    }
    ports.push_back("/dev/" + name);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace orvanel::platform
