// Windows' random source: ProcessPrng from bcryptprimitives.dll (Windows 10
// and later, never fails), else RtlGenRandom (SystemFunction036 of
// advapi32.dll) where that function is missing.
#include <windows.h>

#include <limits>

#include "platform/os/win32_util.hpp"
#include "platform/random/random.hpp"

namespace bm::random {

namespace {
using Prng = BOOL(WINAPI*)(PUCHAR, SIZE_T);
using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);

struct Source {
  Prng prng = win32::system_function<Prng>(L"bcryptprimitives.dll", "ProcessPrng");
  GenRandom gen = prng != nullptr ? nullptr : win32::system_function<GenRandom>(L"advapi32.dll", "SystemFunction036");
};
}  // namespace

Status fill_random(std::span<std::uint8_t> out) {
  static const Source source;
  if (source.prng != nullptr) {
    source.prng(out.data(), out.size());
    return {};
  }
  if (source.gen == nullptr) return fail("no system random source (ProcessPrng, RtlGenRandom)");
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    if (!source.gen(out.data() + done, chunk)) return fail("RtlGenRandom failed");
    done += chunk;
  }
  return {};
}

}  // namespace bm::random
