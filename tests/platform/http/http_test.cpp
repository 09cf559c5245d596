/*
 * Tests of the HTTP client against local servers: header checks, GET with headers, streaming,
 * redirects, timeouts, proxies, body limits and stopping transfers. Most cases start a
 * LoopbackHttp server whose handler either returns a whole response or writes pieces through
 * `send`. The test then checks both the client's result and the requests the server recorded.
 * ProxyVariables sets the proxy environment variables for one case and restores them after it. The
 * stop tests run in child processes, because stop_transfers refuses every later transfer in the
 * process.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/url/url.hpp"
#include "tests/platform/http/silent_host.hpp"
#include "tests/support/loopback_http.hpp"

namespace bm::http {
namespace {
using testing::LoopbackHttp;
using testing::SeenRequest;

// Every request carries this fixed agent, so the tests can expect exactly one User-Agent value of
// "agent/1".
ClientOptions opts() {
  ClientOptions o;
  o.user_agent = "agent/1";
  return o;
}

TEST(HttpHeaders, NamesValuesAndReplacement) {
  EXPECT_TRUE(valid_header_name("X-Custom_1!"));
  // Refused names are empty, hold a space, colon or quote, or hold non-ASCII bytes (the UTF-8 of
  // an accented letter).
  for (auto bad : {"", "a b", "a:b", "a\"", "caf\xc3\xa9"}) EXPECT_FALSE(valid_header_name(bad)) << bad;
  // Values may hold spaces, tabs and bytes of 0x80 and above.
  EXPECT_TRUE(valid_header_value("a b\tc \x80\xff"));
  // The NUL case needs its explicit length of 3, because a bare literal would end at the NUL. DEL
  // and backspace are refused like CR and LF.
  for (std::string_view bad : {std::string_view("a\nb"), std::string_view("a\rb"), std::string_view("a\0b", 3),
                               std::string_view("\x7f"), std::string_view("\x08")})
    EXPECT_FALSE(valid_header_value(bad));

  Headers h{{"Accept", "a"}, {"X", "1"}, {"accept", "b"}};
  // Names match without regard to case, so all three "Accept"/"accept" entries count as one. The
  // first keeps its place with value "c", and the later duplicate is dropped: three entries become
  // two.
  set_header(h, "ACCEPT", "c");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].value, "c");
  EXPECT_EQ(find_header(h, "x")->value, "1");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // 299 has no standard reason phrase, so the lookup gives nullopt rather than a generic text.
  EXPECT_EQ(reason_phrase(299), std::nullopt);
}

TEST(HttpGet, SendsHeadersAndAgentAndReadsBody) {
  LoopbackHttp server([](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", "hello", "X-A: 1\r\n"); });
  // Repeated names go out as separate header lines in order, and an empty value is still sent.
  auto r = get_all(opts(), server.url("/p?q=1"), {{"X-Dup", "1"}, {"X-Dup", "2"}, {"X-Empty", ""}});
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(find_header(r->head.headers, "x-a")->value, "1");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/p?q=1");
  EXPECT_EQ(seen.values("User-Agent"), std::vector<std::string>{"agent/1"});
  EXPECT_EQ(seen.values("X-Dup"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen.values("X-Empty"), std::vector<std::string>{""});
}

TEST(HttpGet, StreamsChunksAsTheyArrive) {
  LoopbackHttp server([](const SeenRequest&, const std::function<void(std::string_view)>& send) {
    // With no Content-Length and Connection: close, the body runs until the server closes. The 100
    // ms pause makes "first" and "second" reach the sink as two chunks.
    send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send("second");
    return std::string();
  });
  std::vector<std::string> events;
  BodySink sink;
  sink.on_head = [&](const ResponseHead& h) {
    events.push_back("head " + std::to_string(h.status));
    return true;
  };
  sink.on_chunk = [&](std::string_view c) {
    events.emplace_back(c);
    return true;
  };
  ASSERT_TRUE(get(opts(), server.url(), {}, sink));
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "first", "second"}));
}

TEST(HttpGet, FollowsAtMostTenRedirectsAndReportsTheFinalHead) {
  LoopbackHttp server([](const SeenRequest& r, auto&) {
    // The path "/n" redirects to "/n-1" until "/0", which answers 404. So "/10" takes ten
    // redirects and "/11" takes eleven.
    int n = std::stoi(r.target.substr(1));
    if (n > 0) return LoopbackHttp::answer(302, "Found", "", "Location: /" + std::to_string(n - 1) + "\r\n");
    return LoopbackHttp::answer(404, "Not Found", "gone");
  });
  int heads = 0;
  BodySink sink;
  // on_head sees only the final 404 and never the 302 heads, once per call. Returning false still
  // leaves the call successful with that head.
  sink.on_head = [&](const ResponseHead& h) {
    ++heads;
    EXPECT_EQ(h.status, 404);
    return false;
  };
  auto ten = get(opts(), server.url("/10"), {}, sink);
  ASSERT_TRUE(ten) << ten.message();
  EXPECT_EQ(ten->status, 404);
  EXPECT_EQ(heads, 1);
  // Eleven redirects are one over the limit, so the whole call fails.
  EXPECT_FALSE(get_all(opts(), server.url("/11"), {}));
}

TEST(HttpGet, TransportFailuresAndBadOptions) {
  auto o = opts();
  // A 200 ms limit against an 800 ms handler makes the call time out. The error text must name the
  // URL.
  o.timeout = std::chrono::milliseconds(200);
  LoopbackHttp slow([](const SeenRequest&, auto&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return LoopbackHttp::answer(200, "OK", "late");
  });
  auto timed_out = get_all(o, slow.url(), {});
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.message().find(slow.url()), std::string::npos);

  int closed_port;
  {
    // The server is destroyed at the end of this scope, so its port has no listener and the
    // connection fails.
    LoopbackHttp gone([](const SeenRequest&, auto&) { return std::string(); });
    closed_port = gone.port();
  }
  EXPECT_FALSE(get_all(opts(), "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}));

  auto p = opts();
  p.proxy = "ftp://proxy.example/";
  // Only http proxies pass. An http proxy on port 1 is still accepted, so the check does not
  // connect.
  EXPECT_FALSE(check_options(p));
  p.proxy = "http://127.0.0.1:1/";
  EXPECT_TRUE(check_options(p));
}

TEST(HttpGet, ExplicitProxyCarriesEveryRequest) {
  LoopbackHttp proxy([](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", "via proxy"); });
  auto o = opts();
  o.proxy = proxy.url();
  // A .invalid host never resolves, so a body of "via proxy" proves the request went through the
  // proxy.
  auto r = get_all(o, "http://update.invalid/latest.json", {});
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->body, "via proxy");
  // The absolute form, compared as a URL: some stacks (WinHTTP among them)
  // spell out the scheme's default port, which means the same address.
  auto target = url::Url::parse(proxy.requests().at(0).target);
  ASSERT_TRUE(target) << proxy.requests().at(0).target;
  EXPECT_EQ(target->href(), "http://update.invalid/latest.json");
}

// Sets the proxy variables of one case and clears the others, restoring
// them all when it goes.
class ProxyVariables {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
  // Saves each of the eight variables that is set, clears all of them, and then sets only this
  // case's values. The destructor clears all eight again and puts back the saved ones.
  explicit ProxyVariables(const Values& values) {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      set(name, nullptr);
    }
    for (const auto& [name, value] : values) set(name.c_str(), value.c_str());
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;
  ~ProxyVariables() {
    for (const char* name : kNames) set(name, nullptr);
    for (const auto& [name, value] : saved_) set(name.c_str(), value.c_str());
  }

 private:
  static void set(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows, setting an empty value with _putenv_s removes the variable.
    _putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
  }
  Values saved_;
};

// Which of two proxies, or none, carries a plain-http request, by the
// variables set: each name upper-case before lower-case, the scheme's own
// before ALL_PROXY, and NO_PROXY's hosts direct.
TEST(HttpGet, EnvironmentProxiesByName) {
  // Each server answers with its own name, so the body shows which one carried the request.
  auto named = [](std::string name) {
    return LoopbackHttp([name](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", name); });
  };
  auto origin = named("direct");
  auto a = named("a");
  auto b = named("b");
  const std::string A = a.url(), B = b.url();
  struct Case {
    const char* what;
    ProxyVariables::Values variables;
    const char* carrier;
    bool both_cases = false;  // names that differ only in case: one variable on Windows
  } cases[] = {
      {"none", {}, "direct"},
      {"HTTP_PROXY", {{"HTTP_PROXY", A}}, "a"},
      {"http_proxy", {{"http_proxy", B}}, "b"},
      {"upper-case first", {{"HTTP_PROXY", A}, {"http_proxy", B}}, "a", true},
      {"an empty value is none", {{"HTTP_PROXY", ""}, {"http_proxy", B}}, "b", true},
      {"ALL_PROXY", {{"ALL_PROXY", A}}, "a"},
      {"all_proxy", {{"all_proxy", B}}, "b"},
      {"the scheme's own first", {{"HTTP_PROXY", A}, {"ALL_PROXY", B}}, "a"},
      {"another scheme's", {{"HTTPS_PROXY", A}}, "direct"},
      {"without a scheme", {{"HTTP_PROXY", A.substr(std::string("http://").size())}}, "a"},
      {"NO_PROXY", {{"HTTP_PROXY", A}, {"NO_PROXY", "localhost, 127.0.0.1"}}, "direct"},
      {"no_proxy", {{"ALL_PROXY", A}, {"no_proxy", "127.0.0.1"}}, "direct"},
      {"NO_PROXY of another host", {{"HTTP_PROXY", A}, {"NO_PROXY", "update.invalid"}}, "a"},
      {"NO_PROXY before no_proxy",
       {{"HTTP_PROXY", A}, {"NO_PROXY", "update.invalid"}, {"no_proxy", "127.0.0.1"}},
       "a",
       true},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Windows environment names ignore case, so "HTTP_PROXY" and "http_proxy" are one variable
    // there. Cases that need both are skipped.
    if (c.both_cases) continue;
#endif
    // Scoped to one iteration, so each case starts with only its own variables.
    ProxyVariables env(c.variables);
    auto r = get_all(opts(), origin.url("/latest.json"), {});
    ASSERT_TRUE(r) << c.what << ": " << r.message();
    EXPECT_EQ(r->body, c.carrier) << c.what;
  }
  // A proxy of the wrong scheme from the environment fails the request instead of being skipped.
  ProxyVariables unusable(ProxyVariables::Values{{"HTTP_PROXY", "ftp://proxy.invalid/"}});
  auto r = get_all(opts(), origin.url(), {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("builder error"), std::string::npos) << r.message();
}

}  // namespace
}  // namespace bm::http

namespace bm::http {
namespace {
using testing::LoopbackHttp;
using testing::SeenRequest;

using testing::SilentHost;

TEST(HttpLimits, ZeroTimeLimitFailsAtOnceAndBodiesAreCapped) {
  SilentHost silent;
  auto zero = opts();
  // A zero limit against a host that never answers must fail with "timed out" rather than wait.
  zero.timeout = std::chrono::milliseconds(0);
  auto r = get_all(zero, silent.url("http"), {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("timed out"), std::string::npos) << r.message();

  LoopbackHttp server([](const SeenRequest& req, const std::function<void(std::string_view)>& send) -> std::string {
    if (req.target == "/declared")
      return "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nConnection: close\r\n\r\nab";
    send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string block(1 << 16, 'x');
    // 64 blocks of 65536 bytes stream 4 MiB in all.
    for (int i = 0; i < 64; ++i) send(block);
    return "";
  });
  for (auto path : {"/declared", "/endless"}) {
    // The cap is 1 << 20 = 1048576 bytes: "/declared" fails on its declared length and "/endless"
    // partway through the stream.
    auto capped = get_all(opts(), server.url(path), {}, 1 << 20);
    ASSERT_FALSE(capped) << path;
    EXPECT_NE(capped.message().find("larger than 1048576 bytes"), std::string::npos) << capped.message();
  }
  // 8 MiB is above the 4 MiB sent, so the same stream succeeds.
  EXPECT_TRUE(get_all(opts(), server.url("/endless"), {}, 8 << 20));
}

TEST(HttpLimits, HttpsOnlyRefusesAPlainUrl) {
  LoopbackHttp server([](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", "plain"); });
  auto strict = opts();
  strict.https_only = true;
  auto r = get_all(strict, server.url(), {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("not https"), std::string::npos) << r.message();
  // The plain URL is refused before any connection, so the server records nothing.
  EXPECT_TRUE(server.requests().empty());
}

#ifndef _WIN32
// Each case runs in a child of its own: stopping is for the end of a process.
class HttpExitDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts each child from a fresh run of the test binary, which suits tests
  // that start threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HttpExitDeathTest, StopEndsLiveTransfersAndRefusesNewOnes) {
  auto stop_while_waiting = [] {
    SilentHost silent;
    std::atomic<int> ended{0};
    std::vector<std::thread> waiting;
    // Four transfers, two plain and two TLS, to a host that never replies. Only stop_transfers can
    // end them.
    for (auto scheme : {"http", "https", "http", "https"})
      waiting.emplace_back([&, scheme] {
        auto r = get_all(opts(), silent.url(scheme), {});
        // A thread that starts its call after the stop is refused with the same text, so it still
        // counts.
        if (!r && r.message() == kStoppedText) ++ended;
      });
    // The transfers stay inside the library until stopped.
    stop_transfers();
    for (auto& t : waiting) t.join();
    auto later = get_all(opts(), silent.url("http"), {});
    // _Exit skips the exit handlers. The code is 0 only when all four ended as stopped and the
    // later call was refused too.
    std::_Exit(ended == 4 && !later && later.message() == kStoppedText ? 0 : 1);
  };
  EXPECT_EXIT(stop_while_waiting(), ::testing::ExitedWithCode(0), "");
}

// Exit while transfers are starting, loading the certificate store or
// handshaking, as the program's exit path does it: stop them, then exit, so
// that the TLS library's clean-up among the exit handlers finds no thread
// inside it and every run ends with its status and nothing else.
TEST_F(HttpExitDeathTest, ExitNeverRacesATransfer) {
  // Four delays, 20 runs each, for 80 child processes in all.
  for (int delay_ms : {0, 5, 20, 100}) {
    for (int run = 0; run < 20; ++run) {
      auto exit_during_transfers = [delay_ms] {
        SilentHost silent;
        // As the program's workers do, each stays once its task has ended.
        auto* parked = new std::mutex;  // never destroyed, as the threads never leave
        auto* never = new std::condition_variable;
        for (int i = 0; i < 4; ++i)
          std::thread([&silent, parked, never] {
            (void)get_all(opts(), silent.url("https"), {});
            std::unique_lock lock(*parked);
            // The predicate is always false, so each thread stays blocked and is still alive when
            // the process exits.
            never->wait(lock, [] { return false; });
          }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));  // the case: how long into the transfer
        stop_transfers();
        // The exit handlers run while the detached threads still exist; the child must end with
        // exactly code 7.
        std::exit(7);
      };
      EXPECT_EXIT(exit_during_transfers(), ::testing::ExitedWithCode(7), "") << delay_ms << " ms, run " << run;
    }
  }
}
#endif

}  // namespace
}  // namespace bm::http
