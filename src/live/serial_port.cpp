/*
 * Opens, writes to and reads from a serial device through a Line, which wraps an Asio serial_port
 * and its io_context as a TimedStream. Open sets the speed and framing. Write waits on an
 * async_write by running the context until the handler fires or two seconds pass. Read, Close and
 * IsOpen pass straight through to the Line. Open closes any earlier device first, so one
 * SerialPort can be opened again.
 */
#include "live/serial_port.h"

#include "live/asio_io.h"

namespace orvanel {

struct SerialPort::Line : asio_io::TimedStream<asio::serial_port> {};

SerialPort::SerialPort() : line_(std::make_unique<Line>()) {}

SerialPort::~SerialPort() {
  // Releases the device even when the owner never called Close.
  Close();
}

std::string SerialPort::Open(const SerialAddress& address) {
  Close();
  asio::serial_port& port = line_->stream;
  asio::error_code error;
#if defined(_WIN32)
  // COM10 and above are reachable only by the device namespace; it serves COM1 as well.
  std::string device = address.device;
  // Adds the "\\.\" prefix unless the name already starts with it, so "COM12" becomes "\\.\COM12".
  if (device.rfind("\\\\.\\", 0) != 0) device = "\\\\.\\" + device;
  port.open(device, error);
#else
  port.open(address.device, error);
#endif
  if (error) return asio_io::ErrorText(error);
  asio_io::KeepFromChildPrograms(port);
  using Base = asio::serial_port_base;
  port.set_option(Base::baud_rate(address.baud), error);
  if (error) {
    const std::string reason = "the speed " + std::to_string(address.baud) +
                               " baud cannot be set: " + asio_io::ErrorText(error);
    // Closing here means a failed speed setting leaves IsOpen false, as a failed open does.
    Close();
    return reason;
  }
  // 8N1 without flow control; a device that cannot be set so is used as it is (a
  // pseudo-terminal ignores what it cannot do).
  port.set_option(Base::character_size(8), error);
  port.set_option(Base::parity(Base::parity::none), error);
  port.set_option(Base::stop_bits(Base::stop_bits::one), error);
  port.set_option(Base::flow_control(Base::flow_control::none), error);
  return {};
}

std::string SerialPort::Write(std::string_view bytes) {
  asio::serial_port& port = line_->stream;
  if (!port.is_open()) return "not open";
  bool done = false;
  asio::error_code error;
  asio::async_write(port, asio::buffer(bytes.data(), bytes.size()),
                    [&](const asio::error_code& outcome, std::size_t) {
                      error = outcome;
                      done = true;
                    });
  if (!asio_io::RunUntil(line_->io, done, asio_io::Clock::now() + std::chrono::milliseconds(2000),
                         nullptr)) {
    // On timeout the write is cancelled, and Finish runs the context until the handler has fired,
    // so the handler never touches these locals after Write returns.
    asio::error_code ignored;
    port.cancel(ignored);
    asio_io::Finish(line_->io, done);
    return "the device took nothing for 2 seconds";
  }
  // An empty text is returned only when the handler reported no error.
  return error ? asio_io::ErrorText(error) : std::string();
}

ByteStream::Result SerialPort::Read(std::uint8_t* buffer, std::size_t capacity,
                                    std::size_t& received, std::chrono::milliseconds timeout,
                                    std::string& error) {
  return line_->Read(buffer, capacity, received, timeout, error);
}

void SerialPort::Close() {
  line_->Close();
}

bool SerialPort::IsOpen() const {
  return line_->IsOpen();
}

}  // namespace orvanel
