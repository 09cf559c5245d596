/*
 * Parses minisign key and signature text and checks Ed25519 signatures with libsodium. Each reader
 * base64-decodes fixed lines to an exact length, then slices out the algorithm, the key id and the
 * key or signature. verify and verify_hash first match key ids. They then check the signature over
 * the data, or over its BLAKE2b-512 hash when prehashed, and finally the global signature.
 */
#include "platform/minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/encoding/base64.hpp"

namespace bm::minisign {
namespace {

// Lines end at a line feed; a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // The carriage return is dropped only before a line feed, and a final line feed adds no empty
    // line: "a\r\nb\n" gives "a" and "b", while a lone "a\r" stays as it is.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = encoding::decode_base64(line);
  // A failed decode or a wrong length gives nullopt, so callers may slice fixed offsets without
  // further bounds checks.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Reads exactly N bytes; every caller passes a view at least N long, cut from a buffer whose
  // size decode_exact fixed.
  std::memcpy(out.data(), from.data(), N);
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
  // 42 bytes: 2 of algorithm, 8 of key id, 32 of Ed25519 key. The first line, the untrusted
  // comment, is never read.
  auto bytes = decode_exact(lines[1], 42);
  if (!bytes) return fail(std::string(kInvalidEncoding));
  // A key accepts both "Ed" and "ED"; the signature alone decides which form is checked.
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail(std::string(kUnsupportedAlgorithm));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  static constexpr std::string_view kTrusted = "trusted comment: ";
  auto lines = lines_of(text);
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail(std::string(kInvalidEncoding));
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
  auto sig = decode_exact(lines[1], 74);
  auto global = decode_exact(lines[3], 64);
  if (!sig || !global) return fail(std::string(kInvalidEncoding));
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail(std::string(kUnsupportedAlgorithm));
  Signature s;
  s.prehashed = alg == "ED";
  copy_into(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(s.signature, std::string_view(*sig).substr(10, 64));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(s.global_signature, *global);
  return s;
}

namespace {

// The signature over `signed_bytes` (the data, or its hash), then the global
// signature over the signature and the trusted comment.
Status check_signatures(const PublicKey& key, const Signature& signature, const unsigned char* signed_bytes,
                        std::size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, length, key.key.data()) != 0)
    return fail(std::string(kVerificationFailed));
  // The global signature covers the 64 signature bytes followed by the trusted comment, so an
  // altered comment fails here even when the first check passed.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return fail(std::string(kVerificationFailed));
  return {};
}

Status check_key(const PublicKey& key, const Signature& signature) {
  // Key ids are compared before sodium_init, so a mismatch always reports kOtherKey; a failed init
  // reports a failed verification.
  if (key.key_id != signature.key_id) return fail(std::string(kOtherKey));
  if (sodium_init() < 0) return fail(std::string(kVerificationFailed));
  return {};
}

}  // namespace

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (auto s = check_key(key, signature); !s) return s;
  if (signature.prehashed) {
    Prehash hash;
    hash.update(data);
    return check_signatures(key, signature, hash.finish().data(), sizeof(Hash));
  }
  return check_signatures(key, signature, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

Status verify_hash(const PublicKey& key, const Signature& signature, const Hash& hash) {
  if (auto s = check_key(key, signature); !s) return s;
  // A legacy signature signs the data itself, so it cannot be checked against a hash.
  if (!signature.prehashed) return fail(std::string(kVerificationFailed));
  return check_signatures(key, signature, hash.data(), hash.size());
}

struct Prehash::State {
  crypto_generichash_state state;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  // Picks the fastest hash code for this processor; a failed init leaves the
  // portable one, which gives the same hash.
  [[maybe_unused]] const int ready = sodium_init();
  // Unkeyed, with an output as long as Hash (64 bytes).
  crypto_generichash_init(&state_->state, nullptr, 0, sizeof(Hash));
}

Prehash::~Prehash() = default;

void Prehash::update(std::string_view bytes) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Hash Prehash::finish() {
  Hash out;
  crypto_generichash_final(&state_->state, out.data(), out.size());
  return out;
}

}  // namespace bm::minisign
