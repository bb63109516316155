/*
 * Fills an update-check record from a JSON dictionary, copies it field by field, and describes its
 * fields in a property table. A new field has to be added to the reader, setData() and the table
 * alike.
 */
#include "sdk/AppVersionInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void AppVersionInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readFlag(d, "isForceUpdate", isForceUpdate);
  fields::readText(d, "serverVersion", serverVersion);
  fields::readText(d, "featureDescription", featureDescription);
  fields::readText(d, "downloadUrl", downloadURL);
}

void AppVersionInfo::setData(const AppVersionInfo& other) {
  isForceUpdate = other.isForceUpdate;
  serverVersion = other.serverVersion;
  featureDescription = other.featureDescription;
  downloadURL = other.downloadURL;
}

const ModelPropertyTable& AppVersionInfo::properties() const {
  // Built on the first call and shared by every instance afterwards. Entries carry the member
  // names, so "downloadURL" here is spelled unlike the "downloadUrl" key read above.
  static const ModelPropertyTable table =
      ModelPropertyTableBuilder<AppVersionInfo>()
          .add("isForceUpdate", &AppVersionInfo::isForceUpdate)
          .add("serverVersion", &AppVersionInfo::serverVersion)
          .add("featureDescription", &AppVersionInfo::featureDescription)
          .add("downloadURL", &AppVersionInfo::downloadURL)
          .build();
  return table;
}

}  // namespace vx
