// The built-in WebView2 loader, the one a user's machine runs (no loader DLL
// ships beside the program): which runtime it finds from the registrations,
// folders, environment variables and policy keys, and what it passes on.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/host/win32_com.hpp"
#include "platform/host/win32_loader.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::host::wv2 {
namespace {

// Channel identifiers the tests register under; client_key appends one to a scope's prefix, and
// SetUp skips the machine when any of them is already registered.
const wchar_t* const kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* const kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const wchar_t* const kCanary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// policy() writes each setting as a subkey of this key, with one value per program name or "*".
const wchar_t* const kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// Appended after "<folder>\<pv>" by install and after a fixed browser folder, so the tests compare
// plan.client_dll against whole paths built the same way.
const wchar_t* const kClientDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// SetUp and TearDown clear every one of these, so a value set by a case or left by the machine
// never reaches the next case.
const wchar_t* const kVariables[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",    L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    L"WEBVIEW2_RELEASE_CHANNELS",          L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
};

// Machine is the 32-bit registry view under WOW6432Node, Machine64 the native view, User the
// current user's hive.
enum class Scope { Machine, Machine64, User };

// Both machine scopes share HKEY_LOCAL_MACHINE and differ only in the key prefix that client_key
// picks.
HKEY root_of(Scope s) { return s == Scope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
std::wstring client_key(Scope s, const wchar_t* channel) {
  // For example, client_key(Scope::Machine64, kBeta) gives
  // "SOFTWARE\Microsoft\EdgeUpdate\Clients\" followed by kBeta.
  const wchar_t* prefix = s == Scope::Machine     ? L"SOFTWARE\\WOW6432Node"
                          : s == Scope::Machine64 ? L"SOFTWARE"
                                                  : L"Software";
  return std::wstring(prefix) + L"\\Microsoft\\EdgeUpdate\\Clients\\" + channel;
}

// Any failure to open for reading counts as absent, not only a missing key.
bool key_exists(HKEY root, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// The byte count includes the terminating null, as REG_SZ data needs. A failed write ends only
// this helper; the test goes on and fails on its expectations.
void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Creates each parent folder before the file. The search starts at 3 to skip "C:\", so the first
// folder made is "C:\x". Folders that already exist just make CreateDirectoryW fail, which is
// ignored. CREATE_ALWAYS leaves an empty file even where one existed.
void touch(const std::wstring& file) {
  for (std::size_t i = 3; (i = file.find(L'\\', i)) != std::wstring::npos; ++i)
    CreateDirectoryW(file.substr(0, i).c_str(), nullptr);
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Depth first: files and subfolders go before the folder itself, because RemoveDirectoryW removes
// only an empty folder. Failures are ignored.
void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(path);
      else DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// Cuts module_path() at its last backslash or slash.
std::wstring exe_folder() {
  std::wstring path = ::bm::win32::module_path();
  return path.substr(0, path.find_last_of(L"\\/"));
}

// A fresh temporary folder for the default install folders, the registrations
// of each case made and removed by it. A machine that has a runtime of its
// own is left alone.
class BuiltinLoader : public ::testing::Test {
 protected:
  // Skips when any channel key in any scope, or a policy key in either hive, exists, because those
  // would decide the search instead of the case. The process id and count_ give each test, and
  // each again(), its own folder. ProgramFiles(x86) and LOCALAPPDATA then point into that folder,
  // so installs without a location land there.
  void SetUp() override {
    for (Scope s : {Scope::Machine, Scope::Machine64, Scope::User})
      for (const wchar_t* c : {kStable, kBeta, kCanary, L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"})
        if (key_exists(root_of(s), client_key(s, c))) GTEST_SKIP() << "a WebView2 runtime is registered here";
    if (key_exists(HKEY_LOCAL_MACHINE, kPolicies) || key_exists(HKEY_CURRENT_USER, kPolicies))
      GTEST_SKIP() << "WebView2 policies are set here";
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    root_ =
        std::wstring(tmp) + L"bm-loader-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count_);
    CreateDirectoryW(root_.c_str(), nullptr);
    for (const wchar_t* v : kVariables) SetEnvironmentVariableW(v, nullptr);
    keep(L"ProgramFiles(x86)", root_ + L"\\pf");
    keep(L"LOCALAPPDATA", root_ + L"\\local");
  }
  // Registry keys go first. Then the saved values are put back, and then the override variables
  // are cleared.
  void TearDown() override {
    for (auto& [root, key] : made_) RegDeleteTreeW(root, key.c_str());
    for (auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value.c_str());
    for (const wchar_t* v : kVariables) SetEnvironmentVariableW(v, nullptr);
    // root_ is still empty when SetUp skipped before naming a folder.
    if (!root_.empty()) remove_tree(root_);
  }
  // The next case of a table starts as a test does.
  void again() {
    // TearDown runs before the lists are cleared so the previous case's keys and variables are
    // undone. SetUp then makes a new folder, because count_ has moved on.
    TearDown();
    made_.clear();
    saved_.clear();
    SetUp();
  }
  void keep(const wchar_t* name, const std::wstring& value) {
    // Holds twice MAX_PATH characters. It stays empty when the variable is unset.
    wchar_t old[MAX_PATH * 2] = L"";
    GetEnvironmentVariableW(name, old, MAX_PATH * 2);
    saved_.push_back({name, old});
    SetEnvironmentVariableW(name, value.c_str());
  }
  // Registers a runtime as its installer does; `location` empty leaves the
  // value out, the client DLL then in the scope's default folder.
  std::wstring install(Scope s, const wchar_t* channel, const std::wstring& pv, const std::wstring& location,
                       const wchar_t* default_folder = L"\\Microsoft\\EdgeWebView\\Application") {
    const std::wstring key = client_key(s, channel);
    made_.push_back({root_of(s), key});
    set_text(root_of(s), key, L"pv", pv);
    std::wstring folder = location;
    if (location.empty()) folder = root_ + (s == Scope::User ? L"\\local" : L"\\pf") + default_folder;
    else set_text(root_of(s), key, L"location", location);
    std::wstring dll = folder + L"\\" + pv + kClientDll;
    touch(dll);
    return dll;
  }
  void policy(HKEY root, const wchar_t* name, const wchar_t* app, const std::wstring& value) {
    const std::wstring key = std::wstring(kPolicies) + L"\\" + name;
    // Records the whole policy key, not its subkey, so one RegDeleteTreeW removes every setting. A
    // repeated entry just makes the later delete fail, which is ignored.
    made_.push_back({root, kPolicies});
    set_text(root, key, app, value);
  }
  std::wstring folder(const wchar_t* name) { return root_ + L"\\" + name; }

  // The per-test temporary folder. It is empty until SetUp names it.
  std::wstring root_;
  // Each registry key a case created, deleted in TearDown.
  std::vector<std::pair<HKEY, std::wstring>> made_;
  // Environment values as they were before keep overrode them.
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
  // Shared by all fixtures in the process, so successive SetUp calls never reuse a folder.
  static inline int count_ = 0;
};

Plan planned(LPCWSTR browser_folder = nullptr, LPCWSTR user_data = nullptr) {
  auto plan = plan_environment(browser_folder, user_data);
  // On failure, prints the loader's own message and returns an empty Plan, so the comparisons that
  // follow fail instead of crashing.
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().message);
  return plan.ok() ? plan.value() : Plan{};
}

TEST_F(BuiltinLoader, FindsTheRegisteredRuntimeOfEachScope) {
  struct Case {
    Scope scope;
    const char* name;
  } cases[] = {
      {Scope::Machine, "per machine, 32-bit view"}, {Scope::Machine64, "per machine"}, {Scope::User, "per user"}};
  // Each scope is tried alone, with again() between, so the registrations never compete.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring dll = install(c.scope, kStable, L"149.0.1.2", folder(L"rt"));
    Plan plan = planned();
    EXPECT_EQ(plan.client_dll, dll);
    EXPECT_EQ(plan.version, L"149.0.1.2");
    // 0 for a registered runtime, against 1 in the fixed-folder cases below.
    EXPECT_EQ(plan.runtime_kind, 0);
    EXPECT_TRUE(plan.user_data.empty());
    // Nothing set arguments, so the optional stays empty.
    EXPECT_FALSE(plan.arguments);
    again();
  }
}

TEST_F(BuiltinLoader, PassesOverTheRemnantOfAnUninstall) {
  install(Scope::Machine, kStable, L"0.0.0.0", folder(L"machine"));
  std::wstring dll = install(Scope::User, kStable, L"149.0.0.0", folder(L"user"));
  EXPECT_EQ(planned().client_dll, dll);
}

TEST_F(BuiltinLoader, WithoutLocationUsesTheInstallersFolder) {
  std::wstring machine = install(Scope::Machine, kStable, L"149.0.0.0", L"");
  EXPECT_EQ(planned().client_dll, machine);
  // Clears the machine registration, so the user case cannot be satisfied by it.
  again();
  std::wstring user = install(Scope::User, kStable, L"148.0.0.0", L"");
  EXPECT_EQ(planned().client_dll, user);
}

TEST_F(BuiltinLoader, NothingInstalledIsAnError) {
  auto plan = plan_environment(nullptr, nullptr);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, "no WebView2 runtime is installed");
  LPWSTR version = nullptr;
  // The second entry point reports the same absence as ERROR_FILE_NOT_FOUND in HRESULT form and
  // leaves the version null.
  EXPECT_EQ(loader().get_available_version(nullptr, &version), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(version, nullptr);
}

TEST_F(BuiltinLoader, ARelativeBrowserFolderIsTheExecutablesFolders) {
  // The registered runtime shows that the fixed folder wins over a registration.
  install(Scope::Machine, kStable, L"149.0.0.0", folder(L"rt"));
  const std::wstring name = L"bm-loader-fixed-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring fixed = exe_folder() + L"\\" + name;
  touch(fixed + kClientDll);
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", name.c_str());
  // The working folder is elsewhere.
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  // Moving the working folder makes a lookup relative to it miss, so only resolution against
  // exe_folder() finds the DLL.
  SetCurrentDirectoryW(root_.c_str());
  Plan plan = planned();
  // Restored straight after the call, so later tests keep the folder the run started in.
  SetCurrentDirectoryW(cwd);
  remove_tree(fixed);
  EXPECT_EQ(plan.client_dll, fixed + kClientDll);
  EXPECT_EQ(plan.runtime_kind, 1);
}

// Each documented override, by its environment variable and by its policy
// (for this program by name, or for every program as "*"; the machine's
// before the user's), wins over what the program passes.
TEST_F(BuiltinLoader, EnvironmentVariablesAndPoliciesOverride) {
  // The module's file name, used as the value name of the by-name policies.
  const std::wstring exe = [] {
    std::wstring p = ::bm::win32::module_path();
    return p.substr(p.find_last_of(L"\\/") + 1);
  }();
  struct Case {
    const char* name;
    const wchar_t* variable;  // set by environment, else
    HKEY root;                // by this policy
    const wchar_t* policy;
    bool by_name;
  };
  // A non-null variable, even an empty one, marks the environment source, because apply tests only
  // for null.
  const Case sources[] = {
      {"environment", L"", nullptr, nullptr, false},
      {"machine policy for this program", nullptr, HKEY_LOCAL_MACHINE, nullptr, true},
      {"user policy for every program", nullptr, HKEY_CURRENT_USER, nullptr, false},
  };
  struct Setting {
    const wchar_t* variable;
    const wchar_t* policy;
  };
  auto apply = [&](const Case& source, const Setting& s, const std::wstring& value) {
    if (source.variable) SetEnvironmentVariableW(s.variable, value.c_str());
    else policy(source.root, s.policy, source.by_name ? exe.c_str() : L"*", value);
  };
  for (const Case& source : sources) {
    SCOPED_TRACE(source.name);
    // Three channels across two scopes. Beta has no location and lives under its own default
    // folder in the fake local data.
    std::wstring stable = install(Scope::Machine, kStable, L"149.0.0.0", folder(L"stable"));
    std::wstring beta = install(Scope::User, kBeta, L"150.0.0.0", L"", L"\\Microsoft\\Edge Beta\\Application");
    std::wstring canary = install(Scope::User, kCanary, L"151.0.0.0", folder(L"canary"));
    EXPECT_EQ(planned().client_dll, stable);

    apply(source, {L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder"}, L"C:\\profiles\\redirected");
    apply(source, {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments"}, L"--lang=de");
    // The program passes C:\own, and the override must still win.
    Plan plan = planned(nullptr, L"C:\\own");
    EXPECT_EQ(plan.user_data, L"C:\\profiles\\redirected");
    EXPECT_EQ(plan.arguments.value_or(L""), L"--lang=de");

    // Settings pile up within a case: the plan moves from stable to beta, then, with the search
    // kind added, to canary.
    apply(source, {L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels"}, L"1,3");
    EXPECT_EQ(planned().client_dll, beta);
    apply(source, {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind"}, L"1");
    EXPECT_EQ(planned().client_dll, canary);

    touch(folder(L"fixed") + kClientDll);
    // The fixed folder beats both the folder the program passes and the channel settings still in
    // force.
    apply(source, {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"}, folder(L"fixed"));
    plan = planned(folder(L"stable").c_str());
    EXPECT_EQ(plan.client_dll, folder(L"fixed") + kClientDll);
    EXPECT_EQ(plan.runtime_kind, 1);

    // Clears the variables, policies and installs before the next source.
    again();
  }
}

TEST_F(BuiltinLoader, TheOlderChannelPreferenceReversesTheSearch) {
  install(Scope::Machine, kStable, L"149.0.0.0", folder(L"stable"));
  std::wstring canary = install(Scope::User, kCanary, L"151.0.0.0", folder(L"canary"));
  SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
  // Without the preference the same installs give stable, as the override test's first plan shows.
  EXPECT_EQ(planned().client_dll, canary);
}

// The options the program made, as the creation reads them back.
class Options final : public win32::ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // arguments and target are public fields so the test reads back what create_with wrote. Language
  // and single sign-on stay fixed.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(arguments, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return keep(arguments, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(target, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return keep(target, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  std::wstring arguments, target;

 private:
  // Hands back a copy made by co_copy, so the stored string is never handed out itself.
  static HRESULT give(const std::wstring& s, LPWSTR* v) {
    *v = win32::co_copy(s);
    return S_OK;
  }
  static HRESULT keep(std::wstring& s, LPCWSTR v) {
    // A null argument is stored as empty.
    s = v ? v : L"";
    return S_OK;
  }
};

// The last recording_create call. It is assigned whole each time, so no field carries over from an
// earlier call.
struct Seen {
  bool called = false;
  bool folder_null = false, data_null = false;
  std::wstring data;
} seen;

// Stands in for the create function, so create_with's forwarding can be seen without a runtime.
HRESULT STDAPICALLTYPE recording_create(LPCWSTR folder, LPCWSTR data, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  seen = {true, folder == nullptr, data == nullptr, data ? data : L""};
  return S_OK;
}

TEST(LoaderArguments, AnAbsentProfileIsNullAndTheTargetVersionIsNamed) {
  const Loader inner{nullptr, recording_create};
  win32::Com<Options> options(new Options());
  // Empty folder and data strings reach the create function as null. An unset target is filled
  // with kTargetCompatibleBrowserVersion.
  EXPECT_EQ(create_with(inner, L"", L"", options.get(), nullptr), S_OK);
  EXPECT_TRUE(seen.called);
  EXPECT_TRUE(seen.folder_null);
  EXPECT_TRUE(seen.data_null);
  EXPECT_EQ(options->target, kTargetCompatibleBrowserVersion);
  // Pins the constant so a change to it shows here.
  EXPECT_EQ(std::wstring(kTargetCompatibleBrowserVersion), L"130.0.2849.39");

  // A profile folder and a target the program chose pass as they are.
  options->target = L"131.0.0.0";
  // A null folder, a named profile and a target the program already set are each passed on
  // unchanged.
  EXPECT_EQ(create_with(inner, nullptr, L"C:\\data", options.get(), nullptr), S_OK);
  EXPECT_FALSE(seen.data_null);
  EXPECT_EQ(seen.data, L"C:\\data");
  EXPECT_EQ(options->target, L"131.0.0.0");
}

}  // namespace
}  // namespace bm::host::wv2
