/*
 * Fills a photo record from one listing object and converts it to and from a JSON archive. The two
 * forms aren't interchangeable: the listing has keys such as "fileId" and times in milliseconds,
 * while the archive has "resourceID" and times in seconds. A new archived field needs a line in
 * both encodeWithCoder and initWithCoder.
 */
#include "sdk/Photo.h"

#include "sdk/RecordFields.h"

namespace vx {

void Photo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "photoID", photoID);
  fields::readInt64(d, "spaceId", spaceID);
  fields::readInt64(d, "fileId", resourceID);
  fields::readInt64(d, "version", resourceVersion);
  fields::readText(d, "name", name);
  fields::readInt64(d, "size", size);
  int64_t millis = 0;
  // Assigned only when the read reports success, with milliseconds cut to seconds: 1999 gives 1.
  if (fields::readInt64(d, "originalTime", millis)) captureTimestamp = millis / 1000;
  int64_t fileType = 0;
  fields::readInt64(d, "fileType", fileType);
  // Only 1 counts as a photo; the local starts at 0, a non-photo value.
  isPhoto = fileType == 1;
  fields::readText(d, "fullName", fullName);
  fields::readInt32(d, "status", status);
  millis = 0;
  if (fields::readInt64(d, "modifyTime", millis)) modifiedTime = millis / 1000;
}

nlohmann::json Photo::encodeWithCoder() const {
  nlohmann::json a = nlohmann::json::object();
  a["photoID"] = photoID;
  a["spaceID"] = spaceID;
  a["resourceID"] = resourceID;
  a["resourceVersion"] = resourceVersion;
  a["name"] = name;
  a["size"] = size;
  a["captureTimestamp"] = captureTimestamp;
  a["isPhoto"] = isPhoto;
  a["fullName"] = fullName;
  a["status"] = status;
  a["modifiedTime"] = modifiedTime;
  return a;
}

Photo Photo::initWithCoder(const nlohmann::json& a) {
  Photo p;
  fields::readInt64(a, "photoID", p.photoID);
  fields::readInt64(a, "spaceID", p.spaceID);
  fields::readInt64(a, "resourceID", p.resourceID);
  fields::readInt64(a, "resourceVersion", p.resourceVersion);
  fields::readText(a, "name", p.name);
  fields::readInt64(a, "size", p.size);
  // Already in seconds, so no division here.
  fields::readInt64(a, "captureTimestamp", p.captureTimestamp);
  fields::readFlag(a, "isPhoto", p.isPhoto);
  fields::readText(a, "fullName", p.fullName);
  fields::readInt32(a, "status", p.status);
  fields::readInt64(a, "modifiedTime", p.modifiedTime);
  return p;
}

}  // namespace vx
