// The web view of a Win32Window: its profile folder and runtime, the
// environment and the controller (each created asynchronously and awaited),
// the child window that holds it, and its settings.
#include <windows.h>

#include <string_view>
#include <system_error>

#include "platform/host/win32_internal.hpp"
#include "platform/host/win32_loader.hpp"
#include "platform/host/win32_runtime_dialog.hpp"

namespace bm::host::win32 {

namespace {

using namespace wv2;

constexpr const wchar_t* kWebViewHostClass = L"Web View Host";
constexpr const char* kDefaultBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
constexpr const char* kNoRuntime = "Could not find the webview runtime, make sure it is installed";

// Environment options given to the runtime.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(arguments_, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return keep(arguments_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return keep(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(target_, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return keep(target_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
    sso_ = v;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT keep(std::wstring& s, LPCWSTR v) {
    s = v ? v : L"";
    return S_OK;
  }
  std::wstring arguments_, language_, target_;
  BOOL sso_ = FALSE;
};

std::wstring ui_language() {
  wchar_t name[32] = L"";
  if (!LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES))
    return {};
  return name;
}

bool automation_requested() {
  wchar_t value[8];
  DWORD n = GetEnvironmentVariableW(L"KELVO_WEBVIEW_AUTOMATION", value, 8);
  return n == 4 && std::wstring_view(value, 4) == L"true";
}

// The object a completion handler of interface H hands over: the T of its
// Invoke(HRESULT, T*).
template <class M>
struct Completes;
template <class H, class T>
struct Completes<HRESULT (STDMETHODCALLTYPE H::*)(HRESULT, T*)> {
  using type = T;
};

// Starts an asynchronous creation (`start` hands the runtime its completion
// handler) and pumps this thread's messages until it completes. The outcome
// lives in a state the handler shares, not in this frame: a completion that
// comes after the wait has given up (the loop ended) lands there harmlessly.
// `what` names the object in the error texts.
template <class H>
Result<Com<typename Completes<decltype(&H::Invoke)>::type>> create_async(const std::function<HRESULT(H*)>& start,
                                                                         std::string_view what) {
  using T = typename Completes<decltype(&H::Invoke)>::type;
  struct Outcome {
    bool done = false;
    HRESULT result = E_FAIL;
    Com<T> created;
  };
  auto outcome = std::make_shared<Outcome>();
  auto on_done = handler<H>([outcome](HRESULT result, T* created) {
    if (SUCCEEDED(result) && created) {
      created->AddRef();
      outcome->created = Com<T>(created);
    }
    // Success without an object is a failure too.
    outcome->result = SUCCEEDED(result) && !created ? E_FAIL : result;
    outcome->done = true;
    return S_OK;
  });
  const std::string failed = "failed to create the " + std::string(what) + ": ";
  HRESULT hr = start(on_done.get());
  if (FAILED(hr)) return fail(failed + ::bm::win32::error_text(hr));
  if (!pump_until([&outcome] { return outcome->done; }))
    return fail("the " + std::string(what) + " was not created: the event loop ended");
  if (FAILED(outcome->result)) return fail(failed + ::bm::win32::error_text(outcome->result));
  return std::move(outcome->created);
}

}  // namespace

Status Win32Window::create_webview() {
  // The profile folder.
  std::wstring data_folder;
  if (spec_.data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*spec_.data_dir, ec);
    if (ec)
      return fail("failed to create the web view's data folder " + spec_.data_dir->string() + ": " + ec.message());
    data_folder = spec_.data_dir->wstring();
  }
  // The runtime, as found once at start-up.
  if (!host_->runtime_installed) {
    show_missing_runtime_dialog();
    return fail(kNoRuntime);
  }
  const bool automation = automation_requested();
  Com<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(wide(kDefaultBrowserArguments), ui_language()));

  // The environment, then the controller in its own child window.
  auto env = create_async<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return loader().create_environment(nullptr, data_folder.c_str(), options.get(), done);
      },
      "web view environment");
  if (!env) return env.error();
  env_ = std::move(env).value();
  if (auto status = create_webview_window(); !status) return status;
  auto controller = create_async<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
        return env_->CreateCoreWebView2Controller(host_hwnd_, done);
      },
      "web view");
  if (!controller) return controller.error();
  controller_ = std::move(controller).value();
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) return fail("failed to reach the web view");
  if (spec_.transparent) {
    // The window behind shows through where the page paints nothing.
    if (auto c2 = controller_.query<ICoreWebView2Controller2>()) c2->put_DefaultBackgroundColor({0, 0, 0, 0});
  }

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(automation ? TRUE : FALSE);
    if (!spec_.user_agent.empty()) {
      if (auto s2 = settings.query<ICoreWebView2Settings2>()) s2->put_UserAgent(wide(spec_.user_agent).c_str());
    }
  }

  if (auto status = add_document_scripts(); !status) return status;

  add_scheme_handlers();
  add_channel_handlers();
  add_navigation_handlers();
  add_process_failed_handler();
  add_accelerator_handler();
  add_close_handler();

  resize_webview();
  controller_->put_IsVisible(spec_.visible ? TRUE : FALSE);
  {
    std::lock_guard lock(mu_);
    url_ = spec_.url;
  }
  webview_->Navigate(wide(spec_.url).c_str());
  return {};
}

// A page's own window.close() is a close asked for, as the system's is: it
// takes the same road, through WM_CLOSE, where a listener may hold it back.
void Win32Window::add_close_handler() {
  std::weak_ptr<Win32Window> weak = weak_from_this();
  auto on_close = handler<ICoreWebView2WindowCloseRequestedEventHandler>([weak](ICoreWebView2*, IUnknown*) {
    if (auto self = weak.lock()) self->close();
    return S_OK;
  });
  EventToken token{};
  webview_->add_WindowCloseRequested(on_close.get(), &token);
}

// Document scripts, in order. A script is in force only once its completion
// has come, so this waits for all of them: the first page must not load
// without the bridge. The state the handlers share outlives an abandoned
// wait. The engine runs them in every frame: it has no mark for the top
// document alone.
Status Win32Window::add_document_scripts() {
  struct Added {
    std::size_t waiting = 0;
    HRESULT result = S_OK;
  };
  auto added = std::make_shared<Added>();
  for (const auto& script : spec_.init_scripts) {
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([added](HRESULT r, LPCWSTR) {
      if (FAILED(r) && SUCCEEDED(added->result)) added->result = r;
      --added->waiting;
      return S_OK;
    });
    ++added->waiting;
    HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(wide(script.text).c_str(), done.get());
    if (FAILED(hr)) return fail("failed to add a document script: " + ::bm::win32::error_text(hr));
  }
  if (!pump_until([added] { return added->waiting == 0; }))
    return fail("the document scripts were not added: the event loop ended");
  if (FAILED(added->result)) return fail("failed to add a document script: " + ::bm::win32::error_text(added->result));
  return {};
}

// The web view's own child window, covering the client area, and the
// subclass that keeps it so.
Status Win32Window::create_webview_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = host_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWebViewHostClass;
  RegisterClassExW(&wc);
  RECT client{};
  GetClientRect(hwnd_, &client);
  host_hwnd_ = CreateWindowExW(0, kWebViewHostClass, L"", WS_CHILD | WS_CLIPCHILDREN | (spec_.visible ? WS_VISIBLE : 0),
                               0, 0, client.right, client.bottom, hwnd_, nullptr, instance, nullptr);
  if (!host_hwnd_) return fail("failed to create the web view's window");
  SetWindowPos(host_hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  create_resize_strip();
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc));
  return {};
}

}  // namespace bm::host::win32
