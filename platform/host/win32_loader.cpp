/*
 * Finds a WebView2 runtime and creates environments from it, with or without the loader DLL.
 * loader() hands out two entry points that resolve on first use: to WebView2Loader.dll beside the
 * executable when it exports both functions, else to built-in versions. The built-ins take an
 * explicit browser folder (from environment variable, policy or argument) when there is one, else
 * search the registered release channels in the configured order and require the client DLL to
 * exist. plan_environment adds the user-data folder and extra browser arguments from overrides,
 * and create_with fills in a default target version before delegating.
 */
#include "platform/host/win32_loader.hpp"

#include <string>
#include <vector>

#include "platform/host/win32_com.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::host::wv2 {
namespace {

// A release channel's client key under EdgeUpdate and the install folder its
// installer uses when the registration names none.
struct Channel {
  // The registry subkey under the update clients' key that holds this channel's pv and location
  // values.
  const wchar_t* client;
  // Appended to the scope's default root folder when the registration names no location.
  const wchar_t* folder;
};
// Stable (the WebView2 runtime), beta, dev, canary: the channel numbers of
// WEBVIEW2_RELEASE_CHANNELS are indexes here.
constexpr Channel kChannels[] = {
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"\\Microsoft\\EdgeWebView\\Application"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"\\Microsoft\\Edge Beta\\Application"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"\\Microsoft\\Edge Dev\\Application"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"\\Microsoft\\Edge SxS\\Application"},
};
// The size of kChannels; channel_order only yields indexes below it.
constexpr int kChannelCount = 4;

// Appended to a runtime folder (find_in_folder) or to location plus version (find_installed); a
// file there marks a usable runtime.
constexpr const wchar_t* kClientDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// A policy lives under this key plus the policy's name, as one value per executable file name or
// "*".
constexpr const wchar_t* kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

std::wstring exe_path() { return ::bm::win32::module_path(); }

std::wstring exe_folder() {
  const std::wstring path = exe_path();
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The part after the last separator, or the whole path; it names the per-program policy value.
std::wstring exe_name() {
  const std::wstring path = exe_path();
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The first call returns the size needed including the terminator, 0 for an unset variable, so
// unset and empty both give an empty string; the second returns the length without it, and resize
// drops the trailing null.
std::wstring environment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = GetEnvironmentVariableW(name, out.data(), n);
  out.resize(n);
  return out;
}

// A text or number value; numbers as their decimal text.
std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  // This call only measures: size receives the value's byte count.
  DWORD type = 0, size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &size) != ERROR_SUCCESS)
    return {};
  // One wchar_t beyond the bytes, so the text ends in a null even if the stored one does not; a
  // 4-byte DWORD gets 3 wchar_t, 6 bytes.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, buf.data(), &size) !=
      ERROR_SUCCESS)
    return {};
  // The DWORD lies in the first 4 bytes of buf; 1 becomes "1".
  if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<const DWORD*>(buf.data()));
  // Cut at the first null, since the buffer holds the terminator and the spare slot.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return buf;
}

// An override: the environment variable, else the policy for this program
// (by its file name, then "*"), the machine's before the user's.
std::wstring override_of(const wchar_t* variable, const wchar_t* policy) {
  std::wstring value = environment(variable);
  if (!value.empty()) return value;
  const std::wstring key = std::wstring(kPolicies) + policy;
  const std::wstring name = exe_name();
  // Four lookups in this order: machine and program name, machine and "*", user and program name,
  // user and "*"; the first non-empty one wins, so a machine-wide "*" beats a per-user per-program
  // value.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* app : {name.c_str(), L"*"}) {
      value = registry_text(root, key, app);
      if (!value.empty()) return value;
    }
  }
  return {};
}

bool is_relative(const std::wstring& path) {
  // A drive path such as "C:..." is absolute, as is one starting with a slash or backslash, which
  // covers UNC paths too.
  if (path.size() >= 2 && path[1] == L':') return false;
  return !(path.size() >= 1 && (path[0] == L'\\' || path[0] == L'/'));
}

// Relative paths are the executable's folder's, not the working folder's.
std::wstring absolute(const std::wstring& path) {
  // Empty stays empty, so an unset user-data folder stays unset instead of becoming the
  // executable's folder.
  if (path.empty() || !is_relative(path)) return path;
  return exe_folder() + L"\\" + path;
}

bool file_exists(const std::wstring& path) {
  // A directory of that name does not count.
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A runtime folder: its version is that of its client DLL.
bool find_in_folder(const std::wstring& folder, Plan* out) {
  std::wstring dll = folder + kClientDll;
  if (!file_exists(dll)) return false;
  out->client_dll = dll;
  // Kind 1 marks a runtime from a fixed folder, 0 an installed channel; builtin_create passes it
  // to the client DLL.
  out->runtime_kind = 1;
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  std::string data(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (size && GetFileVersionInfoW(dll.c_str(), 0, size, data.data()) &&
      VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) && info) {
    // Four 16-bit parts of the two 32-bit version words: MS 0x00780000 and LS 0x08D10030 give
    // "120.0.2257.48".
    out->version =
        std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
        std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
  } else {
    // A DLL without a readable version resource still counts as a runtime.
    out->version = L"0.0.0.0";
  }
  return true;
}

// The channels to search, in order: WEBVIEW2_RELEASE_CHANNELS ("0,2") or its
// policy picks them, stable to canary unless the search kind (or the older
// channel preference) is 1, least stable first.
std::vector<int> channel_order() {
  std::vector<int> order;
  const std::wstring chosen = override_of(L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels");
  bool picked[kChannelCount] = {};
  bool any = false;
  // Each digit 0 to 3 anywhere in the text picks that channel; other characters, commas included,
  // are ignored, so "7" picks none and all channels are searched.
  for (wchar_t c : chosen) {
    if (c >= L'0' && c < L'0' + kChannelCount) picked[c - L'0'] = any = true;
  }
  std::wstring kind = override_of(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind");
  if (kind.empty()) kind = override_of(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference");
  // Only the exact text "1" reverses the order.
  const bool least_stable_first = kind == L"1";
  for (int i = 0; i < kChannelCount; ++i) {
    // With "0,2" and kind "1", i = 0..3 gives c = 3, 2, 1, 0 and keeps 2, then 0; with no kind it
    // keeps 0, then 2.
    int c = least_stable_first ? kChannelCount - 1 - i : i;
    if (!any || picked[c]) order.push_back(c);
  }
  return order;
}

// A channel's registration, machine-wide (32- and 64-bit views) before the
// user's; a `pv` of 0.0.0.0 is what an uninstall leaves behind. Without
// `location` the installer's own folder for that scope is meant.
bool find_installed(const Channel& channel, Plan* out) {
  struct Place {
    HKEY root;
    const wchar_t* prefix;
    const wchar_t* base;  // the environment variable of the default folder's root
  } places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node", L"ProgramFiles(x86)"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE", L"ProgramFiles(x86)"},
      {HKEY_CURRENT_USER, L"Software", L"LOCALAPPDATA"},
  };
  // Both machine places fall back to the ProgramFiles(x86) folder, the user's to LOCALAPPDATA.
  for (const auto& p : places) {
    std::wstring key = std::wstring(p.prefix) + L"\\Microsoft\\EdgeUpdate\\Clients\\" + channel.client;
    std::wstring version = registry_text(p.root, key, L"pv");
    if (version.empty() || version == L"0.0.0.0") continue;
    std::wstring location = registry_text(p.root, key, L"location");
    if (location.empty()) location = environment(p.base) + channel.folder;
    // A location of "...\Application" and pv "120.0.2257.48" give
    // "...\Application\120.0.2257.48\EBWebView\x64\EmbeddedBrowserWebView.dll".
    std::wstring dll = location + L"\\" + version + kClientDll;
    // A registration whose files are gone is skipped rather than ending the search.
    if (!file_exists(dll)) continue;
    out->version = version;
    out->client_dll = dll;
    out->runtime_kind = 0;
    return true;
  }
  return false;
}

Result<Plan> find_runtime(LPCWSTR browser_folder) {
  Plan plan;
  // The override beats the caller's folder, and a folder from either is final: without a runtime
  // in it the search fails instead of trying the installed channels.
  std::wstring folder = override_of(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder");
  if (folder.empty() && browser_folder) folder = browser_folder;
  if (!folder.empty()) {
    folder = absolute(folder);
    if (find_in_folder(folder, &plan)) return plan;
    return fail("no WebView2 runtime in " + ::bm::win32::narrow(folder));
  }
  // The first channel in the order with a usable registration wins.
  for (int c : channel_order())
    if (find_installed(kChannels[c], &plan)) return plan;
  return fail("no WebView2 runtime is installed");
}

// Answers like the loader's version query: S_OK with a copy the caller frees, ERROR_FILE_NOT_FOUND
// without a runtime, E_OUTOFMEMORY when the copy fails.
HRESULT STDAPICALLTYPE builtin_version(LPCWSTR browser_folder, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  auto found = find_runtime(browser_folder);
  if (!found) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = win32::co_copy(found.value().version);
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
  auto planned = plan_environment(browser_folder, user_data);
  if (!planned) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const Plan& plan = planned.value();
  // Override arguments are set on the caller's options object; without options they go unused.
  if (plan.arguments && options) {
    HRESULT hr = options->put_AdditionalBrowserArguments(plan.arguments->c_str());
    if (FAILED(hr)) return hr;
  }
  // LOAD_WITH_ALTERED_SEARCH_PATH starts the search for the DLL's own dependencies in its folder.
  HMODULE client = LoadLibraryExW(plan.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<ClientCreateFn>(
      reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // An empty user-data folder goes to the client as null, not as an empty string.
  return create(true, plan.runtime_kind, plan.user_data.empty() ? nullptr : plan.user_data.c_str(), options, handler);
}

// The loader DLL is used only when both exports are found; one missing an export is unloaded, and
// the built-ins serve as they do when the executable's folder is unknown or the DLL is absent.
Loader resolve() {
  std::wstring folder = exe_folder();
  if (!folder.empty()) {
    // Only the copy beside the executable, never one found on the search path.
    if (HMODULE dll =
            LoadLibraryExW((folder + L"\\WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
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

const Loader& resolved() {
  // Resolved once, on the first call through loader(); a loader DLL placed beside the executable
  // later in the run is not seen.
  static const Loader l = resolve();
  return l;
}

HRESULT STDAPICALLTYPE version_of_resolved(LPCWSTR browser_folder, LPWSTR* version) {
  return resolved().get_available_version(browser_folder, version);
}

HRESULT STDAPICALLTYPE create_with_resolved(LPCWSTR browser_folder, LPCWSTR user_data,
                                            ICoreWebView2EnvironmentOptions* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Through create_with, so the default target version applies whichever loader was resolved.
  return create_with(resolved(), browser_folder, user_data, options, handler);
}

}  // namespace

// The same runtime search as builtin_create, plus the overrides the environment takes; a search
// error is returned as it is.
Result<Plan> plan_environment(LPCWSTR browser_folder, LPCWSTR user_data) {
  auto found = find_runtime(browser_folder);
  if (!found) return found.error();
  Plan plan = std::move(found).value();
  // As with the folder, the override beats the caller's value; a relative result lies in the
  // executable's folder, and empty stays empty.
  std::wstring data = override_of(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder");
  if (data.empty() && user_data) data = user_data;
  plan.user_data = absolute(data);
  std::wstring arguments = override_of(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments");
  // Left unset without an override, so builtin_create leaves the options' arguments alone.
  if (!arguments.empty()) plan.arguments = arguments;
  return plan;
}

HRESULT create_with(const Loader& inner, LPCWSTR browser_folder, LPCWSTR user_data,
                    ICoreWebView2EnvironmentOptions* options,
                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (options) {
    LPWSTR target = nullptr;
    // Only a missing or empty target is filled; a caller's own target, or a failed read, leaves it
    // as it is.
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && (!target || !*target)) {
      HRESULT hr = options->put_TargetCompatibleBrowserVersion(kTargetCompatibleBrowserVersion);
      if (FAILED(hr)) {
        // The text read is freed on each path, this early return included.
        CoTaskMemFree(target);
        return hr;
      }
    }
    CoTaskMemFree(target);
  }
  // Empty texts become null, so neither loader sees an empty folder or user-data path.
  return inner.create_environment(browser_folder && *browser_folder ? browser_folder : nullptr,
                                  user_data && *user_data ? user_data : nullptr, options, handler);
}

const Loader& loader() {
  // Making this pair loads nothing: resolution waits for the first call through either entry.
  static const Loader l{version_of_resolved, create_with_resolved};
  return l;
}

}  // namespace bm::host::wv2
