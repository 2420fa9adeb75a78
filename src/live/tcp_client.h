// A TCP client for the command line, on Asio, with waits that a stop request can cut short. The
// same code serves Linux and Windows.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "live/byte_stream.h"

namespace orvanel {

class TcpClient final : public ByteStream {
 public:
  TcpClient();
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves `host` and connects to its addresses in turn, giving up after `timeout` in all or
  // once `stop` is set. Returns an empty text on success, else why it failed.
  std::string Connect(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds timeout, const volatile std::sig_atomic_t& stop);

  Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
              std::chrono::milliseconds timeout, std::string& error) override;
  void Close() override;
  bool IsOpen() const override;

 private:
  struct Connection;  // the Asio objects, kept out of this header
  std::unique_ptr<Connection> connection_;
};

}  // namespace orvanel
