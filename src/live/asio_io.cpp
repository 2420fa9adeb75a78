/*
 * Runs each stream's io_context on the caller's thread in slices of at most 100 ms. A wait
 * therefore ends at its deadline, or soon after a stop request. A read may outlive its wait: it
 * stays pending with its bytes landing in the reader's own buffer. Buffered bytes are handed out
 * over as many calls as the caller's capacity needs.
 */
#include "live/asio_io.h"

#include <algorithm>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include "platform/process.h"

namespace orvanel::asio_io {
namespace {

// How often a wait looks at the stop request.
constexpr std::chrono::milliseconds kStopCheck(100);

}  // namespace

bool RunUntil(asio::io_context& io, const bool& done, Clock::time_point deadline,
              const volatile std::sig_atomic_t* stop) {
  // A run that found no more work leaves the io_context stopped until it is restarted.
  io.restart();
  while (!done) {
    if (stop != nullptr && *stop != 0) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      // At the deadline, handlers already due still run once, so a timeout of zero still collects
      // bytes that have arrived.
      io.poll();
      return done;
    }
    io.run_one_for(std::min<Clock::duration>(deadline - now, kStopCheck));
  }
  return true;
}

void Finish(asio::io_context& io, const bool& done) {
  io.restart();
  // run_one returns 0 once the context has no work left, which also ends the loop.
  while (!done && io.run_one() > 0) {
  }
}

void TimedReader::AfterClose(asio::io_context& io) {
  if (pending_) Finish(io, done_);
  pending_ = false;
  start_ = end_ = 0;
}

bool TimedReader::HandOut(std::uint8_t* buffer, std::size_t capacity, std::size_t& received) {
  if (start_ == end_) return false;
  received = std::min(capacity, end_ - start_);
  std::memcpy(buffer, bytes_.data() + start_, received);
  start_ += received;
  return received > 0;
}

std::string ErrorText(const asio::error_code& error) {
  if (error.category() == asio::system_category()) {
    return platform::SystemErrorText(error.value());
  }
  return error.message();
}

void KeepFromChildPrograms(asio::ip::tcp::socket& socket) {
#if defined(_WIN32)
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())),
                         HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

void KeepFromChildPrograms(asio::serial_port& port) {
#if defined(_WIN32)
  ::SetHandleInformation(port.native_handle(), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(port.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

}  // namespace orvanel::asio_io
