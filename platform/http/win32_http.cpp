// The HTTP client on WinHTTP. Trust is the system's certificate store, and
// TLS is the system's. Proxies: the option when given; else the
// environment's (`environment_proxies`; names of variables here are of no
// case); else the system's own proxy settings. The total time limit is kept by closing the request from a
// watchdog, which ends a blocked call at once.
#include <atomic>
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/http.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::http {
namespace {

struct InternetTraits {
  using type = HINTERNET;
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using Internet = win32::UniqueHandle<InternetTraits>;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// NO_PROXY: a comma-separated list of host names or domains ("*" for all);
// an entry matches the host itself and every name under it.
bool bypasses_proxy(const std::string& list, const std::string& host) {
  const std::string h = lower(host);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = lower(list.substr(start, end - start));
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(entry.begin());
    if (!entry.empty() &&
        (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')))
      return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> environment_proxy(bool https, const std::string& host) {
  auto env = environment_proxies(https ? "https" : "http");
  if (!env.proxy || (env.no_proxy && bypasses_proxy(*env.no_proxy, host))) return std::nullopt;
  return env.proxy;
}

// WinHTTP speaks to HTTP proxies only: "http://host:port" or "host:port".
Status proxy_check(const std::string& proxy) {
  const auto sep = proxy.find("://");
  const std::string scheme = sep == std::string::npos ? "http" : lower(proxy.substr(0, sep));
  if (scheme == "http" || scheme == "https") return {};
  return fail("builder error: unsupported proxy scheme in " + proxy);
}

// "http://user@host:port/" as WinHTTP takes a proxy: "host:port".
std::wstring proxy_server(const std::string& proxy) {
  std::string rest = proxy;
  if (const auto sep = rest.find("://"); sep != std::string::npos) rest = rest.substr(sep + 3);
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (const auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
  return win32::wide(rest);
}

// Closes the request when the total limit passes, unless told to stand down first.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return;
    thread_ = std::thread([this, request, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, *limit, [this] { return done_; })) {
        expired_ = true;
        WinHttpCloseHandle(request);
      }
    });
  }
  ~Watchdog() { stop(); }
  // Ends the watch; true when the limit had passed and the request is closed.
  bool stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    return expired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// The final response's status and headers, from the raw head WinHTTP keeps.
ResponseHead read_head(HINTERNET request) {
  ResponseHead head;
  DWORD status = 0, size = sizeof status;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX))
    head.status = static_cast<int>(status);
  const std::string raw = win32::narrow(query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L""));
  std::size_t start = raw.find("\r\n");  // after the status line
  while (start != std::string::npos && start + 2 < raw.size()) {
    start += 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      std::string value = line.substr(v);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      head.headers.push_back({line.substr(0, colon), std::move(value)});
    }
    start = end;
  }
  return head;
}

}  // namespace

// The process ends with _Exit here (no exit handlers, so no TLS clean-up to
// race); stopping only refuses new requests, which then fail at once.
static std::atomic<bool> stopping{false};

void stop_transfers() { stopping = true; }

Status check_options(const ClientOptions& options) {
  if (options.proxy) return proxy_check(*options.proxy);
  return {};
}

Result<ResponseHead> get(const ClientOptions& options, const std::string& url, const Headers& headers,
                         const BodySink& sink) {
  if (auto s = check_options(options); !s) return s.error();
  const auto failure = [&url](const std::string& detail) {
    return fail("error sending request for url (" + url + "): " + detail);
  };
  const auto last_failure = [&failure] { return failure(win32::last_error_text()); };

  std::wstring wurl = win32::wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return last_failure();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return failure("unsupported URL scheme");
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (options.https_only && !https) return failure("refused a URL that is not https");
  if (stopping) return fail(std::string(kStoppedText));
  // As on Linux: a zero limit is no time at all.
  if (options.timeout && options.timeout->count() <= 0) return failure("operation timed out");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment is never sent.
  if (const auto hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);
  if (path.empty()) path = L"/";

  std::optional<std::string> proxy = options.proxy;
  if (!proxy) proxy = environment_proxy(https, win32::narrow(host));
  if (proxy && !options.proxy) {
    if (auto s = proxy_check(*proxy); !s) return s.error();
  }

  const std::wstring agent = win32::wide(options.user_agent);
  Internet session;
  if (proxy) {
    const std::wstring server = proxy_server(*proxy);
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(), L"<-loopback>", 0));
  } else {
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
    // Before Windows 8.1 the system's settings are read this way.
    if (!session)
      session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return fail("builder error: " + win32::last_error_text());
  if (options.timeout) {
    const int ms = static_cast<int>(std::min<long long>(options.timeout->count(), 0x7FFFFFFF));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  }

  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_failure();
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return last_failure();

  if (options.max_redirects <= 0) {
    DWORD off = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  } else {
    // As the Linux backend: https only when asked, else either way.
    DWORD policy = options.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                      : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD most = static_cast<DWORD>(options.max_redirects);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  }
  if (https && (options.accept_invalid_certs || options.accept_invalid_hostnames)) {
    DWORD flags = 0;
    if (options.accept_invalid_certs)
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (options.accept_invalid_hostnames) flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }

  for (const auto& h : headers) {
    // A line break in a header would start another header or the body.
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      return fail("builder error: invalid header " + h.name);
    // One at a time with ADD, so that a repeated name is sent every time.
    const std::wstring line = win32::wide(h.name + ": " + h.value);
    if (!WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD))
      return fail("builder error: " + win32::last_error_text());
  }

  Watchdog watchdog(request.get(), options.timeout);
  const auto timed_out = [&] {
    if (!watchdog.stop()) return false;
    request.release();  // the watchdog closed it
    return true;
  };
  const auto transfer_failure = [&] {
    const DWORD code = GetLastError();
    if (timed_out()) return failure("operation timed out");
    return failure(win32::error_text(code));
  };

  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return transfer_failure();

  ResponseHead head = read_head(request.get());
  if (sink.on_head && !sink.on_head(head)) {
    if (timed_out()) return failure("operation timed out");
    return head;
  }
  std::string buffer;
  for (;;) {
    // What has arrived, as soon as it has: a read alone waits to fill its buffer.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) return transfer_failure();
    if (available == 0) break;
    buffer.resize(std::min<DWORD>(available, 1u << 20));
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return transfer_failure();
    if (got == 0) break;
    if (sink.on_chunk && !sink.on_chunk(std::string_view(buffer.data(), got))) {
      timed_out();  // ends the watchdog
      return fail(sink.refusal.empty() ? "error reading response body: refused by the receiver" : sink.refusal);
    }
  }
  if (timed_out()) return failure("operation timed out");
  return head;
}

}  // namespace bm::http
