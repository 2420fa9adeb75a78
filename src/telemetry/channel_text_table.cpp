/*
 * Builds text caches for channel values, filled lazily, and fixed per-byte text tables for whole
 * lines of fields. ChannelTextTable gives each channel a zeroed Slot table with one slot for each
 * number its input bits can form. It shares that table with an earlier channel that ChannelsAlike
 * reports as equal, and Make fills a slot the first time Text or Write meets its input.
 * ChannelLineTexts joins neighbouring one-byte fields into runs whose 256 combined texts are made
 * in the constructor, and leaves two-byte fields to an inner ChannelTextTable.
 */
#include "telemetry/channel_text_table.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace orvanel {

ChannelTextTable::ChannelTextTable(Format format) : format_(std::move(format)) {
  columns_.resize(kChannelCount);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const ChannelInput input = InputOf(channel);
    Column& column = columns_[static_cast<std::size_t>(channel)];
    // Shifts the bits down to bit 0 so the slot indices are dense. For example, bits 0x00F0 give
    // shift 4 and 16 slots, and bits 0x03FF give 1024. Zero bits, as for a constant, give one
    // slot.
    const int shift = input.bits == 0 ? 0 : std::countr_zero(input.bits);
    const std::size_t slotCount = std::size_t{input.bits >> shift} + 1;
    // Alike channels read the same masks at the same relative places, so their tables have the
    // same number of slots.
    for (int earlier = 0; earlier < channel && column.texts == nullptr; ++earlier) {
      if (ChannelsAlike(ChannelAt(earlier), ChannelAt(channel)))
        column.texts = columns_[static_cast<std::size_t>(earlier)].texts;
    }
    if (column.texts == nullptr) {
      tables_.emplace_back(static_cast<Slot*>(std::calloc(slotCount, sizeof(Slot))));
      // The null check comes before the pointer is used; FreeSlots releases the table with
      // std::free.
      if (!tables_.back()) throw std::bad_alloc();
      column.texts = tables_.back().get();
    }
    // Columns with more than 256 slots are the ones that Prefetch walks.
    if (slotCount > 256) wideColumns_.push_back(static_cast<std::size_t>(channel));
    column.high = static_cast<std::uint8_t>(input.offset);
    // For example, a two-byte input at offset 20 with bits 0x03FF makes InputOf read (t[20] << 8 |
    // t[21]) & 0x3FF.
    column.low = static_cast<std::uint8_t>(input.offset + (input.bytes == 2 ? 1 : 0));
    column.shift = static_cast<std::uint8_t>(shift);
    column.mask = static_cast<std::uint16_t>(input.bits);
  }
}

ChannelTextTable::~ChannelTextTable() = default;
ChannelTextTable::ChannelTextTable(ChannelTextTable&&) noexcept = default;
ChannelTextTable& ChannelTextTable::operator=(ChannelTextTable&&) noexcept = default;

std::string_view ChannelTextTable::Text(int channel, const std::uint8_t* telemetry) {
  const Column& column = columns_[static_cast<std::size_t>(channel)];
  const unsigned input = column.InputOf(telemetry);
  const Slot& slot = column.texts[input];
  if (slot.tag == 0) return Make(channel, input);
  return TextOf(slot);
}

// Long texts and unmade slots come here. Make runs first if the slot is unmade, then exactly the
// text's length is copied.
char* ChannelTextTable::WriteSlow(char* at, int channel, unsigned input) {
  const Slot& slot = columns_[static_cast<std::size_t>(channel)].texts[input];
  const std::string_view text = slot.tag == 0 ? Make(channel, input) : TextOf(slot);
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

std::string_view ChannelTextTable::TextOf(const Slot& slot) const {
  // A tag of 1 is the empty text.
  if (slot.tag != kLongTag) return {slot.text, slot.tag - 1u};
  std::uint32_t index = 0;
  std::memcpy(&index, slot.text, sizeof index);
  return longTexts_[index];
}

// input is the slot index and is shifted back to the bit positions the rule reads; for example,
// shift 4 and index 3 become input 0x30. scratch_ is cleared first because format appends.
std::string_view ChannelTextTable::Make(int channel, unsigned input) {
  scratch_.clear();
  const unsigned shift = columns_[static_cast<std::size_t>(channel)].shift;
  format_(scratch_, ChannelAt(channel), ChannelValueOfInput(channel, input << shift));
  // This check keeps every text within the kWriteRoom bytes that Write may touch.
  if (scratch_.size() > kMaxTextLength) {
    throw std::length_error("a channel text of " + std::to_string(scratch_.size()) +
                            " bytes is longer than a table holds");
  }
  Slot& slot = columns_[static_cast<std::size_t>(channel)].texts[input];
  // A text of 15 bytes or fewer is stored inline with tag length + 1, so 1..16. A longer text goes
  // to longTexts_ and the slot keeps its index.
  if (scratch_.size() <= kInlineLength) {
    std::memcpy(slot.text, scratch_.data(), scratch_.size());
    slot.tag = static_cast<std::uint8_t>(scratch_.size() + 1);
  } else {
    const auto index = static_cast<std::uint32_t>(longTexts_.size());
    longTexts_.push_back(scratch_);
    std::memcpy(slot.text, &index, sizeof index);
    slot.tag = kLongTag;
  }
  return TextOf(slot);
}

ChannelLineTexts::ChannelLineTexts(const std::vector<int>& channels,
                                   const ChannelTextTable::Format& format)
    : wide_(format) {
  // Each field's 256 texts, one for each value of the byte it reads (all alike for a field that
  // reads none).
  struct RunInMaking {
    std::vector<std::string> texts = std::vector<std::string>(256);
    std::size_t longest = 0;
    int offset = -1;  // -1 while it holds only fields that read no byte
  };
  std::vector<RunInMaking> runs;
  std::vector<int> wideAfterRun;  // for each piece: -1 for the run of that index, else a channel
  std::string field;
  constexpr std::size_t kLongestRun = 4 * kCopyBlock - 1;
  // First a field's 256 texts are made, one for each byte it could read. The field then joins the
  // current run only when all three hold: the last piece is a run, the two read the same byte (or
  // one of them reads none), and the joined longest text stays within 63 bytes (four blocks less
  // the length byte).
  for (const int channel : channels) {
    const ChannelInput input = InputOf(channel);
    // A two-byte field ends the current run and is written through wide_.
    if (input.bytes == 2) {
      wideAfterRun.push_back(channel);
      continue;
    }
    const Channel& described = ChannelAt(channel);
    std::vector<std::string> texts(256);
    std::size_t longest = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
      format(texts[byte], described, ChannelValueOfInput(channel, input.bytes == 1 ? byte : 0));
      longest = std::max(longest, texts[byte].size());
    }
    const int offset = input.bytes == 1 ? input.offset : -1;
    // For example, fields at offset 5 and offset 5 join, fields at offsets 5 and 6 start a new
    // run, and a field that reads no byte joins either one.
    const bool joins = !wideAfterRun.empty() && wideAfterRun.back() < 0 &&
                       (offset < 0 || runs.back().offset < 0 || runs.back().offset == offset) &&
                       runs.back().longest + longest <= kLongestRun;
    if (!joins) {
      runs.emplace_back();
      wideAfterRun.push_back(-1);
    }
    RunInMaking& run = runs.back();
    if (offset >= 0) run.offset = offset;
    for (unsigned byte = 0; byte < 256; ++byte)
      run.texts[byte] += texts[byte];
    // Recomputed because the longest joined text can be shorter than the sum of the two longest
    // texts, when they belong to different bytes.
    run.longest = 0;
    for (const std::string& text : run.texts)
      run.longest = std::max(run.longest, text.size());
  }

  std::size_t textBytes = 0;
  std::size_t run = 0;
  for (const int wide : wideAfterRun) {
    Piece piece;
    if (wide >= 0) {
      piece.wideChannel = wide;
      writeRoom_ += ChannelTextTable::kWriteRoom;
    } else {
      const RunInMaking& making = runs[run++];
      // A single field can exceed the limit on its own, since joining tests only the combined
      // length.
      if (making.longest > kLongestRun) {
        throw std::length_error("a channel text of " + std::to_string(making.longest) +
                                " bytes is longer than a line's table holds");
      }
      piece.offset = static_cast<std::uint8_t>(std::max(making.offset, 0));
      // Each entry holds the text plus one length byte. A longest text below 8 bytes fits an
      // 8-byte entry. Otherwise the entry is whole blocks of 16 with a byte to spare; for example,
      // a longest of 20 gives (20 / 16 + 1) * 16 = 32.
      piece.stride = making.longest < kShortEntry ? kShortEntry
                                                  : (making.longest / kCopyBlock + 1) * kCopyBlock;
      // A run that reads no byte stores one entry with step 0, so Write reads entry 0 whatever
      // telemetry[offset] holds.
      piece.step = making.offset >= 0 ? piece.stride : 0;
      piece.texts = textBytes;
      textBytes += (piece.step == 0 ? 1 : 256) * piece.stride;
      // Counts each entry's full size, because Write copies whole entries whatever the length of
      // their text.
      writeRoom_ += piece.stride;
    }
    pieces_.push_back(piece);
  }
  // make_unique<char[]> value-initialises, so the bytes after each text are zero.
  runTexts_ = std::make_unique<char[]>(textBytes);
  run = 0;
  for (const Piece& piece : pieces_) {
    if (piece.wideChannel >= 0) continue;
    const RunInMaking& making = runs[run++];
    for (std::size_t byte = 0; byte < (piece.step == 0 ? 1 : 256); ++byte) {
      char* entry = runTexts_.get() + piece.texts + byte * piece.stride;
      std::memcpy(entry, making.texts[byte].data(), making.texts[byte].size());
      // Write reads this last byte to know how far to advance.
      entry[piece.stride - 1] = static_cast<char>(making.texts[byte].size());
    }
  }
}

}  // namespace orvanel
