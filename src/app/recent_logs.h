// File > Recent Logs: the last selections of logs, newest first, each restored whole. The window
// keeps them between runs (in its own settings file) and shows them as a menu; the rules live
// here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvanel {

using LogSelection = std::vector<std::string>;

class RecentLogs {
 public:
  static constexpr std::size_t kMaxEntries = 8;

  // Entries as stored, newest first; empty selections are skipped, the list cut to eight.
  void Load(std::vector<LogSelection> entries);
  const std::vector<LogSelection>& Entries() const { return entries_; }

  // A selection was decoded: it goes to the front. The same files chosen again (in any order,
  // as the run sorts them anyway) move up instead of taking a second place.
  void Add(LogSelection selection);

  // Before the menu is shown: entries none of whose files exist any more are dropped, as there
  // is nothing left to restore. Returns whether the list changed.
  bool DropGone(const std::function<bool(const std::string&)>& exists);

  // The menu text of entry `index`: a mnemonic number, the first log's file name, how many
  // more logs the selection holds, and "(N missing)" when some of its files are gone. An "&" in
  // a name is doubled so that it is shown, not taken for a mnemonic.
  std::string MenuText(std::size_t index,
                       const std::function<bool(const std::string&)>& exists) const;

 private:
  std::vector<LogSelection> entries_;
};

// Whether a regular file is at `path`, for the functions above.
bool FileExists(const std::string& path);

}  // namespace orvanel
