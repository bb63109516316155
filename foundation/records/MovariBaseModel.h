// Base of every record built from the service's JSON replies.
//
// A record reads only the keys it knows, never throws, and leaves a field at
// its default when the key is missing or has the wrong type (a garbled reply
// gives absent keys). Records are plain values: copyable, no shared state.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vx {

class MovariBaseModel {
 public:
  virtual ~MovariBaseModel() = default;

  // Names of the fields filled from a dictionary, when the record keeps them.
  std::optional<std::vector<std::string>> keys;

  void addKey(const std::string& key) {
    if (!keys) keys.emplace();
    keys->push_back(key);
  }

  // Fills the record from one JSON object. Every record read from the service
  // overrides it; a non-object leaves all defaults.
  virtual void setFromDictionaryByCustom(const nlohmann::json& dict) = 0;

  // A new record of type T made from one JSON object.
  template <typename T>
  static T modelWithJSONByCustom(const nlohmann::json& object) {
    T record;
    if (object.is_object()) record.setFromDictionaryByCustom(object);
    return record;
  }

  // One record per element of a JSON array, in order; anything but an array
  // gives an empty list. Elements that are not objects give default records.
  template <typename T>
  static std::vector<T> modelArrayWithJSONByCustom(const nlohmann::json& array) {
    std::vector<T> out;
    if (!array.is_array()) return out;
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(modelWithJSONByCustom<T>(element));
    return out;
  }
};

}  // namespace vx
