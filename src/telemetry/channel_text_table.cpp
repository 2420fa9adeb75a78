#include "telemetry/channel_text_table.h"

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
    const int shift = input.bits == 0 ? 0 : std::countr_zero(input.bits);
    const std::size_t slots = std::size_t{input.bits >> shift} + 1;
    for (int earlier = 0; earlier < channel && column.slots == nullptr; ++earlier) {
      if (ChannelsAlike(ChannelAt(earlier), ChannelAt(channel)))
        column.slots = columns_[static_cast<std::size_t>(earlier)].slots;
    }
    if (column.slots == nullptr) {
      tables_.emplace_back(static_cast<Slot*>(std::calloc(slots, sizeof(Slot))));
      if (!tables_.back()) throw std::bad_alloc();
      column.slots = tables_.back().get();
    }
    if (slots > 256) wideColumns_.push_back(static_cast<std::size_t>(channel));
    column.high = static_cast<std::uint8_t>(input.offset);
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
  const Slot& slot = column.slots[input];
  if (slot.tag == 0) return Make(channel, input);
  return TextOf(slot);
}

char* ChannelTextTable::WriteSlow(char* at, int channel, unsigned input) {
  const Slot& slot = columns_[static_cast<std::size_t>(channel)].slots[input];
  const std::string_view text = slot.tag == 0 ? Make(channel, input) : TextOf(slot);
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

std::string_view ChannelTextTable::TextOf(const Slot& slot) const {
  if (slot.tag != kLongTag) return {slot.text, slot.tag - 1u};
  std::uint32_t index = 0;
  std::memcpy(&index, slot.text, sizeof index);
  return longTexts_[index];
}

std::string_view ChannelTextTable::Make(int channel, unsigned input) {
  scratch_.clear();
  const unsigned shift = columns_[static_cast<std::size_t>(channel)].shift;
  format_(scratch_, ChannelAt(channel), ChannelValueOfInput(channel, input << shift));
  if (scratch_.size() > kMaxTextLength) {
    throw std::length_error("a channel text of " + std::to_string(scratch_.size()) +
                            " bytes is longer than a table holds");
  }
  Slot& slot = columns_[static_cast<std::size_t>(channel)].slots[input];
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

}  // namespace orvanel
