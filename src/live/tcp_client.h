// A TCP client for the command line, on the system's sockets, with waits that a stop request
// (a signal) can cut short. The one file to swap for another system's sockets.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanel {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient() { Close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves `host` and connects, giving up after `timeout` or once `stop` is set. Returns an
  // empty text on success, else why it failed.
  std::string Connect(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds timeout, const volatile std::sig_atomic_t& stop);

  enum class Result { Data, Nothing, Closed, Failed };
  // Waits at most `timeout` for bytes; Data with `received` set, Nothing when none came, Closed
  // when the peer closed the connection, Failed with the reason in `error`.
  Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
              std::chrono::milliseconds timeout, std::string& error);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orvanel
