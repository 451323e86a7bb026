// Lexical path cleaning, by the rules of either platform, so both sets of rules can be
// tested anywhere. Nothing here looks at the disk.
#pragma once

#include <string>
#include <string_view>

namespace orva::config {

// The shortest path naming the same place, on the text alone: separators not doubled and
// not trailing, "." elements gone, ".." elements resolved against the element before them
// (and dropped at the root), "." for an empty result. With Windows rules both '\' and '/'
// separate and '\' is written, and a volume in front ("C:", "\\server\share") is kept
// as it is.
std::string cleanPath(std::string_view path, bool windowsRules);

// dir and the names joined with the platform's separator, then cleaned; an empty dir is
// the current directory.
std::string joinPath(std::string_view dir, std::string_view a, std::string_view b, bool windowsRules);

}  // namespace orva::config
