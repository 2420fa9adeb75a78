// Writing an output file as a whole, with the reason when it fails.
#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// Creates or replaces the file at `path` with `bytes`. Returns an empty text on success, otherwise
// why the file could not be written (as the system puts it, e.g. "Permission denied").
std::string WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace orvanel
