// Records whose members keep the order they are written in. The JSON
// library's objects sort their keys, but the page's contracts give the keys of
// their records in an order of their own ({"width", "height"}, "event" before
// "data"), which a page that walks the keys or compares texts sees. Every
// record whose key order is part of a contract is written here:
//
//   text::JsonRecord{{"width", 1440}, {"height", 900}}.text()   // {"width":1440,"height":900}
//   text::JsonRecord{{"event", "Started"}, {"data", text::JsonRecord{{"contentLength", nullptr}}}}
//
// A member's value is anything the JSON library writes (its own objects stay
// sorted, as the library writes them), another record, or a list of records.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bm::text {

class JsonRecord;

// A member's value, already in the ordered form.
class JsonMember {
 public:
  template <class T>
  JsonMember(const T& value) : v_(nlohmann::json(value)) {}  // NOLINT: any value the library writes
  JsonMember(const JsonRecord& record);                      // NOLINT
  JsonMember(const std::vector<JsonRecord>& records);        // NOLINT
  JsonMember(std::nullptr_t) : v_(nullptr) {}                // NOLINT

 private:
  friend class JsonRecord;
  nlohmann::ordered_json v_;
};

class JsonRecord {
 public:
  JsonRecord() : v_(nlohmann::ordered_json::object()) {}
  JsonRecord(std::initializer_list<std::pair<std::string_view, JsonMember>> members);

  // Appends a member; a key given again keeps its first place and takes the new value.
  JsonRecord& add(std::string_view key, const JsonMember& value);

  // Compact JSON text; text that is not UTF-8 has its faults replaced by U+FFFD.
  std::string text() const;
  const nlohmann::ordered_json& value() const { return v_; }
  // The same record as a value of the JSON library, for a reader that looks
  // up members by key (its keys sorted again).
  operator nlohmann::json() const { return nlohmann::json(v_); }  // NOLINT

 private:
  nlohmann::ordered_json v_;
};

// A JSON array of records, as text.
std::string json_list(const std::vector<JsonRecord>& records);
// Any value built from records, as compact text in its members' order.
std::string ordered_text(const nlohmann::ordered_json& value);

}  // namespace bm::text
