// Reading a page command's arguments: the keys of the call's payload object.
// Every failure is the page-visible "invalid args" text for that key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "src/bridge/dispatch.hpp"

namespace bm::bridge {

// "invalid args `{key}` for command `{command}`: {error}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);
// The JSON reader's message for a value of the wrong type, e.g.
// "invalid type: string \"x\", expected u32".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The value under `key`; none when absent or when the payload is not an object.
const nlohmann::json* find_arg(const Invocation& inv, std::string_view key);
// As find_arg, failing with "command {command} missing required key {key}".
Result<const nlohmann::json*> required_arg(const Invocation& inv, std::string_view key);
Result<std::string> string_arg(const Invocation& inv, std::string_view key);
Result<std::uint32_t> u32_arg(const Invocation& inv, std::string_view key);

}  // namespace bm::bridge
