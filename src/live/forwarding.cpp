/*
 * Turns received KISS data frames from known satellites into URL-encoded form bodies and queues
 * them as numbered files until a server takes them. ForwardFrameFinder picks the frames out of the
 * bytes. ForwardQueue stores each body under a rising number, in a locked folder of its own per
 * server. Forwarder drives the whole process: Received adds bodies, NextToSend hands out the
 * oldest one at a time, and Sent removes, sets aside or requeues that body according to the
 * server's answer. After a failed post, the next one waits, and each further failure doubles the
 * wait up to five minutes.
 */
#include "live/forwarding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decoder/kiss.h"
#include "decoder/log_decoder.h"
#include "live/utc_time.h"
#include "platform/files.h"
#include "platform/version.h"
#include "telemetry/profile_set.h"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

// Writes the shortest text that reads back as the same double, without its sign, then the
// hemisphere letter. -12.5 with 'E' and 'W' gives "12.5W". If to_chars fails, only the letter is
// left.
std::string DegreesText(double value, char positive, char negative) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(value));
  std::string out(text, ec == std::errc() ? end : text);
  out += value < 0 ? negative : positive;
  return out;
}

// The characters a URL scheme may hold after its first letter.
bool IsSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where the authority (user info, host, port) of `url` begins: after "scheme://", or at the start
// when there is no scheme.
std::size_t AuthorityStart(std::string_view url) {
  const std::size_t separator = url.find("://");
  // A "://" at the very start has no scheme before it.
  if (separator == std::string_view::npos || separator == 0) return 0;
  const std::string_view scheme = url.substr(0, separator);
  const bool isScheme = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                        std::all_of(scheme.begin(), scheme.end(), IsSchemeCharacter);
  return isScheme ? separator + 3 : 0;
}

// The 64-bit FNV-1a hash, with its standard offset basis and prime. It keeps the folder name of
// each exact URL apart.
std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// "12.form" is body 12 before any post; "12-3.form" after three posts without an answer.
struct QueueName {
  std::uint64_t number = 0;
  int tries = 0;
};
// The number must come first and fill the name up to the ending, or up to a single '-' followed by
// a non-negative count of tries. "12.form" and "12-3.form" parse, but "12-.form", "12-x.form" and
// "12--3.form" do not.
std::optional<QueueName> ParseQueueName(std::string_view name, std::string_view kEnd = ".form") {
  if (!name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  QueueName parsed;
  const char* end = name.data() + name.size();
  const auto [at, ec] = std::from_chars(name.data(), end, parsed.number);
  if (ec != std::errc()) return std::nullopt;
  if (at != end) {
    if (*at != '-') return std::nullopt;
    const char* triesStart = at + 1;
    const auto [triesEnd, triesEc] = std::from_chars(triesStart, end, parsed.tries);
    if (triesEc != std::errc() || triesEnd != end || triesStart == end || parsed.tries < 0)
      return std::nullopt;
  }
  return parsed;
}

// Reads errno, so callers set it to 0 before the call that may fail. A failure that sets no errno
// reads as "unknown error".
std::string SystemError() {
  return errno != 0 ? std::strerror(errno) : "unknown error";
}

// Writes `body` to `path` through a temporary beside it, renamed into place once it is whole: a
// full disk leaves no file rather than an empty or cut-off one. Empty on success, else why not.
std::string WriteWhole(const std::string& path, std::string_view body) {
  const std::string temporary = path + ".part";
  errno = 0;
  int fd = platform::CreateNewFile(temporary, false);
  // If a ".part" file already exists, it is handed to RemoveIfAbandoned and the create is tried
  // once more.
  if (fd < 0 && errno == EEXIST) {
    platform::RemoveIfAbandoned(temporary);  // left by a program that was killed
    errno = 0;
    fd = platform::CreateNewFile(temporary, false);
  }
  if (fd < 0) return SystemError();
  platform::HoldWhileWriting(fd);
  std::string error = platform::WriteAll(fd, body);
  const std::string closed = platform::CloseFile(fd);
  if (error.empty()) error = closed;
  // Each step runs only while no error has come before it, and the first error is the one
  // reported. The rename is what makes the file appear, so a failed write or close never reaches
  // `path`.
  if (error.empty()) error = platform::RenameReplacing(temporary, path);
  // On any failure the temporary file is removed; an error from that removal is ignored.
  if (!error.empty()) {
    std::error_code ec;
    fs::remove(platform::FsPath(temporary), ec);
  }
  return error;
}

// The whole file; nullopt when it cannot be opened (`missing` when it is not there at all).
std::optional<std::string> ReadWhole(const std::string& path, bool& missing) {
  // `missing` is set only when the open fails. An empty file opens and gives an empty text.
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  if (!in) {
    std::error_code ec;
    missing = !fs::exists(platform::FsPath(path), ec);
    return std::nullopt;
  }
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

}  // namespace

// Keeps only letters, digits and "-._~". Every other byte, including each byte of a UTF-8
// character, becomes '%' and two uppercase hex digits, so a space becomes "%20", never '+'.
std::string UrlEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The whole text must be one finite number between -limit and limit. "47.5N" fails at the letter,
// and "+47.5" fails because from_chars takes no leading '+'.
std::optional<double> ParseDegrees(std::string_view text, double limit) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < -limit || value > limit) {
    return std::nullopt;
  }
  return value;
}

std::string UrlForDisplay(std::string_view url) {
  const std::size_t start = AuthorityStart(url);
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, authorityEnd - start).rfind('@');
  const std::size_t host = at == std::string_view::npos ? start : start + at + 1;
  const std::size_t pathEnd = std::min(url.find_first_of("?#", authorityEnd), url.size());
  return std::string(url.substr(0, start)) + std::string(url.substr(host, pathEnd - host));
}

// Rewrites every URL inside free text, such as an error message, through UrlForDisplay. Text
// outside URLs is copied unchanged.
std::string WithoutCredentials(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t separator = text.find("://"); separator != std::string_view::npos;
       separator = text.find("://", separator + 3)) {
    // A "://" that lies inside the URL just rewritten was already handled along with it.
    if (separator < done) continue;
    std::size_t begin = separator;
    // Walks back over scheme characters to where the URL begins, never going past the end of the
    // previous URL.
    while (begin > done && IsSchemeCharacter(text[begin - 1]))
      --begin;
    // A URL runs to the next blank, quote or angle bracket, or to the end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\"'<>", separator), text.size());
    out += text.substr(done, begin - done);
    out += UrlForDisplay(text.substr(begin, end - begin));
    done = end;
  }
  out += text.substr(done);
  return out;
}

std::string ForwardQueueBase() {
  return platform::UserDataFolder() + "/forward-queue";
}

std::string ForwardQueueFolder(const std::string& base, std::string_view url) {
  const std::string shown = UrlForDisplay(url);
  const std::size_t start = AuthorityStart(shown);
  const std::string_view authority =
      std::string_view(shown).substr(start, shown.find_first_of("/?#", start) - start);
  std::string name;
  for (const char c : authority.substr(0, 60)) {
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  }
  // A URL with no authority still gets a readable name.
  if (name.empty()) name = "server";
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = Fnv1a64(url);
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4)
    name += kHex[(hash >> shift) & 0xF];
  return platform::PathText(platform::FsPath(base) / platform::FsPath(name));
}

std::span<const KnownSatellite> KnownSatellites() {
  // Those of the loaded profiles that have a NORAD number, each with its first callsign.
  static const std::vector<KnownSatellite> satellites = [] {
    std::vector<KnownSatellite> known;
    for (std::size_t s = 0; s < SatelliteCount(); ++s) {
      const SatelliteInfo& info = *SatelliteAt(static_cast<Satellite>(s)).info;
      if (info.noradId > 0 && !info.callsigns.empty())
        known.push_back({info.name, info.callsigns.front(), info.noradId});
    }
    return known;
  }();
  return satellites;
}

const KnownSatellite* SatelliteOfNoradId(int noradId) {
  // Returns the first satellite with that number, or null when none has it.
  for (const KnownSatellite& satellite : KnownSatellites())
    if (satellite.noradId == noradId) return &satellite;
  return nullptr;
}

// Returns nullopt when the callsign belongs to no loaded satellite or when that satellite's number
// is not positive.
std::optional<int> NoradIdOf(std::string_view sourceCallsign) {
  const std::optional<Satellite> satellite = SatelliteOfCallsign(sourceCallsign);
  if (!satellite) return std::nullopt;
  const int norad = NoradIdOf(*satellite);
  return norad > 0 ? std::optional<int>(norad) : std::nullopt;
}

int NoradIdOf(Satellite satellite) {
  return SatelliteAt(satellite).info->noradId;
}

std::string ForwardFormBody(const ForwardSettings& settings, int noradId, std::uint64_t receivedMs,
                            std::span<const std::uint8_t> ax25) {
  // The frame is written as two uppercase hex digits per byte: bytes 0x8A 0x0F give "8A0F".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(ax25.size() * 2);
  for (std::uint8_t byte : ax25) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  // A missing longitude or latitude is sent as 0, so a station without a position reports "0E" and
  // "0N".
  return "noradID=" + std::to_string(noradId) + "&source=" + UrlEncoded(settings.callsign) +
         "&timestamp=" + UrlEncoded(IsoUtcText(receivedMs)) + "&frame=" + hex +
         "&locator=longLat&longitude=" + DegreesText(settings.longitude.value_or(0), 'E', 'W') +
         "&latitude=" + DegreesText(settings.latitude.value_or(0), 'N', 'S') +
         "&version=" + UrlEncoded("Orvanel " + std::string(kVersion));
}

bool IsForwardForm(std::string_view body) {
  // Allows only characters a URL-encoded body can hold. The body must also begin with "noradID="
  // and carry a "&frame=" field, as ForwardFormBody writes them; an empty body fails on the start.
  const bool urlEncoded = std::all_of(body.begin(), body.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%&=._~+-", c) != nullptr;
  });
  return urlEncoded && body.starts_with("noradID=") && body.find("&frame=") != std::string::npos;
}

std::vector<std::string> ForwardFrameFinder::Take(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t receivedMs) {
  // OnFrame, called back by Feed, fills found_ and stamps each body with receivedMs_. Clearing
  // first turns the moved-from vector into a fresh list for the next call.
  found_.clear();
  receivedMs_ = receivedMs;
  reader_.Feed(bytes, *this);
  return std::move(found_);
}

void ForwardFrameFinder::OnFrame(const Frame& frame, bool atEndOfFile) {
  // Whole data frames only; the AX.25 frame is what lies between the command byte and the FEND.
  if (atEndOfFile || frame.length < 17 || frame.At(1) == kTimestampCommand ||
      (frame.At(1) & 0x0F) != 0 || frame.length > kFrameBufferSize) {
    return;
  }
  const auto norad = NoradIdOf(SourceCallsign(frame));
  // A frame whose source callsign belongs to no satellite with a NORAD number is not forwarded.
  if (!norad) return;
  found_.push_back(
      ForwardFormBody(settings_, *norad, receivedMs_,
                      std::span(frame.bytes + 1, static_cast<std::size_t>(frame.length - 2))));
}

ForwardQueue::ForwardQueue(std::string folder, std::size_t most, QueuedBodyKind kind)
    : folder_(std::move(folder)), most_(std::max<std::size_t>(most, 1)), kind_(kind) {
  std::error_code ec;
  fs::create_directories(platform::FsPath(folder_), ec);
  // A folder that cannot be made is only reported; the lock and the scan below still run.
  if (ec) error_ = folder_ + " cannot be made: " + ec.message();
  std::string lockError;
  std::string lockPath = folder_;
  // The lock is a file beside the folder: the folder's path without trailing separators, plus
  // ".lock". A lone separator is kept.
  while (lockPath.size() > 1 &&
         platform::kFolderSeparators.find(lockPath.back()) != std::string::npos)
    lockPath.pop_back();
  lockPath += ".lock";
  switch (lock_.Take(lockPath, lockError)) {
    case platform::FileLock::Outcome::Taken:
      break;
    case platform::FileLock::Outcome::HeldElsewhere:
      // Returning here skips the scan. The queue stays empty and Add ignores every body, so this
      // run never touches the other run's files.
      inUseElsewhere_ = true;
      error_ = "not " + std::string(kind_.work) + ": another run is " + std::string(kind_.work) +
               " to this server (its queue " + folder_ + " is in use)";
      return;
    case platform::FileLock::Outcome::Failed:
      // Forwarding still works; only two runs at once could post a frame twice.
      if (error_.empty()) error_ = lockPath + " cannot be locked: " + lockError;
      break;
  }
  // Numbers go on from the highest ever used here, set aside ones included, so that no name is
  // used twice.
  std::uint64_t highest = 0;
  // A ".part" file in the queue folder is handed to RemoveIfAbandoned and never queued, and names
  // that are not queue names are ignored. The set-aside folders only raise `highest`.
  const auto scan = [&](const fs::path& where, bool queued) {
    std::error_code listError;
    for (fs::directory_iterator it(where, listError), end; !listError && it != end;
         it.increment(listError)) {
      const std::string name = platform::PathText(it->path().filename());
      if (queued && name.ends_with(".part")) {
        platform::RemoveIfAbandoned(platform::PathText(it->path()));
        continue;
      }
      const std::optional<QueueName> parsed = ParseQueueName(name, kind_.fileEnding);
      if (!parsed) continue;
      highest = std::max(highest, parsed->number);
      if (queued) entries_.push_back(Entry{parsed->number, parsed->tries, std::nullopt});
    }
  };
  scan(platform::FsPath(folder_), true);
  scan(platform::FsPath(folder_) / platform::FsPath(std::string(kRejectedFolder)), false);
  scan(platform::FsPath(folder_) / platform::FsPath(std::string(kUnansweredFolder)), false);
  // Once sorted by number, the front entry is the oldest frame. Later numbers come only from
  // next_, which is above all of these, so pushing at the back keeps the order that Find's binary
  // search needs.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  next_ = highest + 1;
}

// Tries of 0 give "12.form" and more give "12-3.form", with the kind's own file ending.
std::string ForwardQueue::PathOf(std::uint64_t number, int tries) const {
  return folder_ + "/" + std::to_string(number) +
         (tries > 0 ? "-" + std::to_string(tries) : std::string()) + std::string(kind_.fileEnding);
}

// Binary search over entries_, which stays sorted by number; returns end() when the number is not
// queued.
std::deque<ForwardQueue::Entry>::iterator ForwardQueue::Find(std::uint64_t number) {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), number,
                                   [](const Entry& e, std::uint64_t n) { return e.number < n; });
  return at != entries_.end() && at->number == number ? at : entries_.end();
}

void ForwardQueue::Keep(std::uint64_t number, int tries, const std::string& body) {
  const std::string path = PathOf(number, tries);
  // When the file cannot be written, the body is kept in the entry. It can still be sent during
  // this run, but nothing of it remains on disk.
  if (const std::string why = WriteWhole(path, body); why.empty()) {
    entries_.push_back(Entry{number, tries, std::nullopt});
    // A successful write clears an earlier error, so the status stops showing it.
    error_.clear();
  } else {
    entries_.push_back(Entry{number, tries, body});
    error_ = path + " cannot be written (" + why + "); the frame waits in memory only";
  }
  // A full queue loses its oldest frames: the newest are the ones a database lacks most.
  while (entries_.size() > most_) {
    const Entry& oldest = entries_.front();
    if (!oldest.body) {
      std::error_code ec;
      fs::remove(platform::FsPath(PathOf(oldest.number, oldest.tries)), ec);
    }
    entries_.pop_front();
    ++dropped_;
  }
}

void ForwardQueue::Add(const std::string& body) {
  // While another run holds the queue, nothing is stored, not even in memory.
  if (inUseElsewhere_) return;
  Keep(next_++, 0, body);
}

// Returns a copy of the oldest body and leaves its entry queued. Remove, MoveToBack or SetAside
// later act on that entry by its number.
std::optional<ForwardQueue::Item> ForwardQueue::Oldest() {
  while (!entries_.empty()) {
    const Entry& entry = entries_.front();
    if (entry.body) return Item{entry.number, entry.tries, *entry.body};
    const std::string path = PathOf(entry.number, entry.tries);
    bool missing = false;
    std::optional<std::string> body = ReadWhole(path, missing);
    // A file is sent only if the queue's kind accepts its content as a body.
    if (body && kind_.IsBody(*body)) return Item{entry.number, entry.tries, std::move(*body)};
    if (body) {
      // Left by a version that wrote in place when the disk was full: nothing to send.
      std::error_code ec;
      fs::remove(platform::FsPath(path), ec);
      error_ = path + (body->empty() ? " was empty" : " was no form") + " and has been removed";
    } else if (!missing) {
      error_ = path + " cannot be read; it is left for a later run";
    }
    // A file removed from outside has nothing to send.
    entries_.pop_front();
  }
  return std::nullopt;
}

void ForwardQueue::Remove(const Item& item) {
  // The entry may have been dropped by Keep while its post was out, so a missing number is not an
  // error.
  const auto entry = Find(item.number);
  if (entry == entries_.end()) return;  // dropped meanwhile
  if (!entry->body) {
    std::error_code ec;
    fs::remove(platform::FsPath(PathOf(entry->number, entry->tries)), ec);
  }
  entries_.erase(entry);
}

// Gives the entry the next number, which puts it behind every other frame, and records its tries
// in the name. With next_ at 40, entry 12 moved with tries 1 becomes "40-1.form".
void ForwardQueue::MoveToBack(const Item& item, int tries) {
  const auto entry = Find(item.number);
  if (entry == entries_.end()) return;
  const bool inMemory = entry->body.has_value();
  const std::string from = PathOf(entry->number, entry->tries);
  entries_.erase(entry);
  const std::uint64_t number = next_++;
  // Renaming keeps the file on disk. When the body is only in memory, or the rename fails, Keep
  // writes it anew and the old file is then removed.
  if (!inMemory && platform::RenameReplacing(from, PathOf(number, tries)).empty()) {
    entries_.push_back(Entry{number, tries, std::nullopt});
    return;
  }
  Keep(number, tries, item.body);
  if (!inMemory) {
    std::error_code ec;
    fs::remove(platform::FsPath(from), ec);
  }
}

// The file keeps its name in the subfolder, so the constructor's scan still counts its number when
// choosing the next one. The entry leaves the queue even when moving the file fails; only the
// error is kept.
void ForwardQueue::SetAside(const Item& item, std::string_view name) {
  const auto entry = Find(item.number);
  if (entry == entries_.end()) return;
  const bool inMemory = entry->body.has_value();
  const std::string from = PathOf(entry->number, entry->tries);
  entries_.erase(entry);
  const fs::path aside = platform::FsPath(folder_) / platform::FsPath(std::string(name));
  std::error_code ec;
  fs::create_directories(aside, ec);
  const std::string to = platform::PathText(aside / platform::FsPath(from).filename());
  const std::string why =
      inMemory ? WriteWhole(to, item.body) : platform::RenameReplacing(from, to);
  if (!why.empty()) error_ = to + " cannot be written (" + why + ")";
}

}  // namespace orvanel

namespace orvanel {

namespace {
// The longest wait between failed posts: each failure doubles the wait, and the doubling stops
// here.
constexpr std::uint64_t kLongestForwardWaitMs = 5 * 60 * 1000;
}  // namespace

Forwarder::Forwarder(ForwardSettings settings, const std::string& queueBase)
    : settings_(settings),
      finder_(settings),
      queue_(ForwardQueueFolder(queueBase, settings.url), settings.queueMost) {
  // Before each server had a folder of its own, all frames waited in the base folder.
  std::error_code ec;
  // Files directly in queueBase whose names parse as queue names are only counted for the status
  // text; this Forwarder never sends them.
  std::size_t earlier = 0;
  for (fs::directory_iterator it(platform::FsPath(queueBase), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && ParseQueueName(platform::PathText(it->path().filename())))
      ++earlier;
  }
  if (earlier > 0) {
    leftByEarlierVersion_ = std::to_string(earlier) + (earlier == 1 ? " frame" : " frames") +
                            " queued by an earlier version for an unknown server " +
                            (earlier == 1 ? "is" : "are") + " left in " + queueBase;
  }
}

void Forwarder::Received(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
  // While another run holds the queue, frames are not even parsed.
  if (queue_.InUseElsewhere()) return;
  for (const std::string& body : finder_.Take(bytes, nowMs))
    queue_.Add(body);
}

std::optional<std::string> Forwarder::NextToSend(std::uint64_t nowMs) {
  // At most one post is out at a time, and a body is handed out only after the wait set by Failed
  // has passed.
  if (inFlight_ || nowMs < notBeforeMs_ || queue_.InUseElsewhere()) return std::nullopt;
  // The item stays in inFlight_ until Sent reports the answer, so Sent knows which entry to act
  // on.
  inFlight_ = queue_.Oldest();
  if (!inFlight_) return std::nullopt;
  return inFlight_->body;
}

void Forwarder::Sent(const PostResult& result, std::uint64_t nowMs) {
  if (!inFlight_) return;
  // The item is taken out first, so NextToSend can hand out another one whatever the outcome.
  const ForwardQueue::Item item = std::move(*inFlight_);
  inFlight_.reset();
  const std::string answered = "the server answered " + std::to_string(result.status);
  if (result.Accepted()) {
    queue_.Remove(item);
    ++accepted_;
    // An accepted post resets the wait to one second and allows the next post at once.
    waitMs_ = 1000;
    notBeforeMs_ = 0;
    lastError_.clear();
    leftByEarlierVersion_.clear();  // said long enough
    return;
  }
  if (result.RejectedForGood()) {
    // The server is there and answers: the next frame follows at once.
    queue_.SetAside(item, ForwardQueue::kRejectedFolder);
    ++rejected_;
    waitMs_ = 1000;
    notBeforeMs_ = 0;
    lastError_ = answered + " for a frame, set aside in " + queue_.Folder() + "/" +
                 std::string(ForwardQueue::kRejectedFolder);
    return;
  }
  // A status of 0 means no answer came. The error text may hold the server's URL, so credentials
  // are stripped before it is shown.
  std::string reason = result.status != 0     ? answered
                       : result.error.empty() ? std::string("no answer")
                                              : WithoutCredentials(result.error);
  // Only a post that may have arrived is moved or set aside. Any other failure leaves the entry at
  // the front, so it is tried again first once the wait is over.
  if (result.status == 0 && result.mayHaveArrived) {
    // Perhaps it arrived and only the answer was lost: a few more tries, never before the rest.
    const int tries = item.tries + 1;
    // After kMostUnansweredTries posts without an answer, the frame is set aside rather than
    // retried.
    if (tries >= kMostUnansweredTries) {
      queue_.SetAside(item, ForwardQueue::kUnansweredFolder);
      ++unanswered_;
    } else {
      queue_.MoveToBack(item, tries);
    }
  }
  Failed(std::move(reason), nowMs);
}

void Forwarder::Failed(std::string reason, std::uint64_t nowMs) {
  lastError_ = std::move(reason);
  // Starting from one second, waits run 1, 2, 4, and so on up to 256 seconds, then stay at 300
  // until an accepted or rejected post resets them.
  notBeforeMs_ = nowMs + waitMs_;
  waitMs_ = std::min(waitMs_ * 2, kLongestForwardWaitMs);
}

std::string Forwarder::StatusText() const {
  // When another run holds the queue, only that is reported.
  if (queue_.InUseElsewhere()) return queue_.Error();
  std::string text = "forwarded " + std::to_string(accepted_);
  if (queue_.Size() > 0) text += ", " + std::to_string(queue_.Size()) + " waiting";
  if (rejected_ > 0) text += ", " + std::to_string(rejected_) + " rejected";
  if (unanswered_ > 0) text += ", " + std::to_string(unanswered_) + " unanswered";
  if (queue_.Dropped() > 0) text += ", " + std::to_string(queue_.Dropped()) + " dropped";
  std::string why;
  // Counts come first, then the distinct reasons; a reason already contained in those before it is
  // skipped. A typical text is "forwarded 5, 2 waiting (no answer)".
  for (const std::string* part : {&lastError_, &queue_.Error(), &leftByEarlierVersion_}) {
    if (part->empty() || why.find(*part) != std::string::npos) continue;
    why += (why.empty() ? "" : "; ") + *part;
  }
  if (!why.empty()) text += " (" + why + ")";
  return text;
}

}  // namespace orvanel
