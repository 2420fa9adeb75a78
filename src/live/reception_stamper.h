// The bytes of a live connection as they are decoded and recorded: every received byte, in order,
// with a binary timestamp frame (command 9, the time of reception) put before each data frame
// whose sender gave no timestamp frame of its own. Decoding this stream live and reading its
// recording later give the same records with the same time texts.
//
// Frames are cut as the KISS reader cuts them (every FEND ends a frame that holds a byte and opens
// the next), so a frame is held until its closing FEND shows whether it needs a timestamp. Each
// complete frame is handed out as FEND, its bytes as received, FEND; runs of FENDs between frames
// carry nothing and are written as one. The sender's timestamp frame is handed out together with
// the frame it belongs to, so what is handed out always ends where a recording may be split into
// two files.
// Bytes before the first FEND are noise, which the reader skips: they are dropped and counted. A
// frame that grows beyond kMaxFrameBytes cannot be a frame of any TNC: it is dropped and counted
// too, up to its closing FEND, so that a peer sending endless bytes costs neither memory nor
// disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvanel {

class ReceptionStamper {
 public:
  // The longest frame kept, escapes included; an AX.25 frame takes a few hundred bytes.
  static constexpr std::size_t kMaxFrameBytes = 16 * 1024;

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
  // Bytes dropped so far on this connection (noise before the first FEND and overlong frames),
  // and of those the overlong frames.
  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::uint64_t DroppedFrames() const { return droppedFrames_; }

 private:
  void CompleteFrame(std::uint64_t receivedMs, std::string& out);

  std::string frame_;  // the held frame's bytes as received, without FENDs
  bool seenFend_ = false;
  bool dropping_ = false;      // the rest of an overlong frame is being dropped
  std::string heldTimestamp_;  // the sender's timestamp frame, with FENDs, until its frame comes
  std::uint64_t added_ = 0;
  std::uint64_t droppedBytes_ = 0;
  std::uint64_t droppedFrames_ = 0;
};

}  // namespace orvanel
