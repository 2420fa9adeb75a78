// orvanel-cli --satnogs-db: frames downloaded from the SatNOGS DB, kept in the user's data folder
// and decoded as one run, oldest first, into the usual outputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "decoder/time_span.h"

namespace orvanel {

class Session;

struct SatnogsCliOptions {
  std::vector<int> noradIds;             // --norad; every known satellite when empty
  std::optional<std::string> since;      // --since DATE
  std::optional<std::string> until;      // --until DATE
  std::optional<std::string> save;       // --save FILE: the run's frames as a frame export
  std::optional<std::string> tokenFile;  // --token-file FILE
  std::string dataFolder;                // where satnogs/ lies
  std::optional<TimeSpan> span;          // --from/--to: the frames --save keeps too
};

// The NORAD numbers of "40909,40910"; nullopt, with why in `error`, for a number of no satellite
// this program decodes.
std::optional<std::vector<int>> ParseNoradList(const std::string& text, std::string& error);

// Downloads, keeps and decodes into `session` (whose run it starts). Returns the exit status
// part: 0 when every window came whole, 1 when something failed (said on standard error), 2 for
// a usage problem (no key, a bad date). The key is never written anywhere but the request.
int DownloadFromSatnogs(Session& session, const SatnogsCliOptions& options,
                        const Settings& settings);

}  // namespace orvanel
