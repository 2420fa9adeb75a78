// The texts of channel values for files of many records (CSV, line protocols). A channel's value is
// a function of one or two bytes of the record (ChannelInput), so its text is one too: each text is
// made the first time a run meets its input and then only copied. Formatting a number costs some
// thirty times the copy, and telemetry of random values misses any small cache of recent values.
// A two-byte channel has 65,536 inputs; only those a run meets are made, so a small log costs a few
// texts and start-up costs none. Channels that compute their values alike (the fifteen battery
// voltage thresholds, the temperatures) share their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/channel_table.h"
#include "telemetry/record_store.h"

namespace orvanel {

class ChannelTextTable {
 public:
  // Appends the text of a value of `channel` to `out`. Called once for each input a run meets, so
  // it may be slow.
  using Format = std::function<void(std::string& out, const Channel& channel, double value)>;
  // The longest text a format may make; a longer one throws std::length_error when it is made.
  static constexpr std::size_t kMaxTextLength = 63;
  // Write may write this many bytes from where it writes, whatever the text's length.
  static constexpr std::size_t kWriteRoom = kMaxTextLength + 1;

  explicit ChannelTextTable(Format format);
  ~ChannelTextTable();
  ChannelTextTable(ChannelTextTable&&) noexcept;
  ChannelTextTable& operator=(ChannelTextTable&&) noexcept;

  // The text of `channel` in the record whose positions 20..88 are `telemetry`; valid until the
  // next text is made.
  std::string_view Text(int channel, const std::uint8_t* telemetry);

  // Starts loading the texts of the two-byte channels for this record, so that Write finds them
  // in the cache: a run of random values meets them all, far more than the cache holds. Best
  // called a record ahead.
  void Prefetch(const std::uint8_t* telemetry) const {
    for (const std::size_t channel : wideColumns_) {
      const Column& column = columns_[channel];
      PrefetchSlot(column.texts + column.InputOf(telemetry));
    }
  }

  // Writes that text at `at` and returns where it ends. Bytes up to at + kWriteRoom may be written.
  char* Write(char* at, int channel, const std::uint8_t* telemetry) {
    const Column& column = columns_[static_cast<std::size_t>(channel)];
    const Slot& slot = column.texts[column.InputOf(telemetry)];
    const unsigned length = slot.tag - 1u;  // an unmade slot's 0 wraps round
    if (length <= kInlineLength) {
      // The whole slot at once: one fixed-size copy is cheaper than one of the text's length.
      std::memcpy(at, &slot, sizeof slot);
      return at + length;
    }
    return WriteSlow(at, channel, column.InputOf(telemetry));
  }

 private:
  // A text of up to 15 bytes inline, else the index of a long text in its first four bytes.
  struct Slot {
    char text[15];
    std::uint8_t tag;  // 0: not made yet; 1..16: inline, of tag - 1 bytes; kLongTag: long
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr unsigned kInlineLength = sizeof(Slot::text);
  static constexpr std::uint8_t kLongTag = 0xFF;

  struct FreeSlots {
    void operator()(Slot* texts) const { std::free(texts); }
  };
  struct Column {
    Slot* texts = nullptr;  // in tables_
    // The bits of the input the value depends on (ChannelInput::bits), as a number, without a
    // branch: a one-byte channel reads its byte twice, a constant reads position 20 and masks it
    // away.
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    std::uint8_t shift = 0;
    std::uint16_t mask = 0;
    unsigned InputOf(const std::uint8_t* telemetry) const {
      return (((unsigned{telemetry[high]} << 8) | telemetry[low]) & mask) >> shift;
    }
  };

  // GCC drops a __builtin_prefetch whose result nothing reads when it inlines it into a caller
  // (the CSV's record sink lost every one), so on x86 the instruction is written out.
  static void PrefetchSlot(const Slot* slot) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*slot));
#elif defined(__GNUC__)
    __builtin_prefetch(slot);
#else
    (void)slot;
#endif
  }

  char* WriteSlow(char* at, int channel, unsigned input);
  std::string_view Make(int channel, unsigned input);
  std::string_view TextOf(const Slot& slot) const;

  Format format_;
  std::vector<Column> columns_;
  // Every slot zero (not made) from the start: allocated zeroed, so the pages of a two-byte
  // channel's megabyte are touched only where a run meets their inputs.
  std::vector<std::unique_ptr<Slot, FreeSlots>> tables_;
  std::vector<std::size_t> wideColumns_;  // the channels with more inputs than a byte has
  std::vector<std::string> longTexts_;
  std::string scratch_;
};

// The channel fields of a line, in the order given, looked up by the bytes they are decoded from.
// Neighbouring fields that read the same byte (or none) are looked up together: the 256 texts of
// such a run are made when the line texts are made, each the fields' texts one after the other, so
// writing a run is one fixed-size copy. Fields that read two bytes are looked up one by one in a
// ChannelTextTable, made as a run meets their inputs.
class ChannelLineTexts {
 public:
  // `format` appends a field as the line has it, with the separator that goes with it.
  ChannelLineTexts(const std::vector<int>& channels, const ChannelTextTable::Format& format);

  // The most bytes Write writes, beyond the fields' own bytes too.
  std::size_t WriteRoom() const { return writeRoom_; }

  // Writes the fields of the record whose positions 20..88 are `telemetry` at `at` and returns
  // where they end. Bytes up to at + WriteRoom() may be written.
  char* Write(char* at, const std::uint8_t* telemetry) {
    for (const Piece& piece : pieces_) {
      if (piece.wideChannel >= 0) {
        at = wide_.Write(at, piece.wideChannel, telemetry);
        continue;
      }
      const char* entry = runTexts_.get() + piece.texts + telemetry[piece.offset] * piece.step;
      if (piece.stride == kShortEntry) {
        std::memcpy(at, entry, kShortEntry);
      } else {
        for (std::size_t copied = 0; copied < piece.stride; copied += kCopyBlock)
          std::memcpy(at + copied, entry + copied, kCopyBlock);
      }
      at += static_cast<unsigned char>(entry[piece.stride - 1]);
    }
    return at;
  }

  // As ChannelTextTable::Prefetch, for the fields that read two bytes.
  void Prefetch(const std::uint8_t* telemetry) const { wide_.Prefetch(telemetry); }

 private:
  // Entries are copied whole: 8 bytes for a run of up to 7 bytes of text (most single numbers
  // with their separator), else in blocks of 16. Small entries keep the tables in the cache.
  static constexpr std::size_t kShortEntry = 8;
  static constexpr std::size_t kCopyBlock = 16;
  // A run of fields that read one byte, or a field that reads two.
  struct Piece {
    int wideChannel = -1;    // the field that reads two bytes, or -1 for a run
    std::size_t texts = 0;   // where the run's 256 entries start in runTexts_
    std::size_t stride = 0;  // bytes of an entry (8 or a multiple of 16): its text, then its length
    std::size_t step = 0;    // from one byte's entry to the next: 0 for a run that reads none
    std::uint8_t offset = 0;  // the byte the run reads, from position 20
  };

  ChannelTextTable wide_;
  std::vector<Piece> pieces_;
  std::unique_ptr<char[]> runTexts_;
  std::size_t writeRoom_ = 0;
};

}  // namespace orvanel
