// A serial TNC read on a thread of its own, for a program whose own thread must never wait on the
// device (the window): the line is opened, the text that starts KISS sent, and what arrives handed
// on until the device ends, fails or Stop() is called. One attempt per Start(); the caller decides
// when to try again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "live/serial_address.h"

namespace orvanel {

class SerialReceiver {
 public:
  // Called on the receiver's thread, in this order: opened once (with why not, when it could not
  // be; then nothing more), received for each read, lost once at the end unless stopped.
  struct Events {
    std::function<void(const std::string& error)> opened;
    std::function<void(std::vector<std::uint8_t> bytes)> received;
    std::function<void(const std::string& reason)> lost;
  };

  SerialReceiver() = default;
  SerialReceiver(const SerialReceiver&) = delete;
  SerialReceiver& operator=(const SerialReceiver&) = delete;
  ~SerialReceiver() { Stop(); }

  // Ends a receiver still running first. `init` is sent after opening, when not empty.
  void Start(const SerialAddress& address, std::string init, Events events);
  // Ends the reading within about a tenth of a second; no event comes after it returns.
  void Stop();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace orvanel
