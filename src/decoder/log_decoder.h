// The frame step: what happens to every frame the KISS reader hands out. Decodes the AX.25 source
// callsign, keeps the time text and numbers of timestamp frames, and turns each telemetry frame
// into a record of the store: a frame whose source is a callsign of a satellite of the loaded
// profiles (profile_set.h), decoded by that satellite's profile.
//
// Rules of this program beyond plain reading:
//  - A telemetry frame must hold every position its profile's channel rules read (up to the
//    profile's last position and the closing FEND). Shorter frames are counted and skipped, never
//    filled up with an earlier frame's bytes.
//  - A frame cut off by the end of a log is not a record; a cut-off timestamp frame still counts.
//  - Besides text timestamps ("YYYY-MM-DD hh:mm:ss;n;n;n", KISS command 9) the decoder reads the
//    binary timestamps that common satellite decoder frameworks write: command 9 with exactly eight
//    data bytes, milliseconds since 1970 UTC, big-endian (so the first byte is 0x00, which a text
//    timestamp never starts with). They set the time text and leave the three numbers alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/kiss_reader.h"
#include "decoder/time_span.h"
#include "decoder/time_text.h"
#include "telemetry/record_store.h"

namespace orvanel {

// What decoding one log found; the window and the command line report it.
struct LogCounts {
  std::uint64_t frames = 0;  // frames handed out by the reader
  std::uint64_t timestampFrames = 0;
  std::uint64_t recordsStored = 0;     // telemetry frames that became records
  std::uint64_t notStored = 0;         // telemetry frames that found the store full
  std::uint64_t shortFrames = 0;       // satellite frames too short to hold the telemetry
  std::uint64_t cutOffFrames = 0;      // satellite frames cut off by the end of the log
  std::uint64_t malformedEscapes = 0;  // escape sequences dropped as protocol errors
  std::uint64_t mergedDuplicates = 0;  // telemetry frames merged into an identical earlier one
  // Telemetry frames stored without being compared for duplicates: the filter's window was full.
  std::uint64_t notComparedForDuplicates = 0;
  // With a time span: telemetry frames received outside it, and those of no known time, left out.
  std::uint64_t outsideSpan = 0;
  std::uint64_t withoutTime = 0;
};

// Sees every frame the frame step takes, for writing the run out again.
class FrameTap {
 public:
  // `timeText` is the time text a record made from the frame carries. Telemetry frames merged as
  // duplicates are not passed on, nor, with a time span, frames (timestamp frames too) whose time
  // lies outside it or is not known.
  virtual void OnFrameTaken(const Frame& frame, bool atEndOfFile, const std::string& timeText) = 0;

 protected:
  ~FrameTap() = default;
};

class DuplicateFilter;

// Undoes the AX.25 address encoding of one character: a logical right shift by `count` bits.
std::uint8_t ShiftRight(std::uint8_t value, int count);

// Source callsign of a frame: positions 9..14 shifted back, blanks trimmed, "-SSID" when the SSID
// in bits 1..4 of position 15 is above 0.
std::string SourceCallsign(const Frame& frame);

// The numeric value of a timestamp field: its leading number, read with "." as the decimal point
// whatever the locale; 0 when the field does not start with a number (or one too large for a
// double). So a text with all three numbers sets them regardless of earlier timestamps.
double LeadingNumber(std::string_view field);

class LogDecoder final : public FrameSink {
 public:
  // Frames it skips are never copied; see NeedsResolving.
  static constexpr bool kTakesUnresolvedFrames = true;

  // Fixes the set of profiles (FreezeProfiles): the satellites are known from here on.
  explicit LogDecoder(RecordStore& store);

  // Starts a log: framing state and the time text are per log; the numbers of the last timestamp
  // frame and the frame buffer carry over.
  void BeginLog();
  void Feed(std::span<const std::uint8_t> bytes);
  void EndLog();

  const LogCounts& Counts() const { return counts_; }

  // Source callsign of the last AX.25 frame read, for the window's satellite label. Timestamp
  // frames have no address, so they leave it alone (their text would read as control characters).
  std::string LastSourceCallsign() const;
  bool HasReadFrame() const { return hasFrame_; }

  const std::string& LastTimeText();
  const std::array<double, 3>& LastTimestampNumbers();

  void OnFrame(const Frame& frame, bool atEndOfFile) override;

  // A frame that arrives whole and unescaped rather than from a KISS log, such as a line of a
  // frame export: `positions` from position 1 (the KISS command byte) to the closing FEND, which
  // the length counts. It takes the frame step as if read from a log.
  void TakeWholeFrame(std::span<const std::uint8_t> positions);
  // Sets the time text as a binary timestamp frame does; the three numbers stay.
  void SetTimeText(std::string_view text);

  // Telemetry frames that `filter` finds to be duplicates are counted, not stored (nullptr: every
  // telemetry frame is stored).
  void SetDuplicateFilter(DuplicateFilter* filter) { duplicates_ = filter; }
  void SetFrameTap(FrameTap* tap) { tap_ = tap; }
  // Sees every frame other than timestamp frames as it was heard: duplicates that the filter
  // merges and frames the full store does not keep as well. With a time span, only the frames
  // within it, as the others count for nothing.
  void SetHeardFrameTap(FrameTap* tap) { heard_ = tap; }
  // Only frames received within `span` (nullopt: every frame) are taken: the others are counted,
  // not stored, compared for duplicates nor passed on, as if the logs did not hold them.
  void SetTimeSpan(const std::optional<TimeSpan>& span) { span_ = span; }

 private:
  // Whether the frame step reads a frame beyond its length and address: only when it keeps
  // the frame's text or telemetry, or passes it on.
  bool NeedsResolving(const Frame& frame) const;
  bool IsMergedDuplicate(const Frame& frame);
  // Where the time of the frame being taken lies in span_.
  TimeSpan::Place PlaceInSpan();
  void TakeTimestamp(const Frame& frame);
  void TakeBinaryTimestamp(const Frame& frame);
  // False when the frame was merged as a duplicate.
  bool TakeTelemetry(const Frame& frame, bool atEndOfFile, int satellite);
  void StoreRecord(const Frame& frame, int satellite);
  // The satellite whose callsign is the frame's source (positions 9..15 at `address`), or -1.
  int SourceSatellite(const std::uint8_t* address) const;
  // The same for an address not in its callsign's usual layout, or of another station.
  int OtherSourceSatellite(const std::uint8_t* address) const;
  void ApplyPendingTimestamp();
  void ApplyPendingText();

  RecordStore& store_;
  KissReader reader_;

  // What the frame step needs of each known satellite: where its record's bytes start and how
  // many there are, and the least frame length that holds them and the closing FEND.
  struct SatelliteFrames {
    int firstPosition = 0;
    int minLength = 0;
    std::size_t byteCount = 0;
  };
  std::vector<SatelliteFrames> satellites_;
  // Most frames are telemetry: the usual address layout of each callsign is recognised as one
  // masked word, without building the callsign's text.
  // A few, in a fixed array, so that the look-up is a short loop without an indirection.
  static constexpr std::size_t kUsualSources = 8;
  std::array<std::uint64_t, kUsualSources> sourceWords_{};
  std::array<int, kUsualSources> sourceSatellites_{};
  std::size_t sourceCount_ = 0;
  LogCounts counts_;

  // Timestamp frames far outnumber the records they serve, so their text is parsed only when a
  // record or a reader needs it. A pending text is applied before a newer one that would not
  // replace all of its fields. While Feed runs, it may still lie in the caller's block; it is
  // copied to pendingText_ before Feed returns, and at once when it lies in the reader.
  std::array<char, kFrameBufferSize> pendingText_{};
  const char* pendingData_ = nullptr;
  std::size_t pendingLength_ = 0;
  std::ptrdiff_t pendingSemicolons_ = 0;
  bool hasPending_ = false;
  // A binary timestamp not yet written as text; it came after any pending text.
  std::uint64_t pendingMilliseconds_ = 0;
  UtcTextWriter utcText_;
  bool hasPendingBinary_ = false;
  std::string lastTimeText_;
  std::array<double, 3> lastNumbers_{};

  std::array<std::uint8_t, 7> lastAddress_{};  // positions 9..15 of the last frame
  bool hasFrame_ = false;

  DuplicateFilter* duplicates_ = nullptr;
  FrameTap* tap_ = nullptr;
  FrameTap* heard_ = nullptr;
  std::optional<TimeSpan> span_;
};

}  // namespace orvanel
