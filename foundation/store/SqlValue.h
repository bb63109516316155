// A value bound to an SQL statement: NULL, an integer, a real number, a text
// or binary data. Integers of every width convert to the 64-bit form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vx {

class SqlValue {
 public:
  using Blob = std::vector<uint8_t>;
  using Storage = std::variant<std::monostate, int64_t, double, std::string, Blob>;

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SqlValue(T v) : value_(static_cast<int64_t>(v)) {}        // NOLINT(google-explicit-constructor)
  SqlValue(double v) : value_(v) {}                         // NOLINT(google-explicit-constructor)
  SqlValue(std::string v) : value_(std::move(v)) {}         // NOLINT(google-explicit-constructor)
  SqlValue(const char* v) : value_(std::string(v)) {}       // NOLINT(google-explicit-constructor)
  SqlValue(std::string_view v) : value_(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  SqlValue(Blob v) : value_(std::move(v)) {}                // NOLINT(google-explicit-constructor)

  const Storage& storage() const { return value_; }
  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }

  friend bool operator==(const SqlValue& a, const SqlValue& b) { return a.value_ == b.value_; }

 private:
  Storage value_;
};

// Named parameters: placeholder name without the colon -> value. A
// placeholder without an entry binds NULL. (A class of its own, so that a
// braced list of values is never mistaken for a map.)
class SqlParams {
 public:
  using Map = std::map<std::string, SqlValue, std::less<>>;
  SqlParams() = default;
  SqlParams(std::initializer_list<Map::value_type> init) : map_(init) {}

  SqlValue& operator[](const std::string& name) { return map_[name]; }
  Map::const_iterator find(std::string_view name) const { return map_.find(name); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

 private:
  Map map_;
};

// One statement prepared for later: the "SQL dictionary" that the index
// builders hand to DBAccessor::executeUpdateWithSQLDicts.
struct SQLDict {
  std::string sqlString;  // with named ":name" placeholders
  SqlParams paramsDict;
};

}  // namespace vx
