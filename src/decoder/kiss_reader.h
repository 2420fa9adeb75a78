// KISS frame reader: takes the bytes of a log in blocks of any size and hands out frames.
//
// Framing, as software TNCs and the kernel's KISS driver read it:
//  - FEND (0xC0) delimits frames. Every FEND ends the frame in progress, if that frame holds at
//    least one byte, and opens the next one. So "FEND 00 a FEND 00 b FEND" gives two frames and a
//    run of FENDs gives no empty frames.
//  - Bytes before the first FEND of a log are noise and dropped; the frame after that FEND is read.
//  - FESC TFEND stands for the data byte 0xC0 and FESC TFESC for 0xDB. FESC followed by any other
//    byte is a protocol error: both bytes are dropped and the frame goes on. A FEND after a FESC
//    still ends the frame; an open escape never reaches the next frame.
//  - TFEND and TFESC without a FESC before them are ordinary data bytes.
//
// A frame is kept in FrameBuffer with FrameBuffer[0] the KISS command byte (position 1). The
// closing FEND is stored and counted in FrameLength. Frames longer than the buffer keep their first
// 512 bytes and their full count (up to 32767). The buffer is never cleared: positions beyond
// FrameLength hold what earlier frames left there.
//
// A frame cut off by the end of the log is handed over with `atEndOfFile` set; like a frame that
// ended in a FEND, it counts one position beyond its last byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanel {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

inline constexpr int kFrameBufferSize = 512;
inline constexpr int kMaxFrameLength = 32767;

struct Frame {
  std::array<std::uint8_t, kFrameBufferSize> FrameBuffer{};
  int FrameLength = 0;

  // The byte at a position counted from 1, as the frame layout is written.
  std::uint8_t At(int position) const {
    return FrameBuffer[static_cast<std::size_t>(position - 1)];
  }
};

class FrameSink {
 public:
  virtual void OnFrame(const Frame& frame, bool atEndOfFile) = 0;

 protected:
  ~FrameSink() = default;
};

class KissReader {
 public:
  // Forget the framing state of the previous log (not the buffer's bytes).
  void BeginLog();

  void Feed(std::span<const std::uint8_t> bytes, FrameSink& sink);

  // The log has no more bytes: hands over a frame that was cut off.
  void EndLog(FrameSink& sink);

  const Frame& CurrentFrame() const { return frame_; }

  // Escape sequences dropped as protocol errors since BeginLog.
  std::uint64_t MalformedEscapes() const { return malformedEscapes_; }

 private:
  void Append(const std::uint8_t* bytes, std::size_t count);
  void Put(std::uint8_t byte);

  Frame frame_;
  bool inFrame_ = false;
  bool escapePending_ = false;
  std::uint8_t lastByte_ = 0;
  std::uint64_t malformedEscapes_ = 0;
};

}  // namespace orvanel
