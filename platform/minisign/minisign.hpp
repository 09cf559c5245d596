// minisign public keys and signatures: the legacy form that signs the data
// itself ("Ed") and the prehashed form that signs its BLAKE2b-512 hash
// ("ED"), with the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the key.
Result<PublicKey> read_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted
// comment, global signature.
Result<Signature> read_signature(std::string_view text);
// Checks the key id, the signature over `data` and the global signature.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

using Hash = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 hash a prehashed signature signs, taken a piece at a time.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;
  void update(std::string_view bytes);
  Hash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// As `verify`, given the data's Prehash; only a prehashed signature signs it.
Status verify_hash(const PublicKey& key, const Signature& signature, const Hash& hash);

}  // namespace bm::minisign
