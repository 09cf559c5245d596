#include "platform/os/win32_util.hpp"

#include <cstdio>

namespace bm::win32 {

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

std::wstring quote_argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  out.append(backslashes, L'\\');  // doubled before the closing quote
  out.push_back(L'"');
  return out;
}

std::string error_text(DWORD code) {
  // An HRESULT that wraps a system error has that error's text.
  const bool hresult = (code & 0x80000000u) != 0;
  DWORD lookup = code;
  if (hresult && HRESULT_FACILITY(code) == FACILITY_WIN32) lookup = HRESULT_CODE(code);
  // WinHTTP's own errors (12001 and up) have their texts in winhttp.dll, when
  // it is loaded; the system's table comes after it.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE winhttp = lookup >= 12000 && lookup < 13000 ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  if (winhttp != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(flags, winhttp, lookup, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) message = L"system error";
  char number[16];
  std::snprintf(number, sizeof number, hresult ? "0x%08lX" : "%lu", static_cast<unsigned long>(code));
  return narrow(message) + " (os error " + number + ")";
}

}  // namespace bm::win32
