// Reading a page command's arguments from the call's payload, with the
// argument errors every command refuses with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/transport/protocol.hpp"

namespace bm::bridge {

// "invalid args `{key}` for command `{command}`: {error}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);
// The JSON reader's message for a value of the wrong type, e.g.
// "invalid type: string \"x\", expected u32".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The reader of one value: the JSON reader's text on a mismatch.
template <class T>
Result<T> read_value(const nlohmann::json& value);
template <>
Result<std::string> read_value(const nlohmann::json& value);
template <>
Result<bool> read_value(const nlohmann::json& value);
template <>
Result<double> read_value(const nlohmann::json& value);
template <>
Result<std::int32_t> read_value(const nlohmann::json& value);
template <>
Result<std::uint32_t> read_value(const nlohmann::json& value);
template <>
Result<std::uint16_t> read_value(const nlohmann::json& value);
template <>
Result<std::uint8_t> read_value(const nlohmann::json& value);
template <>
Result<nlohmann::json> read_value(const nlohmann::json& value);
template <>
Result<std::vector<std::string>> read_value(const nlohmann::json& value);

// A command's payload; every error is already in the invalid-args form.
class Args {
 public:
  Args(std::string_view command, const BridgeBody& body) : command_(command), body_(&body) {}

  // Required: a missing key is "command {command} missing required key {key}";
  // null is a value of the wrong type.
  template <class T>
  Result<T> get(std::string_view key) const {
    auto v = lookup(key, /*null_is_absent=*/false);
    if (!v) return v.error();
    if (!*v) return missing(key);
    auto out = read_value<T>(**v);
    if (!out) return wrap(key, out.message());
    return out;
  }
  // Optional: absent or null is none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return v.error();
    if (!*v) return std::optional<T>();
    auto out = read_value<T>(**v);
    if (!out) return wrap(key, out.message());
    return std::optional<T>(std::move(out).value());
  }
  // Bytes: an array of numbers 0..255 (or the raw body of a binary call).
  Result<std::string> bytes(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // The value under key (null when absent, and for JSON null when
  // `null_is_absent`); an error when the payload is no object.
  Result<const nlohmann::json*> lookup(std::string_view key, bool null_is_absent = true) const;
  Error missing(std::string_view key) const;
  Error wrap(std::string_view key, std::string_view error) const;

  std::string command_;
  const BridgeBody* body_;
};

// Single reads for a handler that needs one or two keys. find_arg: the value
// under `key`, none when absent or when the payload is not an object.
const nlohmann::json* find_arg(const Invocation& inv, std::string_view key);
Result<const nlohmann::json*> required_arg(const Invocation& inv, std::string_view key);
Result<std::string> string_arg(const Invocation& inv, std::string_view key);
Result<std::uint32_t> u32_arg(const Invocation& inv, std::string_view key);

}  // namespace bm::bridge
