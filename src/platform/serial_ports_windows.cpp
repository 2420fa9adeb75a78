/*
 * Lists the serial ports from the values the system keeps under SERIALCOMM, taking each string
 * value's data as a port name, then sorts them by length first and by text second, so that the
 * numbers come in order.
 */
#include <windows.h>

#include <algorithm>

#include "platform/serial_ports.h"

namespace orvanel::platform {

std::vector<std::string> SerialPortsPresent() {
  std::vector<std::string> ports;
  // The system keeps the ports present (COM1, a USB adapter's COM5, a Bluetooth port) here.
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameSize = 256;
    wchar_t value[256];
    // In bytes, as RegEnumValueW counts data; the name size is in characters.
    DWORD valueSize = sizeof value;
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                        reinterpret_cast<BYTE*>(value), &valueSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string port;
    // The data may or may not end in a null, so the copy stops at the first null or at the byte
    // count.
    for (std::size_t i = 0; i < valueSize / sizeof(wchar_t) && value[i] != L'\0'; ++i)
      port += static_cast<char>(value[i]);  // port names are ASCII
    if (!port.empty()) ports.push_back(port);
  }
  ::RegCloseKey(key);
  // COM2 before COM10.
  std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return ports;
}

}  // namespace orvanel::platform
