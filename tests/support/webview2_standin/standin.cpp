// A stand-in for the WebView2 loader and runtime, for tests under wine, where
// the real runtime does not run. Put beside the executable as
// WebView2Loader.dll, it records what the host asks of the web view (the
// environment's options, document scripts, filters, settings, scripts
// executed, responses) as JSON lines in the file BM_STANDIN_LOG, and plays
// the page's side from the JSON array in BM_STANDIN_ACTIONS once the host
// has navigated: web messages from a given frame, web-resource requests with
// headers, navigations (committed or not, or within the document), waits for a
// script the host executes, new windows, the top document's window.close(),
// probes of the window (its frame, title, state and menu bar), a choice in an
// open pop-up menu and the system's word that the colour settings changed.
// BM_STANDIN_NO_RUNTIME makes it report that no runtime is installed.
// BM_STANDIN_HOLD_CONTROLLER names a file: the controller's creation completes
// only once that file exists, so a test can act while the host waits for the
// web view (and handles messages meanwhile), for as long as it needs.
//
// Installed as the runtime is (its client DLL in the version folder that the
// registry's `pv` and `location` name, EBWebView\x64\EmbeddedBrowserWebView.dll)
// it serves the program's built-in loader through the client's entry point.
// Where the program's assumptions once hid faults it behaves as the runtime
// is documented to: a document script runs only in documents created after
// its completion was reported; the first filter call does not reach the
// requests of a frame of another origin, the one with request source kinds
// (ICoreWebView2_22) does, unless BM_STANDIN_RUNTIME_BEFORE_22 plays a runtime
// without it; BM_STANDIN_NO_CHROME_WEBVIEW withholds window.chrome.webview
// from its documents; MoveFocus moves the focus into the browser's child
// window; the frame probe's non-client hit test goes to the window under the
// cursor, as Windows sends it. A key pressed in the page reaches the host
// only through the controller's AcceleratorKeyPressed, since the browser's
// window is not the program's; a click into the page moves the focus
// without deactivating the window, another program's window deactivates it.
#include <windows.h>
#include <windowsx.h>
#include <shlwapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/win32_com.hpp"
#include "platform/host/win32_webview2.hpp"

using namespace bm::host::wv2;

using bm::host::win32::Com;
using bm::host::win32::ComObject;
using nlohmann::json;

namespace {

using bm::host::win32::co_copy;
using bm::host::win32::narrow;
using bm::host::win32::widen;

std::string env(const char* name) {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Seconds since 1970 on the system clock, which wine shares with its host.
double unix_time() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
  return static_cast<double>(t.QuadPart - 116444736000000000ULL) / 1e7;
}

void record(json entry) {
  entry["t"] = unix_time();
  static std::mutex mu;
  const std::string path = env("BM_STANDIN_LOG");
  if (path.empty()) return;
  std::lock_guard lock(mu);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

std::string text_of(LPCWSTR s) { return s ? narrow(s) : std::string(); }

// A getter's answer: the value put where the caller asked.
template <class T, class V>
HRESULT give(T* out, V value) {
  *out = value;
  return S_OK;
}

// A reference of our own to an object the caller lends.
template <class T>
Com<T> hold(T* object) {
  if (object) object->AddRef();
  return Com<T>(object);
}

// A getter's answer that hands out one more reference to an object we hold.
template <class T>
HRESULT give_ref(T** out, const Com<T>& object) {
  if (object) object->AddRef();
  return give(out, object.get());
}

// Runs tasks later on the thread that owns the web view, as the runtime
// raises its events there.
class Later {
 public:
  static Later& get() {
    static Later later;
    return later;
  }
  void run(std::function<void()> task, UINT delay_ms = 0) {
    if (!hwnd_) start();
    auto* boxed = new std::function<void()>(std::move(task));
    if (delay_ms == 0) {
      PostMessageW(hwnd_, WM_APP, 0, reinterpret_cast<LPARAM>(boxed));
    } else {
      std::lock_guard lock(mu_);
      timers_.push_back(boxed);
      SetTimer(hwnd_, reinterpret_cast<UINT_PTR>(boxed), delay_ms, nullptr);
    }
  }

 private:
  void start() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WebView2 Stand-in";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
      auto* task = reinterpret_cast<std::function<void()>*>(lp);
      (*task)();
      delete task;
      return 0;
    }
    if (msg == WM_TIMER) {
      KillTimer(hwnd, wp);
      auto* task = reinterpret_cast<std::function<void()>*>(wp);
      (*task)();
      delete task;
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::vector<std::function<void()>*> timers_;
};

// ---------------------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= headers_.size()) return E_INVALIDARG;
    *name = co_copy(headers_[at_].first);
    *value = co_copy(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override { return give(has, at_ < headers_.size()); }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    for (const auto& [n, v] : headers_)
      if (_wcsicmp(n.c_str(), name) == 0) {
        *value = co_copy(v);
        return S_OK;
      }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    *contains = FALSE;
    for (const auto& h : headers_)
      if (_wcsicmp(h.first.c_str(), name) == 0) *contains = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override {
    return give(it, new HeaderIterator(headers_));
  }

 private:
  HeaderList headers_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring method, std::wstring uri, HeaderList headers, std::string body)
      : method_(std::move(method)), uri_(std::move(uri)), headers_(std::move(headers)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_copy(uri_)); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method, co_copy(method_)); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return give(content, body_.empty() ? nullptr
                                       : SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()),
                                                           static_cast<UINT>(body_.size())));
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return give(headers, new RequestHeaders(headers_));
  }

 private:
  std::wstring method_, uri_;
  HeaderList headers_;
  std::string body_;
};

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  Response(int status, std::wstring reason, std::wstring headers, std::string body)
      : status_(status), reason_(std::move(reason)), headers_(std::move(headers)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return give(status, status_); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give(reason, co_copy(reason_)); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }

  json describe() const {
    json headers = json::array();
    std::string lines = narrow(headers_);
    for (std::size_t at = 0; at < lines.size();) {
      std::size_t end = lines.find("\r\n", at);
      std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
      auto colon = line.find(": ");
      if (colon != std::string::npos) headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
      else if (!line.empty()) headers.push_back({line, nullptr});
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return {{"status", status_}, {"reason", narrow(reason_)}, {"headers", headers}, {"body", body_}};
  }

 private:
  int status_;
  std::wstring reason_, headers_;
  std::string body_;
};

struct RequestRecord {
  std::string uri;
  Com<ICoreWebView2WebResourceResponse> response;
  bool deferred = false, logged = false;
  void log() {
    if (logged) return;
    logged = true;
    json entry = {{"event", "response"}, {"uri", uri}};
    if (response) entry.update(static_cast<Response*>(response.get())->describe());
    else entry["status"] = nullptr;
    record(entry);
  }
};

class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<RequestRecord> r) : record_(std::move(r)) {}
  ~Deferral() override {
    if (!record_->logged) record({{"event", "released"}, {"uri", record_->uri}});
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    record_->log();
    return S_OK;
  }

 private:
  std::shared_ptr<RequestRecord> record_;
};

class ResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(Com<ICoreWebView2WebResourceRequest> request, std::shared_ptr<RequestRecord> r)
      : request_(std::move(request)), record_(std::move(r)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give_ref(request, request_);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return give_ref(response, record_->response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    record_->response = hold(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    record_->deferred = true;
    *deferral = new Deferral(record_);
    return S_OK;
  }

 private:
  Com<ICoreWebView2WebResourceRequest> request_;
  std::shared_ptr<RequestRecord> record_;
};

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::optional<std::string> text, std::string json_text)
      : source_(std::move(source)), text_(std::move(text)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source, co_copy(widen(source_))); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return give(value, co_copy(widen(json_))); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    *value = nullptr;
    if (!text_) return E_INVALIDARG;  // not a string
    *value = co_copy(widen(*text_));
    return S_OK;
  }

 private:
  std::string source_;
  std::optional<std::string> text_;
  std::string json_;
};

// A flag that the host's handler sets on an event's arguments, read back
// once the handlers have run.
class HostFlag {
 public:
  HRESULT get(BOOL* v) const { return give(v, value_); }
  HRESULT put(BOOL v) {
    value_ = v;
    return S_OK;
  }
  bool set() const { return value_ != FALSE; }

 private:
  BOOL value_ = FALSE;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_copy(uri_)); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return give(v, TRUE); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return give(v, FALSE); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    return give(headers, new RequestHeaders({}));
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return cancel_.get(cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancel_.put(cancel); }
  HostFlag cancel_;

 private:
  std::wstring uri_;
};

// A key the browser offers the host, pressed while the page has the focus.
class KeyArgs final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyArgs(int kind, UINT key, INT lparam) : kind_(kind), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(int* kind) override { return give(kind, kind_); }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override { return give(key, key_); }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override { return give(lparam, lparam_); }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(PhysicalKeyStatus* status) override {
    *status = {1, static_cast<UINT32>((lparam_ >> 16) & 0xFF), FALSE, kind_ == kSystemKeyDown, FALSE, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return handled_.get(handled); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return handled_.put(handled); }
  HostFlag handled_;

 private:
  int kind_;
  UINT key_;
  INT lparam_;
};

class ProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs> {
 public:
  ProcessFailedArgs(int kind, int reason) : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override { return give(kind, kind_); }
  HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) override {
    return give(reason, static_cast<ProcessFailedReason>(reason_));
  }

 private:
  int kind_, reason_;
};

class NavigationDone final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return give(v, TRUE); }
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_copy(uri_)); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override { return give(window, nullptr); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return handled_.put(handled); }
  HostFlag handled_;

 private:
  std::wstring uri_;
};

class Settings final : public ComObject<ICoreWebView2Settings2, ICoreWebView2Settings> {
 public:
#define BM_FLAG(Name)                                                       \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                  \
    *v = TRUE;                                                              \
    return S_OK;                                                            \
  }                                                                         \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                   \
    record({{"event", "setting"}, {"name", #Name}, {"value", v != FALSE}}); \
    return S_OK;                                                            \
  }
  BM_FLAG(IsScriptEnabled)
  BM_FLAG(IsWebMessageEnabled)
  BM_FLAG(AreDefaultScriptDialogsEnabled)
  BM_FLAG(IsStatusBarEnabled)
  BM_FLAG(AreDevToolsEnabled)
  BM_FLAG(AreDefaultContextMenusEnabled)
  BM_FLAG(AreHostObjectsAllowed)
  BM_FLAG(IsZoomControlEnabled)
  BM_FLAG(IsBuiltInErrorPageEnabled)
#undef BM_FLAG
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) override { return give(v, co_copy(L"stand-in")); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override {
    record({{"event", "setting"}, {"name", "UserAgent"}, {"value", text_of(v)}});
    return S_OK;
  }
};

// An event the stand-in raises keeps its handlers in a Handlers list; one it
// never raises declines them. A removal is accepted and changes nothing.
#define BM_EVENT(Name, Handler, list)                                                                 \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventToken* t) override { return list.add(h, t); } \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventToken) override { return S_OK; }
#define BM_NO_EVENT(Name, Handler)                                                           \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventToken*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventToken) override { return S_OK; }

template <class H>
struct Handlers {
  std::vector<Com<H>> list;
  HRESULT add(H* h, EventToken* token) {
    if (!h) return E_INVALIDARG;
    list.push_back(hold(h));
    if (token) token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
};

class WebView final : public ComObject<ICoreWebView2_22, ICoreWebView2> {
 public:
  explicit WebView(HWND parent) : parent_(parent) {}

  // The page's side, played from the actions file after the first navigation.
  void play(std::size_t at);
  void frame_probe(const json& action);
  void window_probe();
  void command_menu_item(const json& action);
  void wait_for_document(std::size_t at, ULONGLONG until);
  void activation(const std::string& op);
  void colour_settings(const json& action);

  // Set by the controller: its browser window, and how a key pressed in the
  // page reaches the host.
  HWND browser_window = nullptr;
  std::function<void(const json&)> press_key;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override { return give(value, new Settings()); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(uri, co_copy(widen(source_))); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record({{"event", "navigate"}, {"uri", text_of(uri)}});
    source_ = text_of(uri);
    Later::get().run([this, self = hold(this)] {
      load_content();
      complete_navigation();
    });
    if (!started_) {
      started_ = true;
      load_actions();
      Later::get().run([this, self = hold(this)] { play(0); }, 50);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  BM_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
  BM_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, loading_)
  BM_NO_EVENT(SourceChanged, IUnknown)
  BM_NO_EVENT(HistoryChanged, IUnknown)
  BM_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  BM_NO_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  BM_NO_EVENT(FrameNavigationCompleted, IUnknown)
  BM_NO_EVENT(ScriptDialogOpening, IUnknown)
  BM_NO_EVENT(PermissionRequested, IUnknown)
  BM_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failed_)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    std::string text = text_of(script);
    record({{"event", "script"}, {"text", text}});
    scripts_.push_back(text);
    // Added asynchronously: in force, and reported, only once the browser
    // process has it, after work already queued (a navigation) has run.
    auto h = hold(handler);
    std::wstring id = std::to_wstring(scripts_.size());
    Later::get().run(
        [this, self = hold(this), h, id] {
          ++in_force_;
          if (h) h->Invoke(S_OK, id.c_str());
        },
        1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    record({{"event", "execute"}, {"script", text_of(script)}});
    executed_.push_back(text_of(script));
    if (handler) {
      auto h = hold(handler);
      Later::get().run([h] { h->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override {
    record({{"event", "reload"}, {"uri", source_}});
    Later::get().run([this, self = hold(this)] {
      load_content();
      complete_navigation();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  BM_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override { return give(v, GetCurrentProcessId()); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override { return give(v, FALSE); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override { return give(v, FALSE); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  BM_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  BM_NO_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return give(title, co_copy(L"")); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  BM_NO_EVENT(ContainsFullScreenElementChanged, IUnknown)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override { return give(v, FALSE); }
  BM_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resources_)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    record({{"event", "filter"}, {"uri", text_of(uri)}, {"context", context}});
    filters_.push_back({text_of(uri), false});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  BM_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_requests_)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, int context,
                                                                                int kinds) override {
    record({{"event", "filter"}, {"uri", text_of(uri)}, {"context", context}, {"kinds", kinds}});
    filters_.push_back({text_of(uri), (kinds & kRequestSourceDocument) != 0});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR, int, int) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && IsEqualIID(riid, iid_of<ICoreWebView2_22>())) {
      *out = nullptr;
      if (!env("BM_STANDIN_RUNTIME_BEFORE_22").empty()) return E_NOINTERFACE;
      AddRef();
      *out = static_cast<ICoreWebView2_22*>(this);
      return S_OK;
    }
    return ComObject<ICoreWebView2_22, ICoreWebView2>::QueryInterface(riid, out);
  }

 private:
  // The new document commits, before any of its scripts runs; it runs the
  // scripts in force at its creation.
  void load_content() {
    page_dead_ = false;
    record({{"event", "document"},
            {"uri", source_},
            {"scripts", in_force_},
            {"registered", scripts_.size()},
            {"chrome_webview", env("BM_STANDIN_NO_CHROME_WEBVIEW").empty()}});
    for (auto& h : loading_.list) h->Invoke(this, nullptr);
  }
  void complete_navigation() {
    Com<NavigationDone> args(new NavigationDone());
    for (auto& h : completed_.list) h->Invoke(this, args.get());
  }
  void load_actions() {
    std::ifstream in(env("BM_STANDIN_ACTIONS"), std::ios::binary);
    if (!in) return;
    json parsed = json::parse(in, nullptr, false);
    if (parsed.is_array()) actions_ = parsed;
  }
  // The invoke key, as the page's own script holds it.
  std::string invoke_key() const {
    static const std::string marker = "const invokeKey = JSON.parse('\"";
    for (const auto& s : scripts_) {
      auto at = s.find(marker);
      if (at == std::string::npos) continue;
      at += marker.size();
      auto end = s.find('"', at);
      if (end != std::string::npos) return s.substr(at, end - at);
    }
    return {};
  }
  std::string fill(std::string s) const {
    const std::string key = invoke_key();
    for (std::size_t at; (at = s.find("{{KEY}}")) != std::string::npos;) s.replace(at, 7, key);
    return s;
  }
  static std::string origin_of(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    auto end = url.find('/', scheme + 3);
    return url.substr(0, end);
  }
  // `frame`: the address of the requesting frame's document, empty for the
  // main frame.
  bool matches_filter(const std::string& uri, const std::string& frame) const {
    const bool other_origin = !frame.empty() && origin_of(frame) != origin_of(source_);
    for (const auto& filter : filters_) {
      const std::string& f = filter.uri;
      if (other_origin && !filter.other_frames) continue;
      if (!f.empty() && f.back() == '*' ? uri.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0 : uri == f) return true;
    }
    return false;
  }

  HWND parent_;
  std::string source_;
  bool started_ = false;
  std::vector<std::string> executed_;    // every script the host executed, in order
  std::optional<ULONGLONG> until_ends_;  // while an "until" action waits: when it gives up
  // The top document's render process has exited.
  bool page_dead_ = false;
  json actions_ = json::array();
  std::vector<std::string> scripts_;
  std::size_t in_force_ = 0;
  struct Filter {
    std::string uri;
    bool other_frames;  // reaches the requests of frames of other origins
  };
  std::vector<Filter> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requests_;
};

void WebView::frame_probe(const json& action) {
  HWND top = GetAncestor(parent_, GA_ROOT);
  json entry = {{"event", "frame"}};
  if (action.contains("maximize")) {
    ShowWindow(top, action["maximize"].get<bool>() ? SW_MAXIMIZE : SW_RESTORE);
  }
  wchar_t cls[64] = L"";
  GetClassNameW(top, cls, 64);
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  MINMAXINFO mmi{};
  SendMessageW(top, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  // Windows asks the window under the cursor; one that answers HTTRANSPARENT
  // passes the question to the window beneath it of the same thread.
  auto hit = [&](int x, int y) {
    POINT at{origin.x + x, origin.y + y};
    HWND under = ChildWindowFromPointEx(top, POINT{x, y}, CWP_SKIPINVISIBLE);
    for (HWND child; under && under != top &&
                     (child = ChildWindowFromPointEx(
                          under,
                          [&] {
                            POINT p = at;
                            ScreenToClient(under, &p);
                            return p;
                          }(),
                          CWP_SKIPINVISIBLE)) &&
                     child != under;)
      under = child;
    for (HWND w = under ? under : top; w; w = GetParent(w)) {
      LRESULT r = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
      if (r != HTTRANSPARENT || w == top) return static_cast<int>(r);
    }
    return 0;
  };
  RECT host{};
  GetWindowRect(parent_, &host);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using DpiFn = UINT(WINAPI*)(HWND);
  using MetricFn = int(WINAPI*)(int, UINT);
  auto dpi_for = reinterpret_cast<DpiFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  auto metric_for =
      reinterpret_cast<MetricFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
  const UINT dpi = dpi_for ? dpi_for(top) : 96;
  auto metric = [&](int index) { return metric_for ? metric_for(index, dpi) : GetSystemMetrics(index); };
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor);
  using VersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (auto get = reinterpret_cast<VersionFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"))))
    get(&version);
  entry.update({{"class", narrow(cls)},
                {"style", static_cast<std::uint32_t>(GetWindowLongW(top, GWL_STYLE))},
                {"ex_style", static_cast<std::uint32_t>(GetWindowLongW(top, GWL_EXSTYLE))},
                {"dpi", dpi},
                {"build", version.dwBuildNumber},
                {"cxframe", metric(SM_CXFRAME)},
                {"cxpadded", metric(SM_CXPADDEDBORDER)},
                {"cyframe", metric(SM_CYFRAME)},
                {"work_area", {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}},
                {"window", {window.left, window.top, window.right, window.bottom}},
                {"client", {client.right, client.bottom}},
                {"client_origin", {origin.x, origin.y}},
                {"web_view_host", {host.right - host.left, host.bottom - host.top}},
                {"min_track", {mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y}},
                {"hit_top", hit(client.right / 2, 0)},
                {"hit_below_band", hit(client.right / 2, metric(SM_CYFRAME) + 1)},
                {"hit_middle", hit(client.right / 2, client.bottom / 2)},
                {"zoomed", IsZoomed(top) != FALSE}});
  record(entry);
}

// What the page commands read and change, as the system sees it: the title,
// the state, the menu bar, the monitors and two known folders.
void WebView::window_probe() {
  HWND top = GetAncestor(parent_, GA_ROOT);
  wchar_t title[256] = L"";
  GetWindowTextW(top, title, 256);
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  std::function<json(HMENU)> items = [&](HMENU menu) {
    json out = json::array();
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
      wchar_t text[256] = L"";
      GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      json item = {{"text", narrow(text)}};
      if (HMENU sub = GetSubMenu(menu, i)) {
        item["items"] = items(sub);
      } else {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        item.update({{"checked", (state & MF_CHECKED) != 0},
                     {"grayed", (state & MF_GRAYED) != 0},
                     {"separator", (state & MF_SEPARATOR) != 0}});
      }
      out.push_back(item);
    }
    return out;
  };
  HMENU bar = GetMenu(top);
  json monitors = json::array();
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(m, &info);
        const RECT& r = info.rcMonitor;
        const RECT& w = info.rcWork;
        reinterpret_cast<json*>(data)->push_back({{"name", narrow(info.szDevice)},
                                                  {"rect", {r.left, r.top, r.right, r.bottom}},
                                                  {"work", {w.left, w.top, w.right, w.bottom}},
                                                  {"primary", (info.dwFlags & MONITORINFOF_PRIMARY) != 0}});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  auto folder = [](REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path ? narrow(path) : "";
    CoTaskMemFree(path);
    return out;
  };
  // The icon the window itself was given (WM_SETICON), not its class's.
  json icon = nullptr;
  if (auto big = reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, ICON_BIG, 0))) {
    ICONINFO info{};
    BITMAP bm{};
    if (GetIconInfo(big, &info)) {
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
      icon = {bm.bmWidth, bm.bmHeight};
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
  }
  record({{"event", "window"},
          {"exists", IsWindow(top) != FALSE},
          {"title", narrow(title)},
          {"icon", icon},
          {"zoomed", IsZoomed(top) != FALSE},
          {"window", {window.left, window.top, window.right, window.bottom}},
          {"client", {client.right, client.bottom}},
          {"client_origin", {origin.x, origin.y}},
          {"menu", bar ? items(bar) : json(nullptr)},
          {"monitors", monitors},
          {"documents", folder(FOLDERID_Documents)},
          {"profile", folder(FOLDERID_Profile)}});
}

// Chooses an item of the window's menu bar, by its position in the bar and in
// that submenu, as a click on it would.
void WebView::command_menu_item(const json& action) {
  HWND top = GetAncestor(parent_, GA_ROOT);
  HMENU sub = GetSubMenu(GetMenu(top), action.value("menu", 0));
  const UINT id = sub ? GetMenuItemID(sub, action.value("item", 0)) : static_cast<UINT>(-1);
  record({{"event", "command"}, {"found", id != static_cast<UINT>(-1)}});
  if (id != static_cast<UINT>(-1)) PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// Chooses an item of the pop-up menu open on this thread as a user would with
// the keyboard: `down` presses of the down arrow, then Enter. The menu's own
// loop reads the keys from the thread's queue.
void pick_menu_item(int down) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  record({{"event", "pick"}, {"menu_open", menu != nullptr}});
  if (!menu) return;
  for (int i = 0; i < down; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

void WebView::play(std::size_t at) {
  if (at >= actions_.size()) return;
  const json& a = actions_[at];
  const std::string op = a.value("op", "");
  UINT delay = 0;
  if (op == "wait") {
    delay = a.value("ms", 100);
  } else if (op == "process_failed") {
    // The top document's render process exits: the runtime puts its own
    // error page in its place, and nothing of the page runs or posts until
    // the host loads one again, which the next action waits for, up to "ms".
    const int kind = a.value("kind", kRenderProcessExited);
    if (kind == kRenderProcessExited) page_dead_ = true;
    record({{"event", "process_failed"}, {"kind", kind}});
    Com<ProcessFailedArgs> args(new ProcessFailedArgs(kind, a.value("reason", 3)));
    for (auto& h : failed_.list) h->Invoke(this, args.get());
    wait_for_document(at, GetTickCount64() + a.value("ms", 60000));
    return;
  } else if ((op == "message" || op == "request" || op == "window_close") && page_dead_) {
    record({{"event", "unsent"}, {"reason", "the page's process exited"}});
  } else if (op == "message" && !env("BM_STANDIN_NO_CHROME_WEBVIEW").empty()) {
    record({{"event", "unsent"}, {"reason", "no window.chrome.webview"}});
  } else if (op == "message") {
    std::optional<std::string> text;
    if (a.contains("text")) text = fill(a["text"].get<std::string>());
    Com<MessageArgs> args(new MessageArgs(a.value("source", ""), text, a.contains("json") ? a["json"].dump() : "\"\""));
    for (auto& h : messages_.list) h->Invoke(this, args.get());
  } else if (op == "request") {
    const std::string uri = a.value("uri", "");
    if (matches_filter(uri, a.value("frame", ""))) {
      HeaderList headers;
      for (const auto& h : a.value("headers", json::array()))
        headers.emplace_back(widen(h[0].get<std::string>()), widen(fill(h[1].get<std::string>())));
      auto rec = std::make_shared<RequestRecord>();
      rec->uri = uri;
      Com<ICoreWebView2WebResourceRequest> request(
          new Request(widen(a.value("method", "GET")), widen(uri), std::move(headers), fill(a.value("body", ""))));
      Com<ResourceArgs> args(new ResourceArgs(request, rec));
      for (auto& h : resources_.list) h->Invoke(this, args.get());
      if (!rec->deferred) rec->log();  // answered in the handler, or left to the network
    } else {
      record({{"event", "unfiltered"}, {"uri", uri}});
    }
  } else if (op == "navigate") {
    const std::string uri = a.value("uri", "");
    Com<NavigationArgs> args(new NavigationArgs(widen(uri)));
    for (auto& h : starting_.list) h->Invoke(this, args.get());
    record({{"event", "navigation"}, {"uri", uri}, {"cancelled", args->cancel_.set()}});
    // "commits": false plays a navigation that leaves the document in place
    // (a download, an external link, an empty response).
    if (!args->cancel_.set()) {
      if (a.value("commits", true)) {
        source_ = uri;
        load_content();
      }
      complete_navigation();
    }
  } else if (op == "same_document") {
    // A fragment or history.pushState navigation: the runtime raises no
    // NavigationStarting and no ContentLoading, the document stays.
    source_ = a.value("uri", source_);
    record({{"event", "same_document"}, {"uri", source_}});
  } else if (op == "until") {
    // Waits for a state, not a time: until the host has executed a script
    // holding "executed", or "ms" (default 60 s) have passed.
    const std::string text = fill(a.value("executed", ""));
    const bool met = std::any_of(executed_.begin(), executed_.end(),
                                 [&](const std::string& s) { return s.find(text) != std::string::npos; });
    if (!until_ends_) until_ends_ = GetTickCount64() + a.value("ms", 60000);
    if (!met && GetTickCount64() < *until_ends_) {
      Later::get().run([this, self = hold(this), at] { play(at); }, 20);
      return;
    }
    until_ends_.reset();
    record({{"event", "until"}, {"executed", text}, {"met", met}});
  } else if (op == "new_window") {
    const std::string uri = a.value("uri", "");
    Com<NewWindowArgs> args(new NewWindowArgs(widen(uri)));
    for (auto& h : new_windows_.list) h->Invoke(this, args.get());
    record({{"event", "new_window"}, {"uri", uri}, {"handled", args->handled_.set()}});
  } else if (op == "frame") {
    frame_probe(a);
  } else if (op == "window") {
    window_probe();
  } else if (op == "pick_menu") {
    pick_menu_item(a.value("down", 1));
  } else if (op == "menu_command") {
    command_menu_item(a);
  } else if (op == "key") {
    if (press_key) press_key(a);
  } else if (op == "focus_page" || op == "deactivate" || op == "reactivate") {
    activation(op);
  } else if (op == "close") {
    PostMessageW(GetAncestor(parent_, GA_ROOT), WM_CLOSE, 0, 0);
  } else if (op == "window_close") {
    // The top document's script calls window.close(): the runtime leaves the
    // window to the host, asking it to close, with no event args.
    record({{"event", "window_close"}});
    for (auto& h : close_requests_.list) h->Invoke(this, nullptr);
  } else if (op == "colour_settings") {
    colour_settings(a);
  }
  Later::get().run([this, self = hold(this), at] { play(at + 1); }, delay);
}

// A click into the page moves the keyboard focus into the browser's window,
// and the program's window stays active; another program's window coming to
// the front deactivates it.
void WebView::activation(const std::string& op) {
  HWND top = GetAncestor(parent_, GA_ROOT);
  static HWND other = nullptr;
  record({{"event", "step"}, {"op", op}});  // what the host does meanwhile follows this
  if (op == "focus_page") {
    SetFocus(browser_window);
  } else if (op == "deactivate") {
    static const wchar_t* cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"Another Program";
      RegisterClassW(&wc);
      return wc.lpszClassName;
    }();
    if (!other)
      other = CreateWindowExW(0, cls, L"Another Program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    SetActiveWindow(other);
  } else if (op == "reactivate") {
    SetActiveWindow(top);
    if (other) DestroyWindow(other);
    other = nullptr;
  }
  record({{"event", op}, {"active", GetActiveWindow() == top}, {"page_focused", GetFocus() == browser_window}});
}

// The system's message to every top-level window that the colour settings
// changed, which it sends for any of them, the theme unchanged or not. With
// "dark" the user's app theme is set first, as the Settings app does.
void WebView::colour_settings(const json& action) {
  if (action.contains("dark")) {
    const DWORD light = action["dark"].get<bool>() ? 0 : 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
  }
  record({{"event", "colour_settings"}});
  SendMessageW(GetAncestor(parent_, GA_ROOT), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

// Waits for a state, not a time: until a new document has replaced the dead
// one, or `until` (a tick count) has passed; then plays on from `at` + 1.
void WebView::wait_for_document(std::size_t at, ULONGLONG until) {
  if (page_dead_ && GetTickCount64() < until) {
    Later::get().run([this, self = hold(this), at, until] { wait_for_document(at, until); }, 20);
    return;
  }
  record({{"event", "page_back"}, {"back", !page_dead_}});
  Later::get().run([this, self = hold(this), at] { play(at + 1); });
}

// The browser's own window inside the host's: it takes the page's input and
// answers the non-client hit test as a client area.
HWND make_browser_window(HWND parent) {
  static const wchar_t* cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_SETFOCUS) record({{"event", "browser_focus"}});
      if (msg == WM_NCHITTEST) return HTCLIENT;
      return DefWindowProcW(hwnd, msg, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WebView2 Stand-in Browser";
    RegisterClassW(&wc);
    return wc.lpszClassName;
  }();
  RECT r{};
  GetClientRect(parent, &r);
  return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

class Controller final : public ComObject<ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent), browser_(make_browser_window(parent)) {
    auto* view = new WebView(parent);
    view->browser_window = browser_;
    view->press_key = [this](const json& a) { press_key(a); };
    webview_ = Com<ICoreWebView2>(view);
  }
  ~Controller() override {
    if (browser_) DestroyWindow(browser_);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return give(v, visible_); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    record({{"event", "visible"}, {"value", v != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override { return give(r, bounds_); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    if (browser_) MoveWindow(browser_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    record({{"event", "bounds"}, {"rect", {r.left, r.top, r.right, r.bottom}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override { return give(v, 1); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  BM_NO_EVENT(ZoomFactorChanged, IUnknown)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double) override { return put_Bounds(r); }
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    record({{"event", "move_focus"}, {"reason", reason}});
    if (browser_) SetFocus(browser_);
    return S_OK;
  }
  BM_NO_EVENT(MoveFocusRequested, IUnknown)
  BM_NO_EVENT(GotFocus, IUnknown)
  BM_NO_EVENT(LostFocus, IUnknown)
  BM_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, keys_)
  // A key pressed with "ctrl", "shift" and "alt" held: in the page, the
  // browser offers it to the host before the page, which sees it unless the
  // host handles it; in a window of the program's own ("to": "window") it
  // reaches the program's loop. The keyboard state, which the browser's
  // window shares with the program's thread, holds the modifiers meanwhile.
  void press_key(const json& a) {
    const bool ctrl = a.value("ctrl", false), shift = a.value("shift", false), alt = a.value("alt", false);
    const UINT key = a.value("vk", 0u);
    const INT lparam = 1 | (static_cast<INT>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16) | (alt ? 1 << 29 : 0);
    auto saved = std::make_shared<std::array<BYTE, 256>>();
    GetKeyboardState(saved->data());
    std::array<BYTE, 256> held = *saved;
    for (auto [vk, down] : {std::pair{VK_CONTROL, ctrl},
                            {VK_LCONTROL, ctrl},
                            {VK_SHIFT, shift},
                            {VK_LSHIFT, shift},
                            {VK_MENU, alt},
                            {VK_LMENU, alt}})
      held[vk] = down ? 0x80 : 0;
    SetKeyboardState(held.data());
    if (a.value("to", "page") == "window") {
      PostMessageW(GetAncestor(parent_, GA_ROOT), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, lparam);
      record({{"event", "key"}, {"to", "window"}, {"vk", key}});
      Later::get().run([saved] { SetKeyboardState(saved->data()); });  // once the key is handled
      return;
    }
    Com<KeyArgs> args(new KeyArgs(alt ? kSystemKeyDown : kKeyDown, key, lparam));
    for (auto& h : keys_.list) h->Invoke(this, args.get());
    SetKeyboardState(saved->data());
    record({{"event", "key"}, {"to", "page"}, {"vk", key}, {"handled", args->handled_.set()}});
  }

  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override { return give(v, parent_); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND v) override {
    parent_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record({{"event", "closed"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override { return give_ref(v, webview_); }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* v) override { return give(v, background_); }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color v) override {
    background_ = v;
    record({{"event", "background"}, {"argb", {v.a, v.r, v.g, v.b}}});
    return S_OK;
  }

 private:
  Color background_{255, 255, 255, 255};
  HWND parent_;
  HWND browser_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  Com<ICoreWebView2> webview_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

// Runs `then` once the file at `path` exists, looking again every 20 ms.
void when_file_exists(std::string path, std::function<void()> then) {
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Later::get().run([path = std::move(path),
                      then = std::move(then)]() mutable { when_file_exists(std::move(path), std::move(then)); },
                     20);
    return;
  }
  then();
}

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    wchar_t cls[64] = L"";
    GetClassNameW(parent, cls, 64);
    record({{"event", "controller"},
            {"parent_class", narrow(cls)},
            {"parent_style", static_cast<std::uint32_t>(GetWindowLongW(parent, GWL_STYLE))},
            {"parent_ex_style", static_cast<std::uint32_t>(GetWindowLongW(parent, GWL_EXSTYLE))},
            {"top_style", static_cast<std::uint32_t>(GetWindowLongW(GetAncestor(parent, GA_ROOT), GWL_STYLE))},
            {"top_ex_style", static_cast<std::uint32_t>(GetWindowLongW(GetAncestor(parent, GA_ROOT), GWL_EXSTYLE))}});
    auto h = hold(handler);
    auto complete = [h, parent] {
      Com<ICoreWebView2Controller> controller(new Controller(parent));
      h->Invoke(S_OK, controller.get());
    };
    const std::string held_until = env("BM_STANDIN_HOLD_CONTROLLER");
    if (held_until.empty()) {
      Later::get().run(complete);
    } else {
      record({{"event", "controller_held"}});
      when_file_exists(held_until, [complete] {
        record({{"event", "controller_released"}});
        complete();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    // The runtime takes only header lines ("Name: value", one a line).
    for (std::wstring_view rest = headers ? headers : L""; !rest.empty();) {
      const auto end = rest.find(L"\r\n");
      const std::wstring_view line = rest.substr(0, end);
      if (!line.empty() && (line.find(L':') == std::wstring_view::npos || line.find(L':') == 0)) return E_INVALIDARG;
      rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 2);
    }
    std::string body;
    if (content) {
      char buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
    }
    *response = new Response(status, reason ? reason : L"", headers ? headers : L"", std::move(body));
    return S_OK;
  }
};

#undef BM_EVENT
#undef BM_NO_EVENT

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(LPCWSTR folder, LPWSTR* version) {
  record({{"event", "version"}, {"browser_folder", folder ? json(text_of(folder)) : json(nullptr)}});
  if (!version) return E_POINTER;
  *version = nullptr;
  if (!env("BM_STANDIN_NO_RUNTIME").empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_copy(L"149.0.0.0");
  return S_OK;
}

namespace {

HRESULT make_environment(json entry, LPCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  entry.update({{"event", "environment"}, {"user_data", user_data ? json(text_of(user_data)) : json(nullptr)}});
  if (options) {
    LPWSTR args = nullptr, language = nullptr, target = nullptr;
    options->get_AdditionalBrowserArguments(&args);
    options->get_Language(&language);
    options->get_TargetCompatibleBrowserVersion(&target);
    entry["arguments"] = text_of(args);
    entry["language"] = text_of(language);
    entry["target_version"] = text_of(target);
    CoTaskMemFree(args);
    CoTaskMemFree(language);
    CoTaskMemFree(target);
  }
  record(entry);
  auto h = hold(handler);
  Later::get().run([h] {
    Com<ICoreWebView2Environment> created(new Environment());
    h->Invoke(S_OK, created.get());
  });
  return S_OK;
}

}  // namespace

// The loader's entry, for the cases that put this DLL beside the program.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR folder, LPCWSTR user_data,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return make_environment({{"entry", "loader"}, {"browser_folder", folder ? json(text_of(folder)) : json(nullptr)}},
                          user_data, options, handler);
}

// The runtime client's entry, which a loader calls once it has found the
// runtime: the runtime's kind ahead of the public arguments.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_kind, LPCWSTR user_data,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Com<ICoreWebView2EnvironmentOptions> opts;
  if (options) options->QueryInterface(iid_of<ICoreWebView2EnvironmentOptions>(), reinterpret_cast<void**>(opts.put()));
  wchar_t module[MAX_PATH] = L"";
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&make_environment), &self);
  GetModuleFileNameW(self, module, MAX_PATH);
  return make_environment({{"entry", "client"},
                           {"runtime_kind", runtime_kind},
                           {"check_running_instance", check_running_instance},
                           {"client", text_of(module)}},
                          user_data, opts.get(), handler);
}
