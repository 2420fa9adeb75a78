// The bytes of a live connection as they are decoded and recorded: every received byte, in order,
// with a binary timestamp frame (command 9, the time of reception) put before each data frame
// whose sender gave no timestamp frame of its own. Decoding this stream live and reading its
// recording later give the same records with the same time texts.
//
// Frames are cut as the KISS reader cuts them (every FEND ends a frame that holds a byte and opens
// the next), so a frame is held until its closing FEND shows whether it needs a timestamp. Each
// complete frame is handed out as FEND, its bytes as received, FEND; runs of FENDs between frames
// carry nothing and are written as one. Bytes before the first FEND pass through as they are. A
// frame that grows beyond kMaxHeldBytes cannot be a frame of any TNC: it is passed on as it
// arrives, without a timestamp, so that a peer sending endless bytes costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvanel {

class ReceptionStamper {
 public:
  static constexpr std::size_t kMaxHeldBytes = 16 * 1024;

  // A new connection: no frame held, nothing seen yet.
  void Begin();
  // Appends to `out` what the stream holds after these bytes arrived at `receivedMs` (milliseconds
  // since 1970 UTC): the frames they complete, each with its timestamp frame where one is needed.
  void Take(std::span<const std::uint8_t> bytes, std::uint64_t receivedMs, std::string& out);
  // The connection closed: appends a frame that was cut off (opening FEND and its bytes, no
  // closing FEND), so that the recording ends as the connection did.
  void End(std::string& out);

  // Timestamp frames put in so far on this connection.
  std::uint64_t TimestampsAdded() const { return added_; }

 private:
  void CompleteFrame(std::uint64_t receivedMs, std::string& out);

  std::string frame_;  // the held frame's bytes as received, without FENDs
  bool seenFend_ = false;
  bool passing_ = false;          // an overlong frame is being passed through
  bool senderTimestamp_ = false;  // the last frame was the sender's timestamp frame
  std::uint64_t added_ = 0;
};

}  // namespace orvanel
