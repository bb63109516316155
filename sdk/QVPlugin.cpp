/*
 * Reads a plugin record from a dictionary and describes its fields in a property table for the
 * base model.
 */
#include "sdk/QVPlugin.h"

#include "foundation/records/JsonRead.h"
#include "sdk/RecordFields.h"

namespace vx {

void QVPlugin::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readText(d, "pluginName", pluginName);
  fields::readInt64(d, "spaceId", spaceId);
  fields::readInt32(d, "pluginType", pluginType);
  std::string text;
  // The settings arrive as JSON text inside JSON, hence the second parse; {"a":1} is stored, while
  // [1] or broken text leaves feature as it was.
  if (fields::readText(d, "features", text)) {
    nlohmann::json parsed = json::parse(text);
    if (!parsed.is_discarded() && parsed.is_object()) feature = std::move(parsed);
  }
  fields::readInt32(d, "status", status);
}

const ModelPropertyTable& QVPlugin::properties() const {
  // Built on the first call and shared by every instance, so it holds member pointers, not values.
  static const ModelPropertyTable table = ModelPropertyTableBuilder<QVPlugin>()
                                              .add("pluginName", &QVPlugin::pluginName)
                                              .add("spaceId", &QVPlugin::spaceId)
                                              .add("pluginType", &QVPlugin::pluginType)
                                              .add("feature", &QVPlugin::feature)
                                              .add("status", &QVPlugin::status)
                                              .build();
  return table;
}

}  // namespace vx
