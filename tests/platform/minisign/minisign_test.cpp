#include "platform/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/encoding/base64.hpp"
#include "tests/support/minisign_tool.hpp"

namespace bm::minisign {
namespace {
using testing::MinisignKey;

Status check(const std::string& pub, const std::string& sig, const std::string& data) {
  auto k = read_public_key(pub);
  if (!k) return k.error();
  auto s = read_signature(sig);
  if (!s) return s.error();
  return verify(*k, *s, data);
}

// Replaces line `n` (0-based) of a signature or key text.
std::string with_line(const std::string& text, std::size_t n, const std::string& line) {
  std::string out;
  std::size_t i = 0, pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    auto cur = text.substr(pos, nl - pos);
    out += (i == n ? line : cur) + "\n";
    ++i;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Line `n` decoded, patched at byte `at`, encoded again.
std::string patched_line(const std::string& text, std::size_t n, std::size_t at, char byte) {
  std::istringstream in(text);
  std::string line;
  for (std::size_t i = 0; i <= n; ++i) std::getline(in, line);
  auto bytes = *encoding::decode_base64(line);
  bytes[at] = byte;
  return with_line(text, n, encoding::encode_base64(bytes));
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryFault) {
  MinisignKey key, other;
  const std::string data = "installer bytes";
  const std::string pub = key.public_key_text();
  const std::string prehashed = key.sign(data), legacy = key.sign(data, true);
  ASSERT_TRUE(read_signature(prehashed)->prehashed);
  ASSERT_FALSE(read_signature(legacy)->prehashed);

  struct Case {
    const char* what;
    std::string pub, sig, data;
    std::string_view expect;  // empty: accepted
  } cases[] = {
      {"prehashed", pub, prehashed, data, ""},
      {"legacy", pub, legacy, data, ""},
      {"CRLF line ends", pub, std::regex_replace(prehashed, std::regex("\n"), "\r\n"), data, ""},
      {"tampered data", pub, prehashed, data + "!", kVerificationFailed},
      {"tampered data, legacy", pub, legacy, "Installer bytes", kVerificationFailed},
      {"tampered trusted comment", pub, with_line(prehashed, 2, "trusted comment: other"), data, kVerificationFailed},
      {"another key", other.public_key_text(), prehashed, data, kOtherKey},
      {"key line missing", "untrusted comment: x\n", prehashed, data, kInvalidEncoding},
      {"key of another length", "c\nRWQ=\n", prehashed, data, kInvalidEncoding},
      {"key algorithm", patched_line(pub, 1, 1, 'x'), prehashed, data, kUnsupportedAlgorithm},
      {"signature algorithm", pub, patched_line(prehashed, 1, 1, 'x'), data, kUnsupportedAlgorithm},
      {"no trusted prefix", pub, with_line(prehashed, 2, "comment: t"), data, kInvalidEncoding},
      {"global signature missing", pub, with_line(prehashed, 3, ""), data, kInvalidEncoding},
      {"three lines", pub, "a\nb\ntrusted comment: c", data, kInvalidEncoding},
      {"signature not base64", pub, with_line(prehashed, 1, "!!!!"), data, kInvalidEncoding},
  };
  for (auto& c : cases) {
    auto s = check(c.pub, c.sig, c.data);
    if (c.expect.empty()) EXPECT_TRUE(s) << c.what << ": " << s.message();
    else EXPECT_EQ(s ? std::string() : s.message(), c.expect) << c.what;
  }
}

}  // namespace
}  // namespace bm::minisign
