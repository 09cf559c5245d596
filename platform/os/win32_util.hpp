// Helpers of the Windows backends: wide text and the system's error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text/utf16.hpp"

namespace bm::win32 {

// UTF-8 to the wide text of Windows calls (malformed bytes become U+FFFD).
inline std::wstring wide(std::string_view utf8) {
  const std::u16string w = text::utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

inline std::u16string_view as_utf16(std::wstring_view w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}

// Wide text to UTF-8; unpaired surrogates become U+FFFD.
inline std::string narrow(std::wstring_view w) { return text::utf16_to_utf8(as_utf16(w)); }

// This program's own file; empty when the system cannot tell.
std::wstring module_path();

// `arg` quoted so that CommandLineToArgvW (and the C runtime) read it back as
// exactly one argument, whatever it holds.
std::wstring quote_argument(std::wstring_view arg);

// The system's message for an error code, e.g. "The system cannot find the
// file specified. (os error 2)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace bm::win32
