// The JSON gate of the page readers: it must judge every text as the JSON
// library does, which each case checks against the library itself.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/text/json_text.hpp"

namespace bm {
namespace {

TEST(JsonText, JudgesAsTheLibraryDoes) {
  const std::string cases[] = {
      // shapes
      "{}",
      "[]",
      " {\"a\":[1,{\"b\":null}],\"c\":true} \n",
      "\"s\"",
      "0",
      "-0",
      "false",
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "{} {}",
      "[]]",
      "nul",
      "truex",
      "[\"a\"\"b\"]",
      std::string(2000, '[') + std::string(2000, ']'),
      std::string(2000, '[') + std::string(1999, ']'),
      // numbers
      "01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "-",
      "+1",
      "1.5e-3",
      "1E5",
      "123456789012345678901234567890",
      "1e308",
      "2e308",
      "-1.8e308",
      "1e-400",
      "0.0000001e-320",
      "0e999999",
      "1" + std::string(400, '0'),
      "0." + std::string(400, '0') + "1",
      "1" + std::string(300, '0') + "e8",
      "1" + std::string(300, '0') + "e9",
      // strings
      "\"\\u00e9\\n\\/\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83dx\"",
      "\"\\ud83d\\u0041\"",
      "\"tab\there\"",
      std::string("\"a\0b\"", 5),
      "\"caf\xc3\xa9\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"unterminated",
      "\"\\",
      "\xc3\xa9",
      // a byte order mark
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      " \xEF\xBB\xBF{}",
      // a NUL byte where a token may start ends the input
      std::string("1\0{\"x", 5),
      std::string("{} \0]", 5),
      std::string("[1\0]", 4),
      std::string("\0", 1),
      std::string("tr\0e", 4),
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_json_text(c), nlohmann::json::accept(c)) << c.substr(0, 60);
}

}  // namespace
}  // namespace bm
