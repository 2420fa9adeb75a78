/*
 * Keeps one process-wide set of telemetry profiles, with the built-in Xw2Profile always at index 0
 * and added profiles after it in the order they were accepted. AddProfile refuses a profile once
 * the set is frozen, when its family matches a loaded one ignoring ASCII case, when one of its
 * callsigns is already claimed, when it names no satellite, or when the satellite total would pass
 * 255. The first satellite lookup freezes the set and numbers every satellite across the profiles
 * in profile order, so all additions must come before it. ProfileFilesOf turns a semicolon list
 * into paths, and AddProfileFiles loads and adds them.
 */
#include "telemetry/profile_set.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/files.h"

namespace orvanel {
namespace {

struct ProfileSet {
  // The added profiles; each keeps its address, since channel tables hold views of it.
  std::vector<std::unique_ptr<Profile>> added;
  // Every profile's satellites flattened in profile order; a Satellite value is an index into this
  // list.
  std::vector<ProfileSatellite> satellites;
  // Set by Satellites; once true, AddProfile refuses everything.
  bool frozen = false;
  bool built = false;
};

// A function-local static, built on first use and shared by every function here.
ProfileSet& Set() {
  static ProfileSet set;
  return set;
}

// Lengths must match, and only A–Z fold to lower case, so "Xw" equals "xW" but other bytes must
// match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Satellites are numbered once the set is fixed, the XW-2E/F profile's first.
const std::vector<ProfileSatellite>& Satellites() {
  ProfileSet& set = Set();
  // Set on every call, so any satellite lookup, not only FreezeProfiles, closes the set and keeps
  // the numbering and the info pointers fixed.
  set.frozen = true;
  if (!set.built) {
    set.built = true;
    for (std::size_t p = 0; p < ProfileCount(); ++p) {
      for (const SatelliteInfo& info : ProfileAt(p).satellites)
        set.satellites.push_back({p, &info});
    }
  }
  return set.satellites;
}

}  // namespace

bool AddProfile(Profile profile, ProfileProblem& problem) {
  ProfileSet& set = Set();
  // The problem starts with the profile's file and an empty reason.
  problem = {profile.file, 0, {}};
  if (set.frozen) {
    problem.reason = "profiles can only be added before the first record is decoded";
    return false;
  }
  // Sums the loaded profiles' satellites while the same loop checks them for conflicts.
  std::size_t satellites = 0;
  for (std::size_t p = 0; p < ProfileCount(); ++p) {
    const Profile& known = ProfileAt(p);
    satellites += known.satellites.size();
    if (SameLetters(known.family, profile.family)) {
      problem.reason = "family '" + profile.family + "' is already loaded from " + known.file;
      return false;
    }
    for (const SatelliteInfo& satellite : profile.satellites) {
      for (const std::string& callsign : satellite.callsigns) {
        for (const SatelliteInfo& other : known.satellites) {
          if (std::find(other.callsigns.begin(), other.callsigns.end(), callsign) !=
              other.callsigns.end()) {
            problem.reason = "callsign '" + callsign + "' already belongs to " + other.name +
                             " of " + known.file;
            return false;
          }
        }
      }
    }
  }
  // With 250 satellites loaded, a profile with 6 gives 256 and is refused.
  if (satellites + profile.satellites.size() > std::numeric_limits<std::uint8_t>::max()) {
    problem.reason = "too many satellites in the loaded profiles";
    return false;
  }
  // Checked after the conflict checks, so a duplicate family is reported before an empty satellite
  // list.
  if (profile.satellites.empty()) {
    problem.reason = "the profile names no satellite, so no frame would be decoded with it";
    return false;
  }
  set.added.push_back(std::make_unique<Profile>(std::move(profile)));
  return true;
}

void AddProfileFiles(const std::vector<std::filesystem::path>& files,
                     std::vector<ProfileProblem>& problems) {
  for (const std::filesystem::path& file : files) {
    ProfileLoad load = LoadProfileFile(file);
    // Files are added in list order, so when two files conflict the earlier one stays and the
    // later one is reported.
    if (!load.profile) {
      problems.push_back(std::move(load.problem));
      continue;
    }
    ProfileProblem problem;
    if (!AddProfile(std::move(*load.profile), problem)) problems.push_back(std::move(problem));
  }
}

std::vector<std::filesystem::path> ProfileFilesOf(
    std::string_view list, const std::vector<std::filesystem::path>& installedFolders) {
  std::vector<std::filesystem::path> files;
  while (!list.empty()) {
    // find gives npos when there is no ';', and the clamp turns that into the rest of the list.
    const std::size_t end = std::min(list.find(';'), list.size());
    std::string_view item = list.substr(0, end);
    // Skips the separator too; for "a; ;b" the items are "a", an empty one that is skipped, and
    // "b".
    list.remove_prefix(std::min(end + 1, list.size()));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (item.empty()) continue;
    std::filesystem::path file = platform::FsPath(std::string(item));
    // A bare name becomes name.toml in the first installed folder holding such a regular file; if
    // none has it, the bare name is kept as a path.
    if (item.find_first_of("/\\.") == std::string_view::npos) {
      for (const std::filesystem::path& folder : installedFolders) {
        std::error_code error;
        const std::filesystem::path installed =
            folder / platform::FsPath(std::string(item) + ".toml");
        if (std::filesystem::is_regular_file(installed, error)) {
          file = installed;
          break;
        }
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

void FreezeProfiles() {
  Satellites();
}

std::size_t ProfileCount() {
  return 1 + Set().added.size();
}

const Profile& ProfileAt(std::size_t index) {
  // Index i above 0 is the (i-1)th added profile.
  return index == 0 ? Xw2Profile() : *Set().added[index - 1];
}

std::optional<std::size_t> ProfileOfFamily(std::string_view family) {
  for (std::size_t p = 0; p < ProfileCount(); ++p) {
    // The first family matching ignoring ASCII case wins.
    if (SameLetters(ProfileAt(p).family, family)) return p;
  }
  return std::nullopt;
}

std::size_t SatelliteCount() {
  return Satellites().size();
}

const ProfileSatellite& SatelliteAt(Satellite satellite) {
  const std::vector<ProfileSatellite>& satellites = Satellites();
  const auto index = static_cast<std::size_t>(satellite);
  // A number no profile gave (a record that no run reached reads as zeros) is the first.
  return satellites[index < satellites.size() ? index : 0];
}

const Profile& ProfileOf(Satellite satellite) {
  return ProfileAt(SatelliteAt(satellite).profile);
}

std::string_view SatelliteNameOf(Satellite satellite) {
  return SatelliteAt(satellite).info->name;
}

std::optional<Satellite> SatelliteOfCallsign(std::string_view callsign) {
  const std::vector<ProfileSatellite>& satellites = Satellites();
  // Callsigns match exactly, case included, and the first satellite holding one is returned.
  for (std::size_t s = 0; s < satellites.size(); ++s) {
    const std::vector<std::string>& callsigns = satellites[s].info->callsigns;
    if (std::find(callsigns.begin(), callsigns.end(), callsign) != callsigns.end())
      return static_cast<Satellite>(s);
  }
  return std::nullopt;
}

std::size_t LargestRecordWindow() {
  std::size_t largest = 0;
  for (std::size_t p = 0; p < ProfileCount(); ++p)
    largest = std::max(largest, static_cast<std::size_t>(ProfileAt(p).ByteCount()));
  return largest;
}

std::string FamilyList() {
  std::string list;
  for (std::size_t p = 0; p < ProfileCount(); ++p) {
    // Families are joined in index order, built-in first, as in "A, B".
    if (p > 0) list += ", ";
    list += ProfileAt(p).family;
  }
  return list;
}

}  // namespace orvanel
