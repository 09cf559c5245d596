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
      {"d|a|b", "d", {"a", "b"}},                              // no NUL: all bytes
      {std::string("d|a\0|ignored", 12), "d", {"a"}},          // stops at the first NUL
      {"d|a|x|y", "d", {"a", "x", "y"}},                       // a "|" inside an argument splits it
      {"d\xFF|a\xC3", "d\xEF\xBF\xBD", {"a\xEF\xBF\xBD"}},     // invalid UTF-8 replaced
      {"", "", {}},
  };
  for (const auto& c : cases) {
    auto d = decode_handoff(c.bytes);
    EXPECT_EQ(d.working_directory, c.directory) << c.bytes;
    EXPECT_EQ(d.arguments, c.arguments) << c.bytes;
  }
}

}  // namespace
}  // namespace bm::instance
