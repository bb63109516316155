#include "app/ViewControllers/Settings/ExcludeDirForms.h"

#include "foundation/base/Log.h"
#include "foundation/records/TextOrder.h"

namespace vx {
namespace {

std::string withoutLastChar(const std::string& s) {
  return s.empty() ? s : s.substr(0, s.size() - 1);
}

}  // namespace

std::vector<std::string> excludeDirsToSheetForm(const std::vector<std::string>& stored,
                                                const std::string& rootDir) {
  // The store lower-cases its paths, so the root is matched in the same
  // lower case; the cut is made after the lower-cased root, whose length
  // may differ from the root's own in some scripts.
  std::string lowerBase = records::lowercased(withoutLastChar(rootDir));
  std::vector<std::string> out;
  for (const auto& entry : stored) {
    bool under = entry.size() > lowerBase.size() && entry[lowerBase.size()] == '/' &&
                 entry.compare(0, lowerBase.size(), lowerBase) == 0;
    if (!under) {
      VXLogError("excluded folder %@ is not under the root folder %@; left out", entry, rootDir);
      continue;
    }
    out.push_back(entry.substr(lowerBase.size()));
  }
  return out;
}

std::vector<std::string> excludeDirsToStoredForm(const std::vector<std::string>& sheet,
                                                 const std::string& rootDir) {
  std::string base = withoutLastChar(rootDir);
  std::vector<std::string> out;
  out.reserve(sheet.size());
  for (const auto& entry : sheet) out.push_back(base + entry);
  return out;
}

}  // namespace vx
