/*
 * Runs a serial TNC's read loop on a thread that Start launches and Stop joins; the two threads
 * share only the atomic stop_ flag. Receive opens the port and sends the init text, then reports
 * the outcome through opened. It then reads in 64 KiB blocks and passes each batch to received
 * until the device closes, fails or stop_ is seen.
 */
#include "live/serial_receiver.h"

#include <chrono>

#include "live/serial_port.h"

namespace orvanel {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// How long a read waits before it looks at Stop() again.
constexpr std::chrono::milliseconds kReadWait{100};

void Receive(const SerialAddress& address, const std::string& init,
             const SerialReceiver::Events& events, const std::atomic<bool>& stop) {
  SerialPort port;
  std::string error = port.Open(address);
  if (error.empty() && !init.empty()) {
    error = port.Write(init);
    if (!error.empty()) error = "the text that starts KISS could not be sent: " + error;
  }
  events.opened(error);
  if (!error.empty()) return;
  // Allocated once and reused; each event gets its own copy of just the bytes that were read.
  std::vector<std::uint8_t> buffer(kBlockSize);
  while (!stop) {
    std::size_t received = 0;
    std::string readError;
    // Each read waits at most 100 ms, which bounds how long Stop waits for the join.
    switch (port.Read(buffer.data(), buffer.size(), received, kReadWait, readError)) {
      case ByteStream::Result::Data:
        events.received(std::vector<std::uint8_t>(buffer.data(), buffer.data() + received));
        break;
      case ByteStream::Result::Nothing:
        break;
      case ByteStream::Result::Closed:
        // A serial device ends its input when it is unplugged or hung up.
        if (!stop) events.lost("the device ended its input");
        return;
      case ByteStream::Result::Failed:
        if (!stop) events.lost(readError);
        return;
    }
  }
}

}  // namespace

void SerialReceiver::Start(const SerialAddress& address, std::string init, Events events) {
  // The earlier thread is joined before stop_ is reset, so the old loop sees true and ends instead
  // of running on.
  Stop();
  stop_ = false;
  // The address is copied and init and events are moved into the lambda, so the caller's objects
  // need not outlive the thread.
  thread_ = std::thread([this, address, init = std::move(init), events = std::move(events)] {
    Receive(address, init, events, stop_);
  });
}

void SerialReceiver::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvanel
