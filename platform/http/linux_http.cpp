// The HTTP client on libcurl. Trust comes from the system's CA bundle, which
// libcurl reads by default. The environment's proxies are our own reading
// (`environment_proxies`), handed to libcurl as options, since libcurl's
// would skip HTTP_PROXY and prefer the lower-case names. The proxy is the one
// for the scheme of the URL asked, kept across redirects; NO_PROXY is
// matched by libcurl against the host of every connection.
//
// Every transfer is counted while it is inside libcurl. The exit handler
// registered after libcurl's (and so OpenSSL's) initialisation runs before
// their clean-up: it makes the progress callback abort each transfer and
// waits until the count is zero.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "platform/http/curl_library.hpp"
#include "platform/http/http.hpp"

namespace bm::http {
namespace {

struct LiveTransfers {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t count = 0;
  std::set<curl_socket_t> sockets;  // open connections, shut down to wake their waits at once
  std::atomic<bool> stopping{false};
};
// Never destroyed: workers may still reach it while the exit handlers run.
LiveTransfers& live() {
  static auto* registry = new LiveTransfers;
  return *registry;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Exit handlers run in reverse order: this one before the TLS library's.
    std::atexit([] { stop_transfers(); });
  });
}

// Holds a place among the live transfers for as long as it exists; declared
// before the handle, so it is released only once the handle is cleaned up.
class LivePlace {
 public:
  LivePlace() {
    auto& l = live();
    std::lock_guard lock(l.mu);
    admitted_ = !l.stopping;
    if (admitted_) ++l.count;
  }
  ~LivePlace() {
    if (!admitted_) return;
    auto& l = live();
    std::lock_guard lock(l.mu);
    if (--l.count == 0) l.idle.notify_all();
  }
  LivePlace(const LivePlace&) = delete;
  LivePlace& operator=(const LivePlace&) = delete;
  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

// Between reads libcurl calls this at least once a second, also while it
// resolves a name or waits for a connection.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return live().stopping ? 1 : 0; }

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  auto& l = live();
  std::lock_guard lock(l.mu);
  if (l.stopping) return CURL_SOCKET_BAD;
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) l.sockets.insert(fd);
  return fd;
}

int close_socket(void*, curl_socket_t fd) {
  auto& l = live();
  {
    // Under the lock, so a stop never shuts down a number already reused.
    std::lock_guard lock(l.mu);
    l.sockets.erase(fd);
  }
  return ::close(fd);
}

struct Transfer {
  const BodySink* sink = nullptr;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;  // on_head declined the body
  bool refused = false;  // on_chunk ended the transfer
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  std::size_t total = size * n;
  if (t->head_done) return total;  // trailers
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();
    auto sp = line.find(' ');
    t->head.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return total;
  }
  if (trim(line).empty()) {
    int s = t->head.status;
    // Interim answers and the redirects libcurl follows are not the final head.
    if (s < 200 || (s >= 300 && s < 400 && find_header(t->head.headers, "location"))) return total;
    t->head_done = true;
    if (live().stopping) return 0;
    if (t->sink->on_head && !t->sink->on_head(t->head)) {
      t->stopped = true;
      return 0;  // ends the transfer
    }
    return total;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return total;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (live().stopping) return 0;
  if (t->sink->on_chunk && !t->sink->on_chunk(std::string_view(data, size * n))) {
    t->refused = true;
    return 0;  // ends the transfer
  }
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Status proxy_check(const std::string& p) {
  auto sep = p.find("://");
  std::string scheme = sep == std::string::npos ? "" : p.substr(0, sep);
  for (auto known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == known) return {};
  return fail("builder error: unknown proxy scheme in " + p);
}

Status option_check(const ClientOptions& options) { return options.proxy ? proxy_check(*options.proxy) : Status{}; }

// The environment's proxy for `url`; a value without a scheme is an HTTP
// proxy, as libcurl reads one.
Result<EnvironmentProxies> environment_proxies_for(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto env = environment_proxies(scheme);
  if (env.proxy && env.proxy->find("://") == std::string::npos) env.proxy = "http://" + *env.proxy;
  if (env.proxy)
    if (auto s = proxy_check(*env.proxy); !s) return s.error();
  return env;
}

}  // namespace

Status check_options(const ClientOptions& options) { return option_check(options); }

void stop_transfers() {
  auto& l = live();
  std::unique_lock lock(l.mu);
  l.stopping = true;
  for (curl_socket_t fd : l.sockets) ::shutdown(fd, SHUT_RDWR);
  l.idle.wait(lock, [&] { return l.count == 0; });
}

Result<ResponseHead> get(const ClientOptions& options, const std::string& url, const Headers& headers,
                         const BodySink& sink) {
  if (auto s = option_check(options); !s) return s.error();
  if (options.timeout && options.timeout->count() <= 0)
    return fail("error sending request for url (" + url + "): operation timed out");
  // Admitted before libcurl is initialised, so an exit that has begun
  // stopping never sees a thread enter the library behind it.
  LivePlace place;
  if (!place.admitted()) return fail(std::string(kStoppedText));
  if (auto opened = curl_library.open(); !opened) return fail("builder error: " + opened.message());
  global_init();
  std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
  if (!c) return fail("builder error: could not create the HTTP client");
  CURL* h = c.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.sink = &sink;

  std::unique_ptr<curl_slist, CurlFree> list;
  for (const auto& hd : headers) {
    // "Name;" is libcurl's form for a header sent with an empty value.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return fail("builder error: out of memory");
    (void)list.release();
    list.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  const char* schemes = options.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
  if (options.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, options.proxy->c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the option covers every host
  } else {
    auto env = environment_proxies_for(url);
    if (!env) return env.error();
    // An empty text is no proxy, where libcurl would read the variables itself.
    curl_easy_setopt(h, CURLOPT_PROXY, env->proxy.value_or("").c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, env->no_proxy.value_or("").c_str());
  }
  // A tunnel's "200 Connection established" is the proxy's, not the answer.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, close_socket);

  CURLcode rc = curl_easy_perform(h);
  if (live().stopping && rc != CURLE_OK) return fail(std::string(kStoppedText));
  if (t.stopped) return std::move(t.head);
  if (t.refused)
    return fail(sink.refusal.empty() ? "error reading response body: refused by the receiver" : sink.refusal);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && options.https_only) {
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    return fail("error sending request for url (" + url + "): refused " +
                (redirects > 0 || url.starts_with("https:") ? "a redirect to a URL that is not https"
                                                            : "a URL that is not https"));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail("error sending request for url (" + url + "): " + detail);
  }
  if (!t.head_done) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = static_cast<int>(code);
  }
  return std::move(t.head);
}

}  // namespace bm::http
