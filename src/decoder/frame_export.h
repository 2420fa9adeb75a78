// Frame exports: text files of one frame a line, as the SatNOGS DB exports the frames its ground
// stations received ("2026-12-12 10:56:02|A0848E..."), or plain hexadecimal frames with or
// without blanks between the bytes, optionally with such a time and "|" before them. The hex is
// the whole AX.25 frame, addresses first, without KISS command byte, escapes or checksum.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

class LogDecoder;

// Lines longer than this are no frame (an AX.25 frame has a few hundred bytes at most); the
// reader never holds more of a line than this.
inline constexpr std::size_t kMaxExportLineLength = 4096;

// How a log is read, decided by its content: a frame export when its first block holds no FEND
// byte (a KISS log has one within its first frame). A ".kss" file is always a KISS log, and so is
// an empty one.
bool IsFrameExport(std::string_view path, std::span<const std::uint8_t> firstBlock);

// One line of an export, without its LF (a CR before the LF is part of the line ending).
struct ExportLine {
  enum class Kind { Blank, Frame, Bad };
  Kind kind = Kind::Blank;
  bool hasTime = false;
  std::array<char, 19> timeText{};  // "YYYY-MM-DD hh:mm:ss" when hasTime
  std::string_view error;           // why the line is bad
  std::size_t positions = 0;        // of the frame in `frame`, when the line holds one
};

// Reads `line`. A frame goes to the start of `frame` as a KISS data frame's positions: command
// byte 0, the line's bytes, a closing FEND; `frame` keeps its size when that is larger. A time is
// "YYYY-MM-DD hh:mm:ss" (a "T" instead of the blank, fractions of a second and a closing "Z" are
// accepted and dropped) before a "|"; blanks and tabs around the time and between the bytes are
// allowed, upper and lower case alike. Bad: an odd number of digits in a run of digits, any other
// character, an unreadable time, a "|" without a frame after it, a line too long.
ExportLine ParseExportLine(std::string_view line, std::vector<std::uint8_t>& frame);

// Reads an export in blocks of any size and hands each line's frame to the decoder.
class FrameExportReader {
 public:
  void BeginLog();
  void Feed(std::span<const std::uint8_t> bytes, LogDecoder& decoder);
  // The last line, when the export does not end with a line end.
  void EndLog(LogDecoder& decoder);

  std::uint64_t BadLines() const { return badLines_; }
  // Line number (from 1) and reason of the first bad line, 0 when there was none.
  std::uint64_t FirstBadLine() const { return firstBadLine_; }
  const std::string& FirstBadLineError() const { return firstBadLineError_; }

 private:
  void TakeLine(std::string_view line, bool tooLong, LogDecoder& decoder);

  std::string partial_;  // a line that goes on in the next block
  bool partialTooLong_ = false;
  std::vector<std::uint8_t> frame_;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t badLines_ = 0;
  std::uint64_t firstBadLine_ = 0;
  std::string firstBadLineError_;
};

}  // namespace orvanel
