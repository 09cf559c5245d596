// Helpers of the Windows code: wide text, the system's error texts, owned
// handles and functions looked up in a system DLL.
#pragma once

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/utf16.hpp"

namespace bm::win32 {

// UTF-8 to the wide text of Windows calls, and back; malformed UTF-8 and
// unpaired surrogates become U+FFFD. Inline and on the system's own
// converter, so that a module built without the platform library (the
// WebView2 stand-in) converts as the program does.
inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty() || w.size() > INT_MAX) return {};
  const int size = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

inline std::u16string_view as_utf16(std::wstring_view w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}

// This program's own file; empty when the system cannot tell.
std::wstring module_path();

// `arg` quoted so that CommandLineToArgvW (and the C runtime) read it back as
// exactly one argument, whatever it holds.
std::wstring quote_argument(std::wstring_view arg);

// The system's message for an error code (GetLastError's, WinHTTP's) or an
// HRESULT, e.g. "The system cannot find the file specified. (os error 2)".
std::string error_text(DWORD code);
inline std::string error_text(HRESULT hr) { return error_text(static_cast<DWORD>(hr)); }
inline std::string last_error_text() { return error_text(GetLastError()); }

// A handle that closes itself: Traits gives its type, whether a value is open
// (`valid`) and how to close it (`close`). Move-only.
template <class Traits>
class UniqueHandle {
 public:
  using type = typename Traits::type;

  UniqueHandle() = default;
  explicit UniqueHandle(type h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  type get() const { return h_; }
  explicit operator bool() const { return Traits::valid(h_); }
  // Gives the handle up without closing it.
  type release() { return std::exchange(h_, type{}); }
  void reset(type h = type{}) {
    if (Traits::valid(h_)) Traits::close(h_);
    h_ = h;
  }

 private:
  type h_{};
};

// A kernel object's handle. Files answer INVALID_HANDLE_VALUE for none, the
// other calls null.
struct KernelHandleTraits {
  using type = HANDLE;
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using Handle = UniqueHandle<KernelHandleTraits>;

// A function of a system DLL that older Windows versions may lack, from the
// system folder only (a copy beside the program is never taken); null when
// missing. The DLL stays loaded.
template <class F>
F system_function(const wchar_t* dll, const char* name) {
  HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace bm::win32
