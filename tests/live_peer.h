// Peers for live reception tests: a TCP server of the test's own on 127.0.0.1, and programs
// started in the background. Asio's sockets and the system's processes, on Linux and Windows.
#pragma once

#include <asio.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_files.h"

namespace orvanel::testing {

using Socket = asio::ip::tcp::socket;

// Makes a socket unknown to the programs a test starts, so that a connection ends when the test
// closes it, not when the last program that inherited it ends.
template <typename AsioSocket>
void KeepFromChildPrograms(AsioSocket& socket) {
#if defined(_WIN32)
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())),
                         HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

// Writes all bytes, `piece` at a time; false once the client has gone.
inline bool SendAll(Socket& socket, const std::uint8_t* bytes, std::size_t size,
                    std::size_t piece) {
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = std::min(piece, size - i);
    asio::error_code error;
    const std::size_t sent = socket.write_some(asio::buffer(bytes + i, n), error);
    if (error || sent == 0) return false;
    i += sent;
  }
  return true;
}

// Reads what the client sent, waiting at most `limit`; 0 when nothing came, the client closed the
// connection or it broke.
inline std::size_t ReceiveSome(Socket& socket, char* buffer, std::size_t capacity,
                               std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  asio::error_code error;
  socket.non_blocking(true, error);
  std::size_t received = 0;
  for (;;) {
    received = socket.read_some(asio::buffer(buffer, capacity), error);
    if (error != asio::error::would_block && error != asio::error::try_again) break;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  asio::error_code ignored;
  socket.non_blocking(false, ignored);
  return error ? 0 : received;
}

// Whether the client has closed the connection, or it broke; a byte the client sent is dropped.
inline bool ClientGone(Socket& socket) {
  asio::error_code error;
  socket.non_blocking(true, error);
  char byte;
  socket.read_some(asio::buffer(&byte, 1), error);
  asio::error_code ignored;
  socket.non_blocking(false, ignored);
  return error && error != asio::error::would_block && error != asio::error::try_again &&
         error != asio::error::interrupted;
}

// Serves connections one after another on 127.0.0.1: the handler gets each accepted socket and
// its number from 0; the socket is closed when the handler returns. Stops after `connections`
// or when destroyed.
class LoopbackServer {
 public:
  using Handler = std::function<void(Socket& socket, int connection)>;
  LoopbackServer(Handler handler, int connections = 1)
      : handler_(std::move(handler)), acceptor_(io_) {
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    KeepFromChildPrograms(acceptor_);
    acceptor_.bind(loopback);
    acceptor_.listen(4);
    port_ = acceptor_.local_endpoint().port();
    acceptor_.non_blocking(true);
    thread_ = std::thread([this, connections] {
      for (int c = 0; c < connections && !stop_; ++c) {
        Socket socket(io_);
        // At most a minute for the client to come.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        asio::error_code error;
        for (;;) {
          acceptor_.accept(socket, error);
          if (error != asio::error::would_block && error != asio::error::try_again) break;
          if (stop_ || std::chrono::steady_clock::now() >= end) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (error) return;
        KeepFromChildPrograms(socket);
        socket.non_blocking(false, error);
        handler_(socket, c);
        socket.close(error);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    asio::error_code ignored;
    acceptor_.close(ignored);
  }
  std::uint16_t port() const { return port_; }
  bool stopping() const { return stop_; }

 private:
  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Holds the connection open until the client closes it or the test ends.
inline void HoldUntilClientGone(const LoopbackServer& server, Socket& socket) {
  while (!server.stopping() && !ClientGone(socket))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A port on 127.0.0.1 that nobody listens on (free a moment ago), below the ephemeral range
// (direwolf takes only ports up to 49151).
inline std::uint16_t FreePort() {
  static unsigned next = std::random_device{}() % 20000;
  asio::io_context io;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + next++ % 29000);
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code error;
    acceptor.open(asio::ip::tcp::v4(), error);
    acceptor.bind({asio::ip::address_v4::loopback(), port}, error);
    if (!error) return port;
  }
  return 0;
}

#if defined(_WIN32)

// A program started in the background with its standard output and error redirected to files
// and no standard input.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    UseConsoleOfOurOwn();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, share, &inherited, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE output = ::CreateFileW(Wide(out).c_str(), GENERIC_WRITE, share, &inherited,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE error = ::CreateFileW(Wide(err).c_str(), GENERIC_WRITE, share, &inherited,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring commandLine;
    for (const std::string& argument : argv)
      commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(argument));
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &started)) {
      process_ = started.hProcess;
      ::CloseHandle(started.hThread);
    }
    for (const HANDLE handle : {input, output, error}) {
      if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
  }
  ~Child() {
    if (process_ == nullptr) return;
    if (!exited_) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return process_ != nullptr; }
  // Windows has no signals: every one is sent as the Ctrl-C a user presses in the console.
  void Signal(int) { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }
  // The exit status, or -1 when it did not exit by itself within `limit` (it is then ended).
  int Wait(std::chrono::milliseconds limit) {
    if (process_ == nullptr ||
        ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return -1;
    }
    exited_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  static std::wstring Wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
  }
  // An argument as CommandLineToArgvW and the C runtime read it back.
  static std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay.
      quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      quoted.push_back(c);
      backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
  }
  // Ctrl-C reaches every program of a console. The programs of the tests share a console that
  // the test process makes for itself, hidden, so that a Ctrl-C for them reaches neither the
  // console (or terminal) that runs the tests nor the programs there; the test process ignores
  // it. Its own output keeps going where it went when it was redirected (as ctest does); one
  // that went to a console goes nowhere after the first program starts.
  static void UseConsoleOfOurOwn() {
    static const bool made = [] {
      ::FreeConsole();
      ::AllocConsole();
      if (const HWND window = ::GetConsoleWindow()) ::ShowWindow(window, SW_HIDE);
      ::SetConsoleCtrlHandler([](DWORD event) -> BOOL { return event == CTRL_C_EVENT; }, TRUE);
      return true;
    }();
    (void)made;
  }

  HANDLE process_ = nullptr;
  bool exited_ = false;
};

#else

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
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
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

#endif

// One HTTP request as a server of the test received it.
struct ReceivedRequest {
  std::string text;       // every byte that came
  std::string head;       // the request line and header lines; empty when their end never came
  std::string body;       // the Content-Length bytes after the head (fewer when the client went)
  bool complete = false;  // the head and the whole body came
};

// Reads one HTTP request, its header lines and its body (by Content-Length, in either case),
// waiting at most `limit` for each piece.
inline ReceivedRequest ReadRequest(Socket& socket,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  ReceivedRequest request;
  char buffer[65536];
  std::size_t headerEnd = std::string::npos;
  std::size_t length = 0;
  for (int reads = 0; reads < 1000 && !request.complete; ++reads) {
    const std::size_t n = ReceiveSome(socket, buffer, sizeof buffer, limit);
    if (n == 0) break;
    request.text.append(buffer, n);
    if (headerEnd == std::string::npos) {
      headerEnd = request.text.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        const auto at = request.text.find(name);
        if (at != std::string::npos) length = std::stoul(request.text.substr(at + 16));
      }
    }
    request.complete = request.text.size() >= headerEnd + 4 + length;
  }
  if (headerEnd != std::string::npos) {
    request.head = request.text.substr(0, headerEnd);
    request.body = request.text.substr(headerEnd + 4, length);
  }
  return request;
}

// Reads one HTTP request; returns its body (empty when none came).
inline std::string ReadRequestBody(Socket& socket) {
  return ReadRequest(socket).body;
}

// Writes all of `text` at once (an HTTP answer, a page); false once the client has gone.
inline bool SendText(Socket& socket, std::string_view text) {
  return SendAll(socket, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                 text.size());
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

// orvanel-cli run in the background with `args`: its output goes to dir/cli.out, its messages to
// dir/cli.err.
struct CliRun {
  CliRun(const TempDir& dir, std::vector<std::string> args)
      : err(dir / "cli.err"), child(Command(std::move(args)), dir / "cli.out", err) {}
  static std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANEL_CLI_PATH);
    return args;
  }
  std::string Err() const { return ReadText(err); }
  std::string err;
  Child child;
};

// After a live run that wrote dir/live.csv and recorded dir/pass.kss: the recording, read as a
// log, gives the same CSV, time texts included, and `frames` as a plain log give the same values.
inline void ExpectRecordingAndFramesGiveTheLiveCsv(const TempDir& dir,
                                                   const std::vector<std::uint8_t>& frames) {
  const std::string live = ReadText(dir / "live.csv");
  CliRun fromRecording(dir, {"--csv", dir / "recorded.csv", dir / "pass.kss"});
  EXPECT_EQ(fromRecording.child.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ReadText(dir / "recorded.csv"), live);
  WriteBytes(dir / "frames.kss", frames);
  CliRun fromFile(dir, {"--csv", dir / "file.csv", dir / "frames.kss"});
  EXPECT_EQ(fromFile.child.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ValueColumns(ReadText(dir / "file.csv")), ValueColumns(live));
}

}  // namespace orvanel::testing
