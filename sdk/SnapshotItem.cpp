#include "sdk/SnapshotItem.h"

#include "sdk/RecordFields.h"

namespace vx {

namespace {

std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return (slash == std::string::npos || path.size() == 1) ? path : path.substr(slash + 1);
}

// The text after the last dot; none for a name that starts with its only dot.
std::string pathExtension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

void SnapshotItem::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "id", itemID);
  int64_t sourceType = 0;
  fields::readInt64(d, "sourceType", sourceType);
  isFile = sourceType != 1;
  fields::readText(d, "sourceName", relativePath);
  fields::readUInt64(d, "level", level);
  fields::readInt64(d, "size", size);
  lastComponent = lastPathComponent(relativePath);
  fileExtIfExist = pathExtension(lastComponent);
}

}  // namespace vx
