// The two forms of the selective-sync exclusions. The store keeps absolute
// folder paths ("/home/a/VexaDrive/docs/", returned in lower case); the
// selective-sync sheet works on paths relative to the root with a leading
// and trailing "/" ("/docs/").
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace vx {

// Stored form -> sheet form: the root (without its last "/") is cut off the
// front. The store lower-cases its paths, so the root is matched in lower
// case; an entry that does not lie under the root is left out (and logged)
// instead of being cut at a wrong place.
std::vector<std::string> excludeDirsToSheetForm(const std::vector<std::string>& stored,
                                                const std::string& rootDir);

// Sheet form -> stored form: the root without its last character in front.
std::vector<std::string> excludeDirsToStoredForm(const std::vector<std::string>& sheet,
                                                 const std::string& rootDir);

}  // namespace vx
