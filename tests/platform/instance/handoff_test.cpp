// The hand-over message and the names, the same on every system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/instance/instance.hpp"

namespace bm::instance {
namespace {

TEST(InstanceNames, Suffixes) {
  auto n = instance_names("app.brellowmint.desktop");
  EXPECT_EQ(n.lock_name, "app.brellowmint.desktop-sim");
  EXPECT_EQ(n.receiver_name, "app.brellowmint.desktop-sic");
  EXPECT_EQ(n.receiver_title, "app.brellowmint.desktop-siw");
}

TEST(HandoffText, EncodeAndDecode) {
  const std::string text = encode_handoff("/home/u/work", {"/opt/bm", "brellowmint://auth/callback?code=1"});
  EXPECT_EQ(text, std::string("/home/u/work|/opt/bm|brellowmint://auth/callback?code=1") + '\0');
  auto h = decode_handoff(text);
  EXPECT_EQ(h.working_directory, "/home/u/work");
  EXPECT_EQ(h.arguments, (std::vector<std::string>{"/opt/bm", "brellowmint://auth/callback?code=1"}));

  struct Case {
    std::string bytes;
    std::string directory;
    std::vector<std::string> arguments;
  } cases[] = {
      {std::string("no bar\0", 7), "no bar", {}},
      {std::string("|\0", 2), "", {""}},
      {"d|a|b", "d", {"a", "b"}},                           // no NUL: all bytes
      {std::string("d|a\0|ignored", 12), "d", {"a"}},       // stops at the first NUL
      {"d|a|x|y", "d", {"a", "x", "y"}},                    // a "|" inside an argument splits it
      {"d\xFF|a\xC3", "d\xEF\xBF\xBD", {"a\xEF\xBF\xBD"}},  // invalid UTF-8 replaced
      {"", "", {}},
  };
  for (const auto& c : cases) {
    auto d = decode_handoff(c.bytes);
    EXPECT_EQ(d.working_directory, c.directory) << c.bytes;
    EXPECT_EQ(d.arguments, c.arguments) << c.bytes;
  }
}

// A field holding "|" travels whole after the joined text; a receiver that
// reads only the joined text gets it as before.
TEST(HandoffText, FieldsHoldingBarsStayWhole) {
  using namespace std::string_literals;
  using V = std::vector<std::string>;
  const std::string link = "brellowmint://auth/callback?code=a|b&state=s";
  struct Case {
    const char* what;
    std::string directory;
    V arguments;
    std::string text;
  } written[] = {
      {"a link", "/w", {"/opt/bm", link}, "/w|/opt/bm|" + link + "\0/w\0/opt/bm\0"s + link + '\0'},
      {"a folder", "dir|with|bars", {"/opt/bm"}, "dir|with|bars|/opt/bm\0dir|with|bars\0/opt/bm\0"s},
      {"no arguments", "a|b", {}, "a|b|\0a|b\0"s},
      {"an empty argument", "a|b", {""}, "a|b|\0a|b\0\0"s},
  };
  for (const auto& c : written) {
    EXPECT_EQ(encode_handoff(c.directory, c.arguments), c.text) << c.what;
    auto d = decode_handoff(c.text);
    EXPECT_EQ(d.working_directory, c.directory) << c.what;
    EXPECT_EQ(d.arguments, c.arguments) << c.what;
  }

  // Fields that do not join to the text before them are not believed.
  struct Read {
    const char* what;
    std::string bytes;
    std::string directory;
    V arguments;
  } read[] = {
      {"fields of another text", "d|a\0x|y\0"s, "d", {"a"}},
      {"a field without its NUL", "d|a|b\0d\0a|b"s, "d", {"a", "b"}},
      {"a bar too many", "d|a|b\0d\0a\0"s, "d", {"a", "b"}},
      {"invalid UTF-8 in a field", "d|a|\xff\0d\0a|\xff\0"s, "d", {"a|\xEF\xBF\xBD"}},
  };
  for (const auto& c : read) {
    auto d = decode_handoff(c.bytes);
    EXPECT_EQ(d.working_directory, c.directory) << c.bytes;
    EXPECT_EQ(d.arguments, c.arguments) << c.bytes;
  }
}

}  // namespace
}  // namespace bm::instance
