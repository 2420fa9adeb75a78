// The test's SatNOGS DB (tools/satnogs_db_server.py) run as a program of the test's own, and the
// frame texts it serves.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "live_peer.h"
#include "test_files.h"

namespace orvanel::testing {

inline constexpr std::int64_t kJan2021 = 1609459200;  // 2021-01-01 00:00:00 UTC

// Upper-case hex digits, as the DB serves a frame.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// The DB serving the items of `itemsJson` to requests with `token`, for at most `lifetimeSeconds`;
// `extra` adds options of the server. Each request is logged in dir/requests.jsonl. port() is
// empty when it did not listen within 20 s.
class SatnogsDbServer {
 public:
  SatnogsDbServer(const TempDir& dir, std::string_view itemsJson, const std::string& token,
                  int lifetimeSeconds, std::vector<std::string> extra) {
    std::ofstream(dir / "items.json") << itemsJson;
    std::filesystem::remove(dir / "port");
    std::vector<std::string> argv{
        "python3",     std::string(ORVANEL_TEST_SOURCE_DIR) + "/../tools/satnogs_db_server.py",
        "--items",     dir / "items.json",
        "--token",     token,
        "--port-file", dir / "port",
        "--log",       dir / "requests.jsonl",
        "--limit",     std::to_string(lifetimeSeconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<Child>(argv, dir / "server.out", dir / "server.err");
    // The server writes the file whole and renames it into place.
    if (WaitFor([&] { return std::filesystem::exists(dir / "port"); }, std::chrono::seconds(20)))
      port_ = ReadText(dir / "port");
  }
  ~SatnogsDbServer() {
    child_->Signal(SIGTERM);
    child_->Wait(std::chrono::seconds(10));
  }
  SatnogsDbServer(const SatnogsDbServer&) = delete;
  SatnogsDbServer& operator=(const SatnogsDbServer&) = delete;
  const std::string& port() const { return port_; }

 private:
  std::unique_ptr<Child> child_;
  std::string port_;
};

}  // namespace orvanel::testing
