// A serial line to a TNC (a radio's built-in TNC, a USB or Bluetooth KISS TNC, a pseudo-terminal)
// on Asio's serial_port: the same code on Linux and Windows, with the reads of TcpClient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "live/byte_stream.h"
#include "live/serial_address.h"

namespace orvanel {

class SerialPort final : public ByteStream {
 public:
  SerialPort();
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device at `baud`, 8 data bits, no parity, 1 stop bit, no flow control. Returns an
  // empty text on success, else why it failed.
  std::string Open(const SerialAddress& address);
  // Sends `bytes` (the text that puts a TNC into KISS mode) within about two seconds; an empty
  // text when all were written, else why not.
  std::string Write(std::string_view bytes);

  Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
              std::chrono::milliseconds timeout, std::string& error) override;
  void Close() override;
  bool IsOpen() const override;

 private:
  struct Line;  // the Asio objects, kept out of this header
  std::unique_ptr<Line> line_;
};

}  // namespace orvanel
