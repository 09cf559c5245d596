/*
 * Tests minisign verification with keys and signatures made by the test tool's MinisignKey, in
 * both the prehashed and the legacy form. check parses a key text and a signature text and then
 * verifies them. with_line and patched_line build damaged inputs from good ones. Each case must
 * either pass or fail with one named message. The second test feeds Prehash in slices and expects
 * verify_hash to give the same verdicts as for the whole data.
 */
#include "platform/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/encoding/base64.hpp"
#include "tests/support/minisign_tool.hpp"

namespace bm::minisign {
namespace {
using testing::MinisignKey;

// The first failure is returned: key parsing, then signature parsing, then verify. A case
// therefore expects the message of whichever stage fails first.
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
    // With no newline left, nl is npos and nl - pos wraps to a huge count, so substr takes the
    // rest of the text.
    auto nl = text.find('\n', pos);
    auto cur = text.substr(pos, nl - pos);
    // Every output line ends in "\n". For "a\nb\n" with n = 1 and "x" the result is "a\nx\n". An n
    // past the last line changes nothing but a missing final newline.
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
  // The line must be valid base64 and `at` must lie inside its bytes; neither is checked here.
  auto bytes = *encoding::decode_base64(line);
  bytes[at] = byte;
  return with_line(text, n, encoding::encode_base64(bytes));
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryFault) {
  MinisignKey key, other;
  const std::string data = "installer bytes";
  const std::string pub = key.public_key_text();
  const std::string prehashed = key.sign(data), legacy = key.sign(data, true);
  // sign(data) gives the prehashed form and sign(data, true) the legacy one. These asserts make
  // sure each case below tests the form it names.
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
    // A case that should fail but passes yields an empty string, which differs from the expected
    // message, so the failure names the case.
    if (c.expect.empty()) EXPECT_TRUE(s) << c.what << ": " << s.message();
    else EXPECT_EQ(s ? std::string() : s.message(), c.expect) << c.what;
  }
}

// Slices of `piece` bytes, the last one shorter: 100000 bytes in pieces of 127 make 787 full
// slices and one of 51. piece must not be zero, or `at` never advances.
Hash prehash_in_pieces(std::string_view data, std::size_t piece) {
  Prehash hash;
  for (std::size_t at = 0; at < data.size(); at += piece) hash.update(data.substr(at, piece));
  return hash.finish();
}

TEST(Minisign, AHashTakenInPiecesChecksAsTheWholeData) {
  MinisignKey key, other;
  std::string data(100000, '\0');
  // A fixed, varied byte pattern, so every run signs and hashes the same input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  const auto pub = *read_public_key(key.public_key_text());
  const auto prehashed = *read_signature(key.sign(data)), legacy = *read_signature(key.sign(data, true));
  struct Case {
    const char* what;
    PublicKey key;
    Signature sig;
    Hash hash;
    std::string_view expect;  // empty: accepted
  } cases[] = {
      {"whole", pub, prehashed, prehash_in_pieces(data, data.size()), ""},
      {"odd pieces", pub, prehashed, prehash_in_pieces(data, 127), ""},
      {"other data", pub, prehashed, prehash_in_pieces(data.substr(1), 4096), kVerificationFailed},
      {"legacy signs the data, not its hash", pub, legacy, prehash_in_pieces(data, 4096), kVerificationFailed},
      {"another key", *read_public_key(other.public_key_text()), prehashed, prehash_in_pieces(data, 4096), kOtherKey},
  };
  for (auto& c : cases) {
    auto s = verify_hash(c.key, c.sig, c.hash);
    if (c.expect.empty()) EXPECT_TRUE(s) << c.what << ": " << s.message();
    else EXPECT_EQ(s ? std::string() : s.message(), c.expect) << c.what;
  }
  // Byte by byte is the same hash as all at once.
  EXPECT_EQ(prehash_in_pieces(data.substr(0, 3000), 1), prehash_in_pieces(data.substr(0, 3000), 3000));
}

}  // namespace
}  // namespace bm::minisign
