/*
 * Reads a page command's arguments out of the call's JSON payload and turns each failed read into
 * the text the page sees. describe names the offending value. The read_value specialisations check
 * one value's type and, for integers, its range. Args finds the key, tells absent from null, and
 * wraps what read_value reports with the key and the command. The free helpers build a throwaway
 * Args for a single read.
 */
#include "src/bridge/dispatch/args.hpp"

#include "src/bridge/dispatch/dispatch.hpp"

#include <cmath>
#include <limits>

namespace bm::bridge {

using nlohmann::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(error);
  return out;
}

namespace {

// What the value is, as the reader names it in a mismatch.
std::string describe(const json& v) {
  // Strings are shown quoted and numbers as dumped, so the page sees the offending value; arrays
  // and objects are named only by kind.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + to_json_text(v);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error mismatch(const json& v, std::string_view expected) { return fail(invalid_type(v, expected)); }

}  // namespace

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

namespace {

// Checks a JSON integer against T's range before narrowing. Unsigned JSON numbers are compared
// only with T's maximum, signed ones with both ends through int64. For example, 70000 read as u16
// gives "invalid value: integer `70000`, expected u16", and -1 read as u32 fails because 0 > -1.
template <class T>
Result<T> integer(const json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  // A float or a non-number is a type mismatch rather than a range error. For example, 3.5 read as
  // u32 gives "invalid type: floating point `3.5`, expected u32".
  return mismatch(v, name);
}

}  // namespace

template <>
Result<std::string> read_value(const json& v) {
  if (!v.is_string()) return mismatch(v, "a string");
  return v.get<std::string>();
}
template <>
Result<bool> read_value(const json& v) {
  if (!v.is_boolean()) return mismatch(v, "a boolean");
  return v.get<bool>();
}
template <>
Result<double> read_value(const json& v) {
  // Any JSON number is accepted as f64, integers included.
  if (!v.is_number()) return mismatch(v, "f64");
  return v.get<double>();
}
template <>
Result<std::int32_t> read_value(const json& v) {
  return integer<std::int32_t>(v, "i32");
}
template <>
Result<std::uint32_t> read_value(const json& v) {
  return integer<std::uint32_t>(v, "u32");
}
template <>
Result<std::uint16_t> read_value(const json& v) {
  return integer<std::uint16_t>(v, "u16");
}
template <>
Result<std::uint8_t> read_value(const json& v) {
  return integer<std::uint8_t>(v, "u8");
}
template <>
Result<json> read_value(const json& v) {
  // The value is returned as it is, null included.
  return v;
}
template <>
Result<std::vector<std::string>> read_value(const json& v) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<std::string> out;
  // The first element that is not a string fails the whole list with that element's message.
  for (const auto& item : v) {
    auto s = read_value<std::string>(item);
    if (!s) return s.error();
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<const json*> Args::lookup(std::string_view key, bool null_is_absent) const {
  const json* payload = std::get_if<json>(body_);
  // A body that is not JSON, or JSON that is not an object, fails every key with an "expected a
  // map" error naming what the body is.
  if (!payload || !payload->is_object()) {
    std::string what = payload ? describe(*payload) : "byte array";
    return wrap(key, "invalid type: " + what + ", expected a map");
  }
  auto it = payload->find(key);
  // An absent key gives nullptr. JSON null gives nullptr only when null_is_absent is set, so get,
  // which passes false, treats null as a value of the wrong type.
  if (it == payload->end() || (null_is_absent && it->is_null())) return static_cast<const json*>(nullptr);
  return &*it;
}

Error Args::missing(std::string_view key) const {
  return wrap(key, "command " + command_ + " missing required key " + std::string(key));
}

Error Args::wrap(std::string_view key, std::string_view error) const {
  return Error{invalid_args(key, command_, error)};
}

Result<std::string> Args::bytes(std::string_view key) const {
  // Null is not treated as absent here, so a null value fails the array check instead of being
  // reported as missing.
  auto v = lookup(key, false);
  if (!v) return v.error();
  if (!*v) return missing(key);
  const json& value = **v;
  if (!value.is_array()) return wrap(key, "invalid type: " + describe(value) + ", expected a sequence of bytes");
  std::string out;
  out.reserve(value.size());
  // Each element must be an integer from 0 to 255. For example, [104, 256] fails on 256 with the
  // u8 range message, wrapped with the key.
  for (const auto& b : value) {
    auto n = read_value<std::uint8_t>(b);
    if (!n) return wrap(key, n.message());
    out.push_back(static_cast<char>(*n));
  }
  return out;
}

const json* find_arg(const Invocation& inv, std::string_view key) {
  const auto* payload = std::get_if<json>(&inv.body);
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

Result<const json*> required_arg(const Invocation& inv, std::string_view key) {
  Args args(inv.command, inv.body);
  auto v = args.get<json>(key);
  if (!v) return v.error();
  // By this point get has confirmed that the body is a JSON object holding the key. The pointer
  // points into inv.body and is valid only as long as that body is.
  return &std::get<json>(inv.body).at(key);
}
// These helpers build a throwaway Args, so their errors use the same invalid-args wording as
// Args::get.
Result<std::string> string_arg(const Invocation& inv, std::string_view key) {
  return Args(inv.command, inv.body).get<std::string>(key);
}
Result<std::uint32_t> u32_arg(const Invocation& inv, std::string_view key) {
  return Args(inv.command, inv.body).get<std::uint32_t>(key);
}

}  // namespace bm::bridge
