// The satellite families a run decodes: the XW-2E/F profile (Xw2Profile()) first, then the
// profiles added at start-up (--profile, PROFILE= in conf.ini). Their satellites are numbered in
// that order, so a record's Satellite is its place here and the XW-2E/F satellites keep 0 and 1.
// A frame's source callsign picks the satellite, and with it the profile that decodes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/profile.h"
#include "telemetry/record_store.h"

namespace orvanel {

struct ProfileSatellite {
  std::size_t profile = 0;  // its family's place among ProfileAt()
  const SatelliteInfo* info = nullptr;
};

// Adds a profile to those the run decodes with. Refused, with `problem` saying why, when it
// names a family or a callsign already known, when it would make more satellites than a record
// can number, or once records have been decoded (the set is fixed from then on).
bool AddProfile(Profile profile, ProfileProblem& problem);
// Loads each file and adds it; every file that cannot be loaded or added is named in `problems`
// with its line and reason, and the others are added.
void AddProfileFiles(const std::vector<std::filesystem::path>& files,
                     std::vector<ProfileProblem>& problems);

// The files a PROFILE= value or a --profile names: ';' separates several, blanks around each are
// dropped. A bare name (no folder, no extension) is a profile installed with the program: "cas4"
// is cas4.toml in the first of `installedFolders` that holds it.
std::vector<std::filesystem::path> ProfileFilesOf(
    std::string_view list, const std::vector<std::filesystem::path>& installedFolders);

// Fixes the set: later AddProfile calls are refused. Reading satellites or profiles fixes it too.
void FreezeProfiles();

std::size_t ProfileCount();
// 0 is the XW-2E/F profile.
const Profile& ProfileAt(std::size_t index);
// The profile whose family is `family` (letters compared without case), if one is loaded.
std::optional<std::size_t> ProfileOfFamily(std::string_view family);

std::size_t SatelliteCount();
const ProfileSatellite& SatelliteAt(Satellite satellite);
const Profile& ProfileOf(Satellite satellite);
std::string_view SatelliteNameOf(Satellite satellite);
// The satellite whose callsigns hold `callsign` exactly, if any.
std::optional<Satellite> SatelliteOfCallsign(std::string_view callsign);
// The satellites of the built-in XW-2E/F profile: 0 and 1.
inline bool IsBuiltInSatellite(Satellite satellite) {
  return static_cast<std::size_t>(satellite) < 2;
}

// The most bytes a record of any loaded profile keeps.
std::size_t LargestRecordWindow();

// The family names of the loaded profiles, as "XW-2, CAS-4", for messages.
std::string FamilyList();

}  // namespace orvanel
