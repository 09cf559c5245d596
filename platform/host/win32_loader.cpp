#include "platform/host/win32_loader.hpp"

#include <string>

#include "platform/host/win32_com.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::host::wv2 {
namespace {

// The evergreen runtime's client key under EdgeUpdate.
constexpr const wchar_t* kRuntimeClient =
    L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring exe_folder() {
  const std::wstring path = ::bm::win32::module_path();
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return buf;
}

bool file_exists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// An installed runtime: its version and the folder of its client DLL.
struct Runtime {
  std::wstring version;
  std::wstring dll;
  int kind = 0;  // 0 evergreen, 1 a runtime folder named by the environment
};

constexpr const wchar_t* kClientDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

bool find_in_folder(const std::wstring& folder, Runtime* out) {
  std::wstring dll = folder + kClientDll;
  if (!file_exists(dll)) return false;
  out->dll = dll;
  out->kind = 1;
  // The folder's version is that of its client DLL.
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  std::string data(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (size && GetFileVersionInfoW(dll.c_str(), 0, size, data.data()) &&
      VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) && info) {
    out->version = std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
                   L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
                   std::to_wstring(LOWORD(info->dwFileVersionLS));
  } else {
    out->version = L"0.0.0.0";
  }
  return true;
}

// The machine-wide installs first (32- and 64-bit views), then the user's.
bool find_evergreen(Runtime* out) {
  struct Place {
    HKEY root;
    const wchar_t* prefix;
  } places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE"},
      {HKEY_CURRENT_USER, L"Software"},
  };
  for (const auto& p : places) {
    std::wstring key = std::wstring(p.prefix) + kRuntimeClient;
    std::wstring version = registry_text(p.root, key, L"pv");
    std::wstring location = registry_text(p.root, key, L"location");
    if (version.empty() || version == L"0.0.0.0" || location.empty()) continue;
    std::wstring dll = location + L"\\" + version + kClientDll;
    if (!file_exists(dll)) continue;
    *out = {version, dll, 0};
    return true;
  }
  return false;
}

bool find_runtime(LPCWSTR browser_folder, Runtime* out) {
  if (browser_folder && *browser_folder) return find_in_folder(browser_folder, out);
  wchar_t env[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", env, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) return find_in_folder(env, out);
  return find_evergreen(out);
}

HRESULT STDAPICALLTYPE builtin_version(LPCWSTR browser_folder, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  Runtime rt;
  if (!find_runtime(browser_folder, &rt)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = win32::co_copy(rt.version);
  return *version ? S_OK : E_OUTOFMEMORY;
}

// The runtime's client DLL makes the environment; its entry takes the
// runtime's kind ahead of the public arguments.
using ClientCreateFn = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_kind, LPCWSTR user_data,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

HRESULT STDAPICALLTYPE builtin_create(LPCWSTR browser_folder, LPCWSTR user_data,
                                      ICoreWebView2EnvironmentOptions* options,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  Runtime rt;
  if (!find_runtime(browser_folder, &rt)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HMODULE client = LoadLibraryExW(rt.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<ClientCreateFn>(
      reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, rt.kind, user_data && *user_data ? user_data : nullptr, options, handler);
}

Loader resolve() {
  std::wstring folder = exe_folder();
  if (!folder.empty()) {
    // Only the copy beside the executable, never one found on the search path.
    if (HMODULE dll = LoadLibraryExW((folder + L"\\WebView2Loader.dll").c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH)) {
      Loader l;
      l.get_available_version = reinterpret_cast<GetVersionFn>(
          reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
      l.create_environment = reinterpret_cast<CreateEnvironmentFn>(
          reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
      if (l.get_available_version && l.create_environment) return l;
      FreeLibrary(dll);
    }
  }
  return {builtin_version, builtin_create};
}

}  // namespace

const Loader& loader() {
  static const Loader l = resolve();
  return l;
}

}  // namespace bm::host::wv2
