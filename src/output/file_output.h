// Writing an output file safely, with the reason when it fails.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace orvanel {

// Creates or replaces the file at `path` with `bytes`. Returns an empty text on success, otherwise
// why the file could not be written (as the system puts it, e.g. "Permission denied").
//
// The old file is replaced only by a whole new one: the bytes go to a short temporary beside the
// file (beside the file a symbolic link ends at; the link stays), which is put on the disk and
// then renamed over it, so that a power cut leaves the old file or the new one, never an empty
// one. The old file's permissions are kept, and a file the user may not write is refused.
// Temporaries are removed when SIGINT or SIGTERM ends the program while writing; one left by a
// killed program is removed by the next write of the same file. Devices and pipes are written in
// place.
std::string WriteFileBytes(const std::string& path, std::string_view bytes);

// The same for a file that holds a secret (a password, a token): the new file is readable and
// writable by its owner only, whatever the old one's permissions were. It is never written in
// place, where others could read it meanwhile.
std::string WritePrivateFileBytes(const std::string& path, std::string_view bytes);

// Writes `first` and then the pieces `append(out, n)` adds for n = 1..count into the file at
// `path`, a block at a time, so that a large text is never whole in memory. Safe as
// WriteFileBytes; empty text on success, else why the file could not be written.
std::string WriteFileInBlocks(const std::string& path, std::string first, int count,
                              const std::function<void(std::string& out, int n)>& append);

// The same, for a file written piece by piece: the new file replaces the old one only when
// Finish succeeds, so a failed or abandoned write leaves the previous file as it was.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An unfinished file is removed.
  ~OutputFile();

  // Empty text on success, else why the file cannot be written. `ownerOnly`: as
  // WritePrivateFileBytes.
  std::string Open(const std::string& path, bool ownerOnly = false);
  // Writes on after Open; the first failure is kept for Finish.
  void Write(std::string_view bytes);
  // Closes the file and puts it in place; empty text on success, else why it failed.
  std::string Finish();

 private:
  std::string OpenInPlace();

  std::string target_;            // the file that is replaced
  std::string temporary_;         // written first, then renamed over target_
  int fd_ = -1;                   // the temporary while it is written
  int slot_ = -1;                 // its place among the temporaries removed on a signal
  std::FILE* inPlace_ = nullptr;  // a device, a pipe, or a file without a temporary
  std::string pending_;
  std::string error_;
};

// Opens a file that grows while a reader may follow it (the CSV of a live reception), for
// writing at its end. A new file is created; an existing regular file, also at the end of a
// symbolic link, is never written over: it is refused with "File exists", or, with `replace`,
// a new empty file takes its name at once (beside the file a link ends at; the link stays, and
// the old file's other names keep its bytes). Devices and pipes are written as they are.
// nullptr with `error` set on failure.
std::FILE* OpenGrowingFile(const std::string& path, bool replace, std::string& error);

}  // namespace orvanel
