// The XW-2E/F telemetry channels, one row each, as the profile gives them: everything the
// program knows about a channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/profile.h"
#include "telemetry/record_store.h"

namespace orvanel {

struct Channel {
  int number;
  std::string_view name;  // empty for the channels without a quantity
  std::string_view unit;
  const Rule* rule;
  DisplayClass display;
  // Emptied when a log's decoding starts. These are the housekeeping values of the first two
  // columns and the mode texts: while a log is read none of them may pass for a value of that
  // log, and a mode box, which keeps its text for an unknown mode, starts empty rather than
  // showing an earlier log's mode.
  bool blankedAtLogStart;
  // The channel as the profile has it: its state texts, satellite names and limits.
  const ProfileChannel* profile;

  // The satellite number, whose value names the satellite on screen.
  bool NamesSatellite() const { return !profile->satelliteNames.empty(); }
  // Caption of the channel's selector, column header and report line.
  std::string_view Caption() const;
};

// The XW-2E/F channels, from the profile in use (Xw2Profile()).
const std::array<Channel, kChannelCount>& ChannelTable();
inline const Channel& ChannelAt(int number) {
  return ChannelTable()[static_cast<std::size_t>(number)];
}

// The channels of any profile, as views of it, for the views and files that take its records.
std::vector<Channel> ChannelsOfProfile(const Profile& profile);

// The captions the window's grid carries after start-up: the channel's name, or kUnnamedCaption
// for a channel without one; and its unit (empty for most).
std::array<std::string, kChannelCount> SelectorCaptions();
std::array<std::string, kChannelCount> UnitCaptions();

// Frame positions 1..kTelemetryLastPosition (record_store.h) must be present for the rules to
// read real bytes; they read none before kTelemetryFirstPosition.

// Computes every channel that has a rule from the frame's bytes (frame[0] is position 1) into
// record.values. Channels without a rule are left untouched.
void DecodeChannels(const std::array<std::uint8_t, 512>& frame, TelemetryRecord& record);
// The same from the bytes of positions 20..88 alone (telemetry[0] is position 20).
void DecodeChannels(const std::uint8_t* telemetry, std::array<double, kChannelCount>& values);
void DecodeChannels(const std::uint8_t* telemetry, std::vector<double>& values);
// One channel's value from those bytes.
double ChannelValue(int channel, const std::uint8_t* telemetry);

// Whether two channels give the same value and text for the same input (ChannelInput): the same
// rule but for the positions it reads, and the same display.
bool ChannelsAlike(const Channel& a, const Channel& b);

// A channel's value depends on one or two bytes of the record at most (none for a constant), so a
// run of a million records holds a few hundred distinct values per channel, which can be looked up
// by those bytes instead of computed again.
struct ChannelInput {
  int offset = 0;  // of the first byte, from position 20
  int bytes = 0;   // 0, 1 or 2
  // The bits of Read's number the value depends on: a value's text or value looked up by
  // Read() & bits needs a table of only as many entries as these bits can number.
  unsigned bits = 0;
  // The bytes read as one number, the first the high byte: below 2^(8 * bytes).
  unsigned Read(const std::uint8_t* telemetry) const {
    const auto* at = telemetry + offset;
    return bytes == 0 ? 0u : bytes == 1 ? at[0] : (unsigned{at[0]} << 8) | at[1];
  }
};
ChannelInput InputOf(int channel);
// The channel's value for bytes that read as `input`.
double ChannelValueOfInput(int channel, unsigned input);

}  // namespace orvanel
