// Names of the files the program writes beside the log and in the snapshot folder.
#pragma once

#include <string>
#include <vector>

namespace orvanel {

// The report beside the log: the log's path up to the first "." of its file name, then ".tlm"
// (/logs/pass1.2015.kss gives /logs/pass1.tlm). Dots in folder names do not count, so the report
// stays in the log's folder (on Windows "\" ends a folder's name as well as "/"); a file name
// without a dot gets ".tlm" appended.
std::string ReportPath(const std::string& logPath);

// The snapshot: `imagePath` (used as given, it is a prefix), "orvanel_", the log's file name up
// to its last ".", and ".bmp"; "orvanel_.bmp" before any log was decoded. A bitmap is always
// named ".bmp", whatever the log's extension.
std::string SnapshotPath(const std::string& imagePath, const std::string& logPath);

// The outside converter that turns a snapshot bitmap into a PNG, and its command line: the
// program first, then its arguments (started without a shell). The bitmap's name never looks like
// an option: a relative one that starts with "-" is given as "./-...".
std::vector<std::string> SnapshotConverterCommand(const std::string& bitmapPath);

// The PNG made from a snapshot when the converter cannot be started: the same name with ".png"
// for the extension of its file name (appended when the file name has none).
std::string PngPath(const std::string& bitmapPath);

// `path` made absolute against the current folder, for messages that name a file written; the
// path as given when that fails.
std::string AbsolutePath(const std::string& path);

}  // namespace orvanel
