// Windows' random source: ProcessPrng from bcryptprimitives.dll (Windows 10
// and later, never fails), else RtlGenRandom (SystemFunction036 of
// advapi32.dll) where that function is missing.
#include <windows.h>

#include <limits>

#include "platform/random/random.hpp"

namespace bm::random {

namespace {
using Prng = BOOL(WINAPI*)(PUCHAR, SIZE_T);
using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);

template <class F>
F find(const wchar_t* dll, const char* name) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // The module stays loaded for the life of the process.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Source {
  Prng prng = find<Prng>(L"bcryptprimitives.dll", "ProcessPrng");
  GenRandom gen = prng != nullptr ? nullptr : find<GenRandom>(L"advapi32.dll", "SystemFunction036");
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
