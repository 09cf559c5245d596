/*
 * Reads typed arguments out of a page command's JSON payload. find_arg looks a key up in the
 * invocation's body, required_arg turns a missing key into an error, and string_arg and u32_arg
 * add a type check on top of that. Every error text is built by invalid_args, wrapped around
 * either the missing-key message or invalid_type's account of the value that was actually sent.
 */
#include "src/bridge/args.hpp"

namespace bm::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(error);
}

// Each JSON kind gets its own word. Scalars also show their dumped value so the page sees what it
// sent, e.g. true checked for "a string" gives "invalid type: boolean `true`, expected a string".
// Arrays and objects are named only as sequence or map, without their contents.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  std::string what;
  switch (value.type()) {
    case nlohmann::json::value_t::null: what = "null"; break;
    case nlohmann::json::value_t::boolean: what = "boolean `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: what = "integer `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: what = "floating point `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::string: what = "string " + to_json_text(value); break;
    case nlohmann::json::value_t::array: what = "sequence"; break;
    case nlohmann::json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

// Gives none when the body holds the variant's other alternative rather than a JSON value, and
// when the JSON value is not an object (an array payload, for example), as well as when the key is
// absent.
const nlohmann::json* find_arg(const Invocation& inv, std::string_view key) {
  const auto* payload = std::get_if<nlohmann::json>(&inv.body);
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

Result<const nlohmann::json*> required_arg(const Invocation& inv, std::string_view key) {
  if (const auto* value = find_arg(inv, key)) return value;
  // Both the key and the command appear twice, e.g. key "x" of "foo" gives "invalid args `x` for
  // command `foo`: command foo missing required key x".
  return fail(invalid_args(key, inv.command, "command " + inv.command + " missing required key " + std::string(key)));
}

Result<std::string> string_arg(const Invocation& inv, std::string_view key) {
  auto value = required_arg(inv, key);
  if (!value) return value.error();
  if (!(*value)->is_string()) return fail(invalid_args(key, inv.command, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

// Parsed non-negative integers are stored unsigned and negative ones signed, so both branches are
// range-checked. 4294967296 or -1 are integers out of range and get "invalid value: integer `...`,
// expected u32"; 1.5 is not an integer and gets invalid_type's "floating point `1.5`".
Result<std::uint32_t> u32_arg(const Invocation& inv, std::string_view key) {
  auto value = required_arg(inv, key);
  if (!value) return value.error();
  const nlohmann::json& v = **value;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  if (v.is_number_integer())
    return fail(invalid_args(key, inv.command, "invalid value: integer `" + v.dump() + "`, expected u32"));
  return fail(invalid_args(key, inv.command, invalid_type(v, "u32")));
}

}  // namespace bm::bridge
