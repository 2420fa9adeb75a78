// The serial ports the system has now, for a user to pick a TNC's port from.
#pragma once

#include <string>
#include <vector>

namespace orvanel::platform {

// By name, sorted: /dev/ttyUSB0, /dev/ttyACM0, /dev/rfcomm0 ... (devices with a driver behind
// them, not every /dev/ttyS the kernel reserves) on Linux, COM1, COM5 ... on Windows.
std::vector<std::string> SerialPortsPresent();

}  // namespace orvanel::platform
