#include "live/tcp_client.h"

#include "live/asio_io.h"

namespace orvanel {

struct TcpClient::Connection : asio_io::TimedStream<asio::ip::tcp::socket> {};

TcpClient::TcpClient() : connection_(std::make_unique<Connection>()) {}

TcpClient::~TcpClient() {
  Close();
}

std::string TcpClient::Connect(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout,
                               const volatile std::sig_atomic_t& stop) {
  Close();
  asio::io_context& io = connection_->io;
  asio::ip::tcp::socket& socket = connection_->stream;
  asio::error_code error;
  asio::ip::tcp::resolver resolver(io);
  // All of the host's addresses, as the system lists them: not only those of a family that a
  // network other than loopback is configured for (Asio's default), which would leave a machine
  // without a network unable to reach "localhost".
  const asio::ip::tcp::resolver::results_type addresses =
      resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, error);
  if (error) return "host " + host + " not found: " + asio_io::ErrorText(error);

  std::string reason = "no address of " + host;
  const asio_io::Clock::time_point deadline = asio_io::Clock::now() + timeout;
  for (const asio::ip::tcp::resolver::results_type::value_type& entry : addresses) {
    const asio::ip::tcp::endpoint address = entry.endpoint();
    if (stop != 0) break;
    socket.open(address.protocol(), error);
    if (error) {
      reason = asio_io::ErrorText(error);
      continue;
    }
    asio_io::KeepFromChildPrograms(socket);
    bool done = false;
    socket.async_connect(address, [&](const asio::error_code& outcome) {
      error = outcome;
      done = true;
    });
    if (!asio_io::RunUntil(io, done, deadline, &stop)) {
      asio::error_code ignored;
      socket.close(ignored);
      asio_io::Finish(io, done);
      if (stop == 0) error = asio::error::timed_out;
    }
    if (!error && socket.is_open()) {
      // Frames are small and each should reach the TNC's peer at once.
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      return {};
    }
    reason = asio_io::ErrorText(error);
    asio::error_code ignored;
    socket.close(ignored);
  }
  return stop != 0 ? "stopped" : reason;
}

ByteStream::Result TcpClient::Read(std::uint8_t* buffer, std::size_t capacity,
                                   std::size_t& received, std::chrono::milliseconds timeout,
                                   std::string& error) {
  return connection_->Read(buffer, capacity, received, timeout, error);
}

void TcpClient::Close() {
  connection_->Close();
}

bool TcpClient::IsOpen() const {
  return connection_->IsOpen();
}

}  // namespace orvanel
