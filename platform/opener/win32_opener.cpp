// Windows backend of the opener: the shell's folder display for a directory,
// ShellExecuteExW (the default action of the target's type) for the rest.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/opener/opener.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::opener {

namespace {

// A directory, but not a symbolic link, junction or other name surrogate.
bool is_plain_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return !IsReparseTagNameSurrogate(data.dwReserved0);
}

bool show_folder(const std::wstring& path) {
  // The shell's folder display needs COM on this thread; a thread that has it
  // in another mode already serves as it is.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool shown = false;
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str())) {
    shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    ILFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return shown;
}

Status shell_execute(const wchar_t* verb, const std::wstring& file, const std::wstring* parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;  // 112 bytes on x64
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters != nullptr ? parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(win32::last_error_text());
  return {};
}

}  // namespace

Status open_with_system_handler(std::string_view target, const std::optional<std::string>& program) {
  const std::wstring wtarget = win32::wide(target);
  if (program) {
    // The target is the program's one argument: no text of it can add options.
    const std::wstring parameters = win32::quote_argument(wtarget);
    return shell_execute(nullptr, win32::wide(*program), &parameters);
  }
  const wchar_t* verb = nullptr;
  if (is_plain_directory(wtarget)) {
    if (show_folder(wtarget)) return {};
    verb = L"explore";
  }
  return shell_execute(verb, wtarget, nullptr);
}

}  // namespace bm::opener
