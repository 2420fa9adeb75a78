// What the command line's Asio streams share (TcpClient, SerialPort): one
// io_context per stream, run on the caller's thread until an operation is done, a deadline comes
// or a stop is requested; reads that lose no byte when their wait ends; the system's error texts.
// Included only by the streams' own .cpp files, so that Asio's headers (and on Windows
// <windows.h>) stay out of the rest of the program.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "live/byte_stream.h"

namespace orvanel::asio_io {

using Clock = std::chrono::steady_clock;

// Runs the handlers of `io` until `done` is set. False when `deadline` came or `stop` (if given)
// was set first; the operation is then still pending. Handlers that are due run even when no
// time is left, so a wait of 0 still takes what has arrived.
bool RunUntil(asio::io_context& io, const bool& done, Clock::time_point deadline,
              const volatile std::sig_atomic_t* stop);
// Runs the handler of the operation just cancelled (or whose stream was closed), which then comes
// at once.
void Finish(asio::io_context& io, const bool& done);

// The reason for a failure as the user reads it: the system's text (UTF-8 on Windows) for the
// system's errors, Asio's own for the rest (end of stream, host not found on Linux).
std::string ErrorText(const asio::error_code& error);

// Makes a handle the stream opened unknown to programs this process starts.
void KeepFromChildPrograms(asio::ip::tcp::socket& socket);
void KeepFromChildPrograms(asio::serial_port& port);

// ByteStream::Read for one of Asio's byte streams. A read whose wait ends is not cancelled: it
// stays pending, into a buffer of its own, and the next Read goes on waiting for it. Cancelling
// it could lose the bytes it was taking (Wine drops them), and nothing is lost this way.
class TimedReader {
 public:
  template <typename Stream>
  ByteStream::Result Read(asio::io_context& io, Stream& stream, std::uint8_t* buffer,
                          std::size_t capacity, std::size_t& received,
                          std::chrono::milliseconds timeout, std::string& error) {
    received = 0;
    if (HandOut(buffer, capacity, received)) return ByteStream::Result::Data;
    if (!stream.is_open()) {
      error = "not connected";
      return ByteStream::Result::Failed;
    }
    if (!pending_) {
      pending_ = true;
      done_ = false;
      stream.async_read_some(asio::buffer(bytes_),
                             [this](const asio::error_code& outcome, std::size_t n) {
                               result_ = outcome;
                               start_ = 0;
                               end_ = n;
                               done_ = true;
                             });
    }
    if (!RunUntil(io, done_, Clock::now() + timeout, nullptr)) return ByteStream::Result::Nothing;
    pending_ = false;
    if (HandOut(buffer, capacity, received)) return ByteStream::Result::Data;
    if (result_ == asio::error::eof) return ByteStream::Result::Closed;
    if (!result_ || result_ == asio::error::operation_aborted ||
        result_ == asio::error::interrupted || result_ == asio::error::would_block) {
      return ByteStream::Result::Nothing;
    }
    error = ErrorText(result_);
    return ByteStream::Result::Failed;
  }

  // After the stream was closed: runs the handler of a pending read and drops what was not read.
  void AfterClose(asio::io_context& io);

 private:
  bool HandOut(std::uint8_t* buffer, std::size_t capacity, std::size_t& received);

  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t start_ = 0;  // bytes_[start_, end_) were received and not handed out yet
  std::size_t end_ = 0;
  bool pending_ = false;
  bool done_ = false;
  asio::error_code result_;
};

// One of Asio's byte streams with an io_context of its own, read by a TimedReader: what
// TcpClient and SerialPort hold. Its handlers run only in the owner's calls, on the caller's
// thread.
template <typename AsioStream>
struct TimedStream {
  asio::io_context io{1};
  AsioStream stream{io};
  TimedReader reader;

  ByteStream::Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
                          std::chrono::milliseconds timeout, std::string& error) {
    return reader.Read(io, stream, buffer, capacity, received, timeout, error);
  }
  void Close() {
    asio::error_code ignored;
    stream.close(ignored);
    reader.AfterClose(io);
  }
  bool IsOpen() const { return stream.is_open(); }
};

}  // namespace orvanel::asio_io
