// Peers for live reception tests: a TCP server of the test's own on 127.0.0.1, and programs
// started in the background.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvanel::testing {

// Writes all bytes, `piece` at a time; false once the client has gone.
inline bool SendAll(int fd, const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = std::min(piece, size - i);
    const ssize_t sent = ::send(fd, bytes + i, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    i += static_cast<std::size_t>(sent);
  }
  return true;
}

// Serves connections one after another on 127.0.0.1: the handler gets each accepted socket and
// its number from 0; the socket is closed when the handler returns. Stops after `connections`
// or when destroyed.
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, int connection)>;
  LoopbackServer(Handler handler, int connections = 1) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] {
      for (int c = 0; c < connections && !stop_; ++c) {
        pollfd p{listener_, POLLIN, 0};
        // At most a minute for the client to come.
        int waited = 0;
        while (!stop_ && ::poll(&p, 1, 100) == 0 && ++waited < 600) {
        }
        if (stop_ || waited >= 600) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        handler_(fd, c);
        ::close(fd);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool stopping() const { return stop_; }

 private:
  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nobody listens on (free a moment ago), below the ephemeral range
// (direwolf takes only ports up to 49151).
inline std::uint16_t FreePort() {
  static unsigned next = 20000 + static_cast<unsigned>(::getpid()) % 20000;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + next++ % 29000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// A program started in the background with its standard streams redirected to files (or, for
// standard input, a pipe the test writes to when `pipeInput` is set).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
        bool pipeInput = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (pipeInput && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
      input_ = pipeFds[1];
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  int input() const { return input_; }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status, or -1 when it did not exit by itself within `limit` (it is then killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

// Reads one HTTP request; returns its body (empty when none came).
inline std::string ReadRequestBody(int fd) {
  std::string request;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  std::size_t length = 0;
  for (int reads = 0; reads < 1000; ++reads) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = request.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const auto at = request.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(request.substr(at + 16));
    }
    if (request.size() >= headerEnd + 4 + length) break;
  }
  return headerEnd == std::string::npos ? std::string() : request.substr(headerEnd + 4, length);
}

// Waits (at most `limit`) until `ready` holds.
template <typename Ready>
bool WaitFor(Ready ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace orvanel::testing
