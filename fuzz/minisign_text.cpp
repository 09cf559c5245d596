// The minisign key and signature readers, and the whole signature check on
// base64 input: never crash; every refusal carries a message.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "context/updater/installer.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/minisign/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bm;
  FuzzedDataProvider in(data, size);
  std::string key_text = in.ConsumeRandomLengthString(256);
  std::string sig_text = in.ConsumeRandomLengthString(512);
  std::string payload = in.ConsumeRemainingBytesAsString();
  auto key = minisign::read_public_key(key_text);
  auto sig = minisign::read_signature(sig_text);
  if (key && sig) {
    auto verified = minisign::verify(*key, *sig, payload);
    if (!verified && verified.message().empty()) __builtin_trap();
  }
  auto status =
      updater::verify_update_signature(payload, encoding::encode_base64(sig_text), encoding::encode_base64(key_text));
  if (!status && status.message().empty()) __builtin_trap();
  (void)updater::verify_update_signature(payload, sig_text, key_text);  // raw text as base64
  return 0;
}
