/*
 * Builds values whose members keep their insertion order and writes them as compact text. Records,
 * member values and lists all hold ordered_json. A member built from a record copies the record's
 * value, and a list becomes an array of the records' values.
 */
#include "platform/text/json_record.hpp"

namespace bm::text {
namespace {

std::string write(const nlohmann::ordered_json& v) {
  // dump(-1) writes without indentation. ensure_ascii false leaves non-ASCII characters as UTF-8,
  // and replace swaps invalid UTF-8 for U+FFFD instead of throwing.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json list(const std::vector<JsonRecord>& records) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : records) out.push_back(r.value());
  return out;
}

}  // namespace

JsonMember::JsonMember(const JsonRecord& record) : v_(record.value()) {}
JsonMember::JsonMember(const std::vector<JsonRecord>& records) : v_(list(records)) {}

JsonRecord::JsonRecord(std::initializer_list<std::pair<std::string_view, JsonMember>> members)
    : v_(nlohmann::ordered_json::object()) {
  for (const auto& [key, value] : members) add(key, value);
}

JsonRecord& JsonRecord::add(std::string_view key, const JsonMember& value) {
  v_[std::string(key)] = value.v_;
  return *this;
}

std::string JsonRecord::text() const { return write(v_); }

std::string json_list(const std::vector<JsonRecord>& records) { return write(list(records)); }

std::string ordered_text(const nlohmann::ordered_json& value) { return write(value); }

}  // namespace bm::text
