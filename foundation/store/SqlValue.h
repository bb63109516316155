// A value bound to an SQL statement: NULL, an integer, a real number, a text
// or binary data. Integers of every width convert to the 64-bit form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vx {

class SqlValue {
 public:
  using Blob = std::vector<uint8_t>;
  enum class Kind { Null, Integer, Real, Text, Blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SqlValue(T v)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
  SqlValue(double v) : kind_(Kind::Real), real_(v) {}  // NOLINT(google-explicit-constructor)
  SqlValue(std::string v)                              // NOLINT(google-explicit-constructor)
      : kind_(Kind::Text), text_(std::move(v)) {}
  SqlValue(const char* v) : kind_(Kind::Text), text_(v) {}  // NOLINT(google-explicit-constructor)
  SqlValue(std::string_view v)                              // NOLINT(google-explicit-constructor)
      : kind_(Kind::Text), text_(v) {}
  SqlValue(Blob v)
      : kind_(Kind::Blob), blob_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }
  const Blob& blob() const { return blob_; }

  friend bool operator==(const SqlValue& a, const SqlValue& b) {
    return a.kind_ == b.kind_ && a.integer_ == b.integer_ && a.real_ == b.real_ &&
           a.text_ == b.text_ && a.blob_ == b.blob_;
  }

 private:
  // A plain tagged record rather than std::variant: GCC 12 reports false
  // "may be used uninitialized" errors for variants in braced lists at -O2.
  Kind kind_ = Kind::Null;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  Blob blob_;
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
