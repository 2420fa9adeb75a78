// Writing KISS logs: frames as KISS tools and this program read them, and a whole decode run
// written out again as one log.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoder/log_decoder.h"

namespace orvanel {

// Appends FEND, the command byte and the data with FEND and FESC escaped, and the closing FEND.
void AppendKissFrame(std::string& out, std::uint8_t command, std::span<const std::uint8_t> data);

// Appends a binary timestamp frame: command 9, then the milliseconds since 1970-01-01 UTC as
// eight bytes, most significant first.
void AppendTimestampFrame(std::string& out, std::uint64_t millisecondsSince1970);

// Collects every frame of a run (from KISS logs and frame exports alike) as one KISS log that
// gives the same records when read back. Timestamp frames are written as they came, so their
// three numbers carry over; before every other frame whose time text is a date and time comes a
// binary timestamp frame of that time; a frame whose time text is something else (empty at the
// start of a log) gets a text timestamp frame of that text when the log written so far would
// give it another one. Frames cut off by the end of their log are left out: written whole, a
// cut-off telemetry frame would become a record.
class KissRunWriter final : public FrameTap {
 public:
  void OnFrameTaken(const Frame& frame, bool atEndOfFile, const std::string& timeText) override;
  const std::string& Bytes() const { return out_; }

 private:
  std::string out_;
  std::string readerTimeText_;  // the time text a reader of out_ holds after its last frame
};

}  // namespace orvanel
