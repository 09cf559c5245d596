/*
 * Converts and frees wide texts the runtime allocated, and copies texts into COM task memory so
 * the receiver can free them.
 */
#include "platform/host/win32_com.hpp"

#include <algorithm>

namespace bm::host::win32 {

std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

LPWSTR co_copy(std::wstring_view text) {
  // One more wchar_t for the terminating null; a failed allocation returns null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

}  // namespace bm::host::win32
