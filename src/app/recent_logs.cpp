#include "app/recent_logs.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/files.h"

namespace orvanel {
namespace {

LogSelection Sorted(LogSelection selection) {
  std::sort(selection.begin(), selection.end());
  return selection;
}

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of(platform::kFolderSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EscapeMnemonic(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

}  // namespace

void RecentLogs::Load(std::vector<LogSelection> entries) {
  entries_.clear();
  for (LogSelection& entry : entries) {
    if (entries_.size() == kMaxEntries) break;
    if (!entry.empty()) entries_.push_back(std::move(entry));
  }
}

void RecentLogs::Add(LogSelection selection) {
  if (selection.empty()) return;
  // The same logs come back in the same order, so a plain comparison settles it mostly; sorting
  // 20,000 names each time would hold up the window.
  std::optional<LogSelection> key;
  std::erase_if(entries_, [&](const LogSelection& entry) {
    if (entry.size() != selection.size()) return false;
    if (entry == selection) return true;
    if (!key) key = Sorted(selection);
    return Sorted(entry) == *key;
  });
  entries_.insert(entries_.begin(), std::move(selection));
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
}

bool RecentLogs::DropGone(const std::function<bool(const std::string&)>& exists) {
  const auto dropped = std::erase_if(entries_, [&exists](const LogSelection& entry) {
    return std::none_of(entry.begin(), entry.end(), exists);
  });
  return dropped > 0;
}

std::string RecentLogs::MenuText(std::size_t index,
                                 const std::function<bool(const std::string&)>& exists) const {
  const LogSelection& entry = entries_.at(index);
  std::string text =
      "&" + std::to_string(index + 1) + " " + EscapeMnemonic(FileName(entry.front()));
  if (entry.size() > 1) text += " and " + std::to_string(entry.size() - 1) + " more";
  const auto missing = std::count_if(entry.begin(), entry.end(),
                                     [&exists](const std::string& path) { return !exists(path); });
  if (missing > 0) text += " (" + std::to_string(missing) + " missing)";
  return text;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(platform::FsPath(path), error);
}

}  // namespace orvanel
