// Frame exports: text files of one frame a line, as the SatNOGS DB exports the frames its ground
// stations received ("2026-12-12 10:56:02|A0848E...", and as this program keeps its own downloads
// from the DB, with the receiving station after a second "|"), or plain hexadecimal frames with or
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

// How a log is read, decided by its content: a frame export when it opens with a byte-order mark
// or its first block holds no FEND byte (a KISS log has one within its first frame; UTF-16 text
// may have one too). A ".kss" file is always a KISS log, and so is an empty one.
bool IsFrameExport(std::string_view path, std::span<const std::uint8_t> firstBlock);

// One line of an export, without its LF (a CR before the LF is part of the line ending).
struct ExportLine {
  enum class Kind { Blank, Frame, Bad };
  Kind kind = Kind::Blank;
  bool hasTime = false;
  std::array<char, 19> timeText{};  // "YYYY-MM-DD hh:mm:ss" when hasTime
  std::string_view error;           // why the line is bad
  std::size_t positions = 0;        // of the frame in `frame`, when the line holds one
  std::string_view observer;        // the station after the frame, when a time came before it
};

// Reads `line`. A frame goes to the start of `frame` as a KISS data frame's positions: command
// byte 0, the line's bytes, a closing FEND; `frame` keeps its size when that is larger. A time is
// "YYYY-MM-DD hh:mm:ss" (a "T" instead of the blank, fractions of a second and a closing "Z" are
// accepted and dropped) before a "|"; after a time, a second "|" may follow the frame with the
// station that received it (any text without "|", blanks around it dropped). Blanks and tabs
// around the time and between the bytes are allowed, upper and lower case alike. Bad: an odd number
// of digits in a run of digits, any other character, an unreadable time, a "|" without a frame
// after it, a line too long.
ExportLine ParseExportLine(std::string_view line, std::vector<std::uint8_t>& frame);

// Reads an export in blocks of any size and hands each line's frame to the decoder. An export is
// UTF-8 (its ASCII, in fact), with or without a byte-order mark, or UTF-16 of either byte order
// opened by its byte-order mark, read as the UTF-8 it stands for. A line ends with LF, CR LF or a
// CR alone.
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
  enum class Encoding { Unknown, Utf8, Utf16LittleEndian, Utf16BigEndian };

  // Takes the first bytes of the export until they show whether a byte-order mark opens it; the
  // bytes it took are no longer in `bytes`.
  void ReadByteOrderMark(std::span<const std::uint8_t>& bytes, LogDecoder& decoder);
  void FeedUtf16(std::span<const std::uint8_t> bytes, LogDecoder& decoder);
  // Writes the UTF-8 of a UTF-16 code unit at `out` and returns where it ends.
  char* ConvertUnit(std::uint16_t unit, char* out);
  void FeedText(std::span<const std::uint8_t> text, LogDecoder& decoder);
  void TakeLine(std::string_view line, bool tooLong, LogDecoder& decoder);
  // Ends the line that `partial_` holds, if any.
  void TakePartial(LogDecoder& decoder);

  Encoding encoding_ = Encoding::Unknown;
  std::array<std::uint8_t, 3> head_{};  // the export's first bytes while the encoding is unknown
  std::size_t headSize_ = 0;
  // UTF-16: a code unit's first byte that ended a block, and a high surrogate that waits for its
  // partner.
  bool haveOddByte_ = false;
  std::uint8_t oddByte_ = 0;
  std::uint16_t highSurrogate_ = 0;
  std::string converted_;  // a block of UTF-16 as UTF-8

  bool afterCr_ = false;  // the last line ended with a CR: an LF right after it is its partner
  std::string partial_;   // a line that goes on in the next block
  bool partialTooLong_ = false;
  std::vector<std::uint8_t> frame_;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t badLines_ = 0;
  std::uint64_t firstBadLine_ = 0;
  std::string firstBadLineError_;
};

}  // namespace orvanel
