/*
 * Moves values between JSON and a derived record's properties, found by name in the table from
 * properties(). setFromDictionary() remembers the incoming key names in `keys` and hands the
 * values to setValueForKey(), building nested records where classForKey() supplies a factory.
 * encodeWithCoder(), initWithCoder() and toDictionary() walk that remembered list rather than the
 * property table. Until `keys` is set, the two writers return an empty container and
 * initWithCoder() changes nothing.
 */
#include "foundation/records/MovariBaseModel.h"

#include "foundation/base/Log.h"
#include "foundation/records/RecordJson.h"

namespace vx {

namespace model_detail {

// Null, arrays and objects are refused and leave `out` untouched. Any string is accepted, with
// whatever number leadingInt64() returns for it.
bool toInt64(const nlohmann::json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    out = static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(d < 9.2e18 && d > -9.2e18)) return false;
    out = static_cast<int64_t>(d);
  } else if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
  } else if (v.is_string()) {
    out = records::leadingInt64(v.get_ref<const std::string&>());
  } else {
    return false;
  }
  return true;
}

bool toDouble(const nlohmann::json& v, double& out) {
  if (v.is_number()) {
    out = v.get<double>();
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  if (v.is_string()) {
    // No end check here, unlike json::readDouble(): "1.5x" gives 1.5 and "abc" gives 0, and both
    // count as success.
    out = std::strtod(v.get_ref<const std::string&>().c_str(), nullptr);
    return true;
  }
  return false;
}

bool toBool(const nlohmann::json& v, bool& out) {
  if (v.is_boolean()) {
    out = v.get<bool>();
    return true;
  }
  int64_t n = 0;
  // Fractions are cut off before the test, so 0.5 becomes 0 and reads as false.
  if (!toInt64(v, n)) return false;
  out = n != 0;
  return true;
}

}  // namespace model_detail

namespace {

std::vector<std::shared_ptr<MovariBaseModel>> buildRecords(ModelFactory factory,
                                                           const nlohmann::json& array) {
  std::vector<std::shared_ptr<MovariBaseModel>> out;
  out.reserve(array.size());
  // One record is made per element whatever its kind, so positions in the result match the array.
  for (const auto& element : array) {
    auto r = factory();
    r->initWithDictionary(element);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// A null factory means the key has no record class and its value stays raw JSON; derived records
// override this for nested records.
ModelFactory MovariBaseModel::classForKey(const std::string&) const { return nullptr; }

// The empty table must be static because a reference to it is returned. Until a derived record
// overrides this, every key counts as undefined.
const ModelPropertyTable& MovariBaseModel::properties() const {
  static const ModelPropertyTable kNone;
  return kNone;
}

void MovariBaseModel::setValueForUndefinedKey(const std::string& key) const {
  VXLogDebug("WARNING: [%@] Set value for undefiend key %@", description(), key);
}

void MovariBaseModel::valueForUndefinedKey(const std::string& key) const {
  VXLogDebug("WARNING: [%@] Get value for undefiend key %@", description(), key);
}

// False covers both an unknown key and a setter that refused the value; only the log tells them
// apart.
bool MovariBaseModel::setValueForKey(const std::string& key, const ModelValue& value) {
  for (const auto& p : properties()) {
    if (p.name == key) {
      if (!p.set(*this, value)) {
        VXLogDebug("WARNING: [%@] value of another kind for key %@", description(), key);
        return false;
      }
      return true;
    }
  }
  setValueForUndefinedKey(key);
  return false;
}

std::optional<ModelValue> MovariBaseModel::valueForKey(const std::string& key) const {
  for (const auto& p : properties()) {
    if (p.name == key) return p.get(*this);
  }
  valueForUndefinedKey(key);
  return std::nullopt;
}

void MovariBaseModel::setFromDictionary(const nlohmann::json& dict) {
  // Replaces any earlier key list, so input that is not an object leaves an empty list rather than
  // an unset one.
  keys.emplace();
  if (!dict.is_object()) return;
  // Names without a matching property are remembered as well. nlohmann::json iterates object keys
  // in sorted order, and that order later fixes the positions in an unkeyed archive.
  for (auto it = dict.begin(); it != dict.end(); ++it) keys->push_back(it.key());
  for (auto it = dict.begin(); it != dict.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    ModelFactory cls = classForKey(key);
    if (value.is_array()) {
      if (cls) {
        ModelValue v;
        v.kind = ModelValue::Kind::Records;
        v.records = buildRecords(cls, value);
        setValueForKey(key, v);
      } else {
        setValueForKey(key, ModelValue::ofJson(value));
      }
      continue;
    }
    if (value.is_object() || value.is_null()) {
      const ModelProperty* prop = nullptr;
      for (const auto& p : properties()) {
        if (p.name == key) prop = &p;
      }
      // A list property never receives a null or an object directly; unless a list is found
      // inside, it keeps its value.
      if (prop && prop->holdsList(*this)) {
        VXLogDebug("key: %@", key);
        // A dictionary for a list property: take the list under its first
        // member, when that is one and the key maps to a record class.
        if (value.is_object() && !value.empty() && cls && value.begin().value().is_array()) {
          ModelValue v;
          v.kind = ModelValue::Kind::Records;
          v.records = buildRecords(cls, value.begin().value());
          setValueForKey(key, v);
        }
        continue;
      }
      if (cls && value.is_object()) {
        ModelValue v;
        v.kind = ModelValue::Kind::Record;
        v.record = cls();
        v.record->initWithDictionary(value);
        setValueForKey(key, v);
      } else {
        // Without a class (or a null for a record): the raw value. A null for
        // a number or a flag cannot be stored and is skipped.
        setValueForKey(key, ModelValue::ofJson(value));
      }
      continue;
    }
    setValueForKey(key, ModelValue::ofJson(value));
  }
}

// `archive` selects the form of nested records: keyed archives, even inside an unkeyed outer one,
// or plain dictionaries. An empty pointer in a list becomes null so that the other elements keep
// their positions.
nlohmann::json MovariBaseModel::valueToJSON(const ModelValue& v, bool archive) const {
  switch (v.kind) {
    case ModelValue::Kind::Json:
      return v.json;
    case ModelValue::Kind::Record:
      if (!v.record) return nullptr;
      return archive ? v.record->encodeWithCoder(true) : v.record->toDictionary();
    case ModelValue::Kind::Records: {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& r : v.records) {
        list.push_back(r ? (archive ? r->encodeWithCoder(true) : r->toDictionary())
                         : nlohmann::json());
      }
      return list;
    }
  }
  return nullptr;
}

nlohmann::json MovariBaseModel::encodeWithCoder(bool keyed) const {
  nlohmann::json out = keyed ? nlohmann::json::object() : nlohmann::json::array();
  if (!keys) return out;
  for (const auto& key : *keys) {
    auto v = valueForKey(key);
    // A key without a property still writes null. In the unkeyed form this holds its place: keys
    // a, b, c with b unknown give [1,null,3].
    nlohmann::json j = v ? valueToJSON(*v, true) : nlohmann::json();
    if (keyed) {
      out[key] = std::move(j);
    } else {
      out.push_back(std::move(j));
    }
  }
  return out;
}

// Reverses valueToJSON() for archives: with a record class, an object becomes one record and an
// array a list of records. Anything else, including null, is passed on as raw JSON.
ModelValue MovariBaseModel::valueFromArchive(const std::string& key,
                                             const nlohmann::json& j) const {
  ModelFactory cls = classForKey(key);
  if (cls && j.is_object()) {
    ModelValue v;
    v.kind = ModelValue::Kind::Record;
    v.record = cls();
    v.record->initWithCoder(j);
    return v;
  }
  if (cls && j.is_array()) {
    ModelValue v;
    v.kind = ModelValue::Kind::Records;
    for (const auto& e : j) {
      auto r = cls();
      r->initWithCoder(e);
      v.records.push_back(std::move(r));
    }
    return v;
  }
  return ModelValue::ofJson(j);
}

void MovariBaseModel::initWithCoder(const nlohmann::json& archive) {
  // The record must already hold its key list, since the archive is read by those names and not by
  // its own.
  if (!keys) return;
  // Iterating over a copy keeps the loop valid if a setter replaces `keys`.
  const std::vector<std::string> names = *keys;
  size_t position = 0;
  for (const auto& key : names) {
    if (archive.is_object()) {
      auto it = archive.find(key);
      if (it != archive.end()) setValueForKey(key, valueFromArchive(key, *it));
    } else if (archive.is_array()) {
      // Positions follow the key list. A short archive leaves the remaining properties as they
      // were: keys a, b, c with [1,2] do not touch c.
      if (position < archive.size()) setValueForKey(key, valueFromArchive(key, archive[position]));
      ++position;
    }
  }
}

nlohmann::json MovariBaseModel::toDictionary() const {
  nlohmann::json out = nlohmann::json::object();
  if (!keys) return out;
  for (const auto& key : *keys) {
    auto v = valueForKey(key);
    // Unlike encodeWithCoder(), this leaves out unknown keys, raw nulls and empty record pointers
    // instead of writing null for them.
    if (!v) continue;
    if (v->kind == ModelValue::Kind::Json && v->json.is_null()) continue;
    if (v->kind == ModelValue::Kind::Record && !v->record) continue;
    out[key] = valueToJSON(*v, false);
  }
  return out;
}

}  // namespace vx
