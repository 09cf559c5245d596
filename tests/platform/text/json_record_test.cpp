// The ordered-record writer: members come out in the order they were added,
// at every depth, while the library's own values inside keep its form.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/text/json_record.hpp"

namespace bm {
namespace {

using text::JsonRecord;

// Each case pairs the writer's output with its exact expected text. A nlohmann::json object placed
// inside keeps the library's sorted keys. Adding a key again replaces its value at its first
// place. Bytes that are not UTF-8 come out as the replacement character.
TEST(JsonRecord, WritesMembersInTheirOrder) {
  // An empty optional is written as a default nlohmann::json, which prints as null.
  const std::optional<std::uint64_t> none;
  const struct {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"keys against their sorted order", JsonRecord{{"width", 1440u}, {"height", 900u}}.text(),
       R"({"width":1440,"height":900})"},
      {"nested records", JsonRecord{{"scaleFactor", 1.5}, {"size", JsonRecord{{"width", 3}, {"height", 2}}}}.text(),
       R"({"scaleFactor":1.5,"size":{"width":3,"height":2}})"},
      {"a list of records", text::json_list({JsonRecord{{"b", 1}, {"a", 2}}, JsonRecord{}}), R"([{"b":1,"a":2},{}])"},
      {"a library object stays sorted", JsonRecord{{"z", nlohmann::json{{"b", 1}, {"a", 2}}}, {"y", true}}.text(),
       R"({"z":{"a":2,"b":1},"y":true})"},
      {"null and absent values",
       JsonRecord{{"event", "Started"}, {"data", JsonRecord{{"contentLength", nullptr}}}}.text(),
       R"({"event":"Started","data":{"contentLength":null}})"},
      {"an optional", JsonRecord{{"n", none ? nlohmann::json(*none) : nlohmann::json()}}.text(), R"({"n":null})"},
      {"a repeated key keeps its place", JsonRecord{{"a", 1}, {"b", 2}}.add("a", 3).text(), R"({"a":3,"b":2})"},
      {"keys and texts escaped", JsonRecord{{"q\"k", "line\nbreak"}}.text(), R"({"q\"k":"line\nbreak"})"},
      {"text that is not UTF-8", JsonRecord{{"name", std::string("a\xff")}}.text(), "{\"name\":\"a\xef\xbf\xbd\"}"},
      {"an empty list", text::json_list({}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace bm
