// The custom schemes of a Win32Window, served as http://<scheme>.localhost/:
// each request converted and checked, handed to its scheme's handler, and
// answered once, from whichever thread the handler replies.
#include <windows.h>
#include <shlwapi.h>

#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {

using namespace wv2;

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

bool header_safe(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// "Name: value" lines; a name or value that could end a line is left out
// rather than let it add headers of its own.
std::wstring header_lines(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos) continue;
    if (!out.empty()) out += "\r\n";
    out += name + ": " + value;
  }
  return wide(out);
}

Result<std::string> read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return fail("failed to read the request body");
    out.append(buf, got);
    if (hr == S_FALSE || got == 0) break;
  }
  return out;
}

bool valid_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

Result<SchemeRequest> convert_request(ICoreWebView2WebResourceRequest* request) {
  SchemeRequest out;
  LPWSTR text = nullptr;
  if (FAILED(request->get_Method(&text))) return fail("invalid method");
  out.method = take(text);
  if (!valid_token(out.method)) return fail("invalid HTTP method");
  if (FAILED(request->get_Uri(&text))) return fail("invalid uri");
  out.url = take(text);
  Com<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    Com<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(headers->GetIterator(it.put())) && it) {
      BOOL has = FALSE;
      it->get_HasCurrentHeader(&has);
      while (has) {
        LPWSTR name = nullptr, value = nullptr;
        if (FAILED(it->GetCurrentHeader(&name, &value))) return fail("invalid header");
        std::string n = take(name), v = take(value);
        if (!valid_token(n) || !header_safe(v)) return fail("invalid HTTP header name or value");
        out.headers.emplace_back(std::move(n), std::move(v));
        BOOL next = FALSE;
        if (FAILED(it->MoveNext(&next))) break;
        has = next;
      }
    }
  }
  Com<IStream> body;
  if (SUCCEEDED(request->get_Content(body.put())) && body) {
    auto bytes = read_stream(body.get());
    if (!bytes) return bytes.error();
    out.body = std::move(bytes).value();
  }
  return out;
}

// Gives the request its response. One the runtime refuses (header lines it
// will not take) becomes a bare 500, so a request of ours never falls through
// to the network, where *.localhost is this machine.
void answer(ICoreWebView2Environment* env, ICoreWebView2WebResourceRequestedEventArgs* args, int status,
            const std::wstring& headers, IStream* body) {
  Com<ICoreWebView2WebResourceResponse> reply;
  if (SUCCEEDED(env->CreateWebResourceResponse(body, status, wide(reason_phrase(status)).c_str(), headers.c_str(),
                                               reply.put())) ||
      SUCCEEDED(env->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"", reply.put())))
    args->put_Response(reply.get());
}

// One request waiting for its reply. Its COM objects belong to the main
// thread, so they are released there whichever thread lets go of the reply.
struct PendingRequest {
  std::shared_ptr<HostShared> host;
  Com<ICoreWebView2Environment> env;
  Com<ICoreWebView2WebResourceRequestedEventArgs> args;
  Com<ICoreWebView2Deferral> deferral;
  std::atomic<bool> answered{false};

  // A request let go unanswered fails, without the bridge's headers, so the
  // page's fetch settles and it falls back.
  ~PendingRequest() {
    if (!answered && deferral) complete({400, {}, {}});
  }

  void complete(const SchemeResponse& response) {
    Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                          static_cast<UINT>(response.body.size())));
    answer(env.get(), args.get(), response.status, header_lines(response.headers), stream.get());
    deferral->Complete();
  }

  static void release(std::shared_ptr<PendingRequest> self) {
    auto host = self->host;
    if (host->on_main_thread()) return;
    // The last reference leaves on the main thread.
    host->tasks.post([keep = std::move(self)] {});
  }
};

}  // namespace

void Win32Window::add_scheme_handlers() {
  if (spec_.schemes.empty()) return;
  // The first filter call reaches only the main frame and frames of its
  // origin; a frame of another origin would send its requests to the
  // network. Runtimes that name request source kinds reach every document.
  auto with_kinds = webview_.query<ICoreWebView2_22>();
  for (const auto& scheme : spec_.schemes) {
    const std::wstring filter = wide("http://" + scheme.first + ".localhost/*");
    if (!with_kinds || FAILED(with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                           filter.c_str(), kResourceContextAll, kRequestSourceDocument)))
      webview_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
  }
  EventToken token{};
  std::weak_ptr<Win32Window> weak = weak_from_this();
  auto on_resource = handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto self = weak.lock(); self && args) self->serve_resource(args);
        return S_OK;
      });
  webview_->add_WebResourceRequested(on_resource.get(), &token);
}

void Win32Window::serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  auto converted = convert_request(request.get());
  if (!converted) {
    // The reason goes in the body: header lines hold only headers.
    const std::string& text = converted.message();
    Com<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size())));
    answer(env_.get(), args, 400, L"Content-Type: text/plain; charset=utf-8", body.get());
    return;
  }
  const SchemeHandler* serve = nullptr;
  for (const auto& [name, h] : spec_.schemes) {
    const std::string base = "http://" + name + ".localhost/";
    if (converted->url.compare(0, base.size(), base) == 0) serve = &h;
  }
  if (!serve) return;  // not ours: the runtime loads it

  auto pending = std::make_shared<PendingRequest>();
  pending->host = host_;
  pending->env = env_;
  args->AddRef();
  pending->args = Com<ICoreWebView2WebResourceRequestedEventArgs>(args);
  if (FAILED(args->GetDeferral(pending->deferral.put()))) return;
  std::shared_ptr<PendingRequest> holder(
      pending.get(), [pending](PendingRequest*) mutable { PendingRequest::release(std::move(pending)); });
  SchemeResponder respond = [holder](SchemeResponse response) {
    if (holder->answered.exchange(true)) return;  // replies exactly once
    if (holder->host->on_main_thread()) {
      holder->complete(response);
      return;
    }
    holder->host->tasks.post([holder, response = std::move(response)] { holder->complete(response); });
  };
  (*serve)(std::move(converted).value(), std::move(respond));
}

}  // namespace bm::host::win32
