#include "live/tcp_client.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanel {
namespace {

constexpr int kStopCheckMs = 100;

}  // namespace

std::string TcpClient::Connect(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout,
                               const volatile std::sig_atomic_t& stop) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) return "host " + host + " not found: " + ::gai_strerror(resolved);

  std::string error = "no address of " + host;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (addrinfo* a = found; a != nullptr && fd_ < 0 && !stop; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      result = -1;
      errno = ETIMEDOUT;
      while (!stop && std::chrono::steady_clock::now() < deadline) {
        const int ready = ::poll(&p, 1, kStopCheckMs);
        if (ready > 0) {
          int soError = 0;
          socklen_t length = sizeof soError;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
          result = soError == 0 ? 0 : -1;
          errno = soError;
          break;
        }
        if (ready < 0 && errno != EINTR) break;
      }
    }
    if (result == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      fd_ = fd;
    } else {
      error = stop ? "stopped" : std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return fd_ >= 0 ? std::string() : error;
}

TcpClient::Result TcpClient::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
                                  std::chrono::milliseconds timeout, std::string& error) {
  received = 0;
  if (fd_ < 0) {
    error = "not connected";
    return Result::Failed;
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return Result::Nothing;
  if (ready < 0) {
    error = std::strerror(errno);
    return Result::Failed;
  }
  const ssize_t n = ::recv(fd_, buffer, capacity, 0);
  if (n > 0) {
    received = static_cast<std::size_t>(n);
    return Result::Data;
  }
  if (n == 0) return Result::Closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Result::Nothing;
  error = std::strerror(errno);
  return Result::Failed;
}

void TcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orvanel
