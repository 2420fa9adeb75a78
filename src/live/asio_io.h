// What the command line's Asio streams share (TcpClient; a serial port is to follow): one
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

#include "live/byte_stream.h"

namespace orvanel::asio_io {

using Clock = std::chrono::steady_clock;

// Runs the handlers of `io` until `done` is set. False when `deadline` came or `stop` (if given)
// was set first; the operation is then still pending: cancel or close it, then call Finish.
bool RunUntil(asio::io_context& io, const bool& done, Clock::time_point deadline,
              const volatile std::sig_atomic_t* stop);
// Runs the handler of the operation just cancelled (or closed), which then comes at once.
void Finish(asio::io_context& io, const bool& done);

// The reason for a failure as the user reads it: the system's text (UTF-8 on Windows) for the
// system's errors, Asio's own for the rest (end of stream, host not found on Linux).
std::string ErrorText(const asio::error_code& error);

// Makes a handle the stream opened unknown to programs this process starts.
void KeepFromChildPrograms(asio::ip::tcp::socket& socket);

// ByteStream::Read for any of Asio's byte streams.
template <typename Stream>
ByteStream::Result ReadWithin(asio::io_context& io, Stream& stream, std::uint8_t* buffer,
                              std::size_t capacity, std::size_t& received,
                              std::chrono::milliseconds timeout, std::string& error) {
  received = 0;
  if (!stream.is_open()) {
    error = "not connected";
    return ByteStream::Result::Failed;
  }
  bool done = false;
  asio::error_code result;
  std::size_t count = 0;
  stream.async_read_some(asio::buffer(buffer, capacity),
                         [&](const asio::error_code& outcome, std::size_t n) {
                           result = outcome;
                           count = n;
                           done = true;
                         });
  if (!RunUntil(io, done, Clock::now() + timeout, nullptr)) {
    // Bytes that arrive while the read is cancelled complete it as a read, so none is lost.
    asio::error_code ignored;
    stream.cancel(ignored);
    Finish(io, done);
  }
  received = count;
  if (count > 0) return ByteStream::Result::Data;
  if (result == asio::error::eof) return ByteStream::Result::Closed;
  if (!result || result == asio::error::operation_aborted || result == asio::error::interrupted ||
      result == asio::error::would_block) {
    return ByteStream::Result::Nothing;
  }
  error = ErrorText(result);
  return ByteStream::Result::Failed;
}

}  // namespace orvanel::asio_io
