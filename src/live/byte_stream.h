// A connection that bytes arrive on (a TCP connection to a TNC; a serial port is its sibling),
// read with waits that end in time, so that a loop of reads can also keep time and notice a stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  enum class Result { Data, Nothing, Closed, Failed };
  // Waits at most `timeout` for bytes; Data with `received` set, Nothing when none came, Closed
  // when the peer closed the connection, Failed with the reason in `error`. No byte is lost when
  // the wait ends: what comes later is read by the next call.
  virtual Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
                      std::chrono::milliseconds timeout, std::string& error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace orvanel
