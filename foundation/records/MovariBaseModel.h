// Base of every record built from the service's JSON replies.
//
// A record reads only the keys it knows, never throws, and leaves a field at
// its default when the key is missing or has the wrong type (a garbled reply
// gives absent keys). Records are plain values: copyable, no shared state.
//
// Two ways turn a JSON object into a record:
//  - the custom fill (setFromDictionaryByCustom, which every record built by
//    the service client overrides) with the builders modelWithJSONByCustom
//    and modelArrayWithJSONByCustom;
//  - the generic fill (setFromDictionary), which assigns each member to the
//    property of the same name that the record lists in properties(), and
//    builds nested records for keys that classForKey() maps to a record
//    class; with the builders modelWithJSON and modelArrayWithJSON.
// `keys` names the properties that archiving (encodeWithCoder /
// initWithCoder) and toDictionary() walk.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vx {

class MovariBaseModel;

// Makes an empty record of one class (the class a nested key maps to).
using ModelFactory = std::shared_ptr<MovariBaseModel> (*)();

template <typename T>
std::shared_ptr<MovariBaseModel> makeModel() {
  return std::make_shared<T>();
}

// A value assigned to or read from a property by name: plain JSON (numbers,
// texts, flags, raw dictionaries and lists), one nested record, or a list of
// nested records.
struct ModelValue {
  enum class Kind { Json, Record, Records };
  Kind kind = Kind::Json;
  nlohmann::json json;
  std::shared_ptr<MovariBaseModel> record;
  std::vector<std::shared_ptr<MovariBaseModel>> records;

  static ModelValue ofJson(nlohmann::json j) {
    ModelValue v;
    v.json = std::move(j);
    return v;
  }
};

// One named property: `set` converts and stores a value (false when the
// value is of a kind the property cannot hold: it is then left unchanged),
// `get` reads it back, `holdsList` tells whether it currently holds a list.
struct ModelProperty {
  std::string name;
  std::function<bool(MovariBaseModel&, const ModelValue&)> set;
  std::function<ModelValue(const MovariBaseModel&)> get;
  std::function<bool(const MovariBaseModel&)> holdsList;
};

using ModelPropertyTable = std::vector<ModelProperty>;

namespace model_detail {
bool toInt64(const nlohmann::json& v, int64_t& out);
bool toDouble(const nlohmann::json& v, double& out);
bool toBool(const nlohmann::json& v, bool& out);
}  // namespace model_detail

// Builds a property table of record class T from its member fields:
//   static const ModelPropertyTable table = ModelPropertyTableBuilder<T>()
//       .add("name", &T::name).add("size", &T::size).build();
template <typename T>
class ModelPropertyTableBuilder {
 public:
  template <typename F>
  ModelPropertyTableBuilder& add(std::string name, F T::*member) {
    ModelProperty p;
    p.name = std::move(name);
    p.set = [member](MovariBaseModel& m, const ModelValue& v) {
      return assign(static_cast<T&>(m).*member, v);
    };
    p.get = [member](const MovariBaseModel& m) { return read(static_cast<const T&>(m).*member); };
    p.holdsList = [member](const MovariBaseModel& m) {
      return isList(static_cast<const T&>(m).*member);
    };
    table_.push_back(std::move(p));
    return *this;
  }
  ModelPropertyTable build() { return std::move(table_); }

 private:
  template <typename F>
  static bool assign(F& field, const ModelValue& v) {
    if constexpr (std::is_same_v<F, bool>) {
      return v.kind == ModelValue::Kind::Json && model_detail::toBool(v.json, field);
    } else if constexpr (std::is_integral_v<F>) {
      int64_t n = 0;
      if (v.kind != ModelValue::Kind::Json || !model_detail::toInt64(v.json, n)) return false;
      field = static_cast<F>(n);
      return true;
    } else if constexpr (std::is_floating_point_v<F>) {
      double d = 0;
      if (v.kind != ModelValue::Kind::Json || !model_detail::toDouble(v.json, d)) return false;
      field = static_cast<F>(d);
      return true;
    } else if constexpr (std::is_same_v<F, std::string>) {
      if (v.kind != ModelValue::Kind::Json || !v.json.is_string()) return false;
      field = v.json.template get<std::string>();
      return true;
    } else if constexpr (std::is_same_v<F, std::optional<std::string>>) {
      if (v.kind != ModelValue::Kind::Json) return false;
      if (v.json.is_null()) {
        field.reset();
        return true;
      }
      if (!v.json.is_string()) return false;
      field = v.json.template get<std::string>();
      return true;
    } else if constexpr (std::is_same_v<F, nlohmann::json>) {
      if (v.kind != ModelValue::Kind::Json) return false;
      field = v.json;
      return true;
    } else if constexpr (requires { typename F::element_type; }) {  // shared_ptr<Record>
      using R = typename F::element_type;
      if (v.kind == ModelValue::Kind::Json && v.json.is_null()) {
        field.reset();
        return true;
      }
      if (v.kind != ModelValue::Kind::Record) return false;
      auto r = std::dynamic_pointer_cast<R>(v.record);
      if (!r && v.record) return false;
      field = std::move(r);
      return true;
    } else {  // std::vector<shared_ptr<Record>>
      using R = typename F::value_type::element_type;
      if (v.kind != ModelValue::Kind::Records) return false;
      F list;
      for (const auto& rec : v.records) {
        auto r = std::dynamic_pointer_cast<R>(rec);
        if (!r) return false;
        list.push_back(std::move(r));
      }
      field = std::move(list);
      return true;
    }
  }

  template <typename F>
  static ModelValue read(const F& field) {
    ModelValue v;
    if constexpr (std::is_same_v<F, std::optional<std::string>>) {
      v.json = field ? nlohmann::json(*field) : nlohmann::json();
    } else if constexpr (std::is_arithmetic_v<F> || std::is_same_v<F, std::string> ||
                         std::is_same_v<F, nlohmann::json>) {
      v.json = field;
    } else if constexpr (requires { typename F::element_type; }) {
      if (field) {
        v.kind = ModelValue::Kind::Record;
        v.record = field;
      }
    } else {
      v.kind = ModelValue::Kind::Records;
      v.records.assign(field.begin(), field.end());
    }
    return v;
  }

  template <typename F>
  static bool isList(const F& field) {
    if constexpr (std::is_same_v<F, nlohmann::json>) {
      return field.is_array();
    } else if constexpr (std::is_arithmetic_v<F> || std::is_same_v<F, std::string> ||
                         std::is_same_v<F, std::optional<std::string>> ||
                         requires { typename F::element_type; }) {
      return false;
    } else {
      return true;
    }
  }

  ModelPropertyTable table_;
};

class MovariBaseModel {
 public:
  MovariBaseModel() = default;
  MovariBaseModel(const MovariBaseModel&) = default;
  MovariBaseModel& operator=(const MovariBaseModel&) = default;
  // Moves never throw, so growing a vector of records moves them instead
  // of copying every string they hold.
  MovariBaseModel(MovariBaseModel&&) noexcept = default;
  MovariBaseModel& operator=(MovariBaseModel&&) noexcept = default;
  virtual ~MovariBaseModel() = default;

  // Names of the properties archived and exported; absent until set.
  std::optional<std::vector<std::string>> keys;

  void addKey(const std::string& key) {
    if (!keys) keys.emplace();
    keys->push_back(key);
  }
  void setKeys(std::optional<std::vector<std::string>> k) { keys = std::move(k); }

  // ---- Custom fill ----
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

  // ---- Generic fill ----
  // A new empty record of type T.
  template <typename T>
  static T model() {
    return T();
  }
  // A new record of type T made by initWithDictionary.
  template <typename T>
  static T modelWithJSON(const nlohmann::json& object) {
    T record;
    record.initWithDictionary(object);
    return record;
  }
  template <typename T>
  static std::vector<T> modelArrayWithJSON(const nlohmann::json& array) {
    std::vector<T> out;
    if (!array.is_array()) return out;
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(modelWithJSON<T>(element));
    return out;
  }

  // Fills a freshly made record from a dictionary: setFromDictionary unless
  // the class reads its own fields.
  virtual void initWithDictionary(const nlohmann::json& dict) { setFromDictionary(dict); }

  // The generic fill. `keys` becomes the dictionary's key names in its own
  // order; each member goes to the property of the same name: a list becomes
  // a list of records when classForKey() gives a class, else stays raw; a
  // dictionary (or null) becomes a nested record when classForKey() gives a
  // class, else stays raw, except that a property holding a list takes the
  // records of the dictionary's first member when that is a list; any other
  // value is converted to the property's type. Unknown keys and values of a
  // kind the property cannot hold are reported and skipped. A non-object
  // fills nothing.
  virtual void setFromDictionary(const nlohmann::json& dict);

  // The record class of the nested record or list under `key`; none here.
  virtual ModelFactory classForKey(const std::string& key) const;

  // The properties reachable by name; none here.
  virtual const ModelPropertyTable& properties() const;

  // Assignment and reading by name. An unknown name is reported (see
  // setValueForUndefinedKey) and changes nothing.
  bool setValueForKey(const std::string& key, const ModelValue& value);
  std::optional<ModelValue> valueForKey(const std::string& key) const;
  void setValueForUndefinedKey(const std::string& key) const;
  void valueForUndefinedKey(const std::string& key) const;

  // ---- Archiving and export over `keys` ----
  // Keyed: a JSON object with one entry per key, in order; unkeyed: a JSON
  // array of the values in the order of `keys`. No keys: an empty archive.
  nlohmann::json encodeWithCoder(bool keyed = true) const;
  // Restores the properties named by the record's current `keys` (those its
  // constructor registered) from a keyed (object) or unkeyed (array) archive.
  void initWithCoder(const nlohmann::json& archive);
  // One entry per key whose value is present and not null.
  virtual nlohmann::json toDictionary() const;

  // How the record names itself in log lines.
  virtual std::string description() const { return "MovariBaseModel"; }

 private:
  nlohmann::json valueToJSON(const ModelValue& v, bool archive) const;
  ModelValue valueFromArchive(const std::string& key, const nlohmann::json& j) const;
};

}  // namespace vx
