/*
 * Tests the updater's check and download paths against loopback HTTP servers. check_for_update
 * takes a CheckEnvironment (settings, running version, platform, arguments) and CheckOptions,
 * walks the configured endpoints in order, and returns an error, no update, or a PendingUpdate.
 * download_update_to_file takes that PendingUpdate, streams the asset into a folder under the
 * temporary directory, reports Started, Progress and Finished events, and checks the minisign
 * signature. prepare_installer_file then turns the download into the installer file. The helpers
 * env_for, serving and pending_for build the inputs, PrivateTemp points the temporary directory at
 * a folder whose leftovers can be counted, and on Linux peak resident size bounds the memory a
 * body may take.
 */
#include "context/updater/update.hpp"
#include "context/updater/installer.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/encoding/base64.hpp"
#include "tests/platform/http/silent_host.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/minisign_tool.hpp"
#include "tests/support/zip_builder.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;
using testing::LoopbackHttp;
using testing::SeenRequest;

// The single platform key matches env_for's os and arch. pub_date has a fractional second and an
// offset, and the keys are out of order, so the update_info test can see the date rewritten and
// the raw JSON echoed with sorted keys.
const char* kManifest = R"({"version":"0.3.0","notes":"new","pub_date":"2024-01-02T03:04:05.500+00:00",
  "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/i","signature":"S"}},"zeta":1,"alpha":{"b":1,"a":2}})";

// Reports version 0.2.15 on linux x86_64 with plain http allowed. Each endpoint string is
// dereferenced after parsing, so every string passed here must be a valid URL.
CheckEnvironment env_for(std::vector<std::string> endpoints) {
  CheckEnvironment env;
  env.settings.pubkey = "K";
  // Without this flag the plain-http loopback endpoints are refused before any request is sent, as
  // PlainHttpOnlyWithTheInsecureFlag shows.
  env.settings.dangerous_insecure_transport_protocol = true;
  for (auto& e : endpoints) env.settings.endpoints.push_back(*url::Url::parse(e));
  env.current_version = *semver::Version::parse("0.2.15");
  env.app_name = "Brellowmint";
  env.bundle_type = context::BundleType::Nsis;
  env.os = "linux";
  env.arch = "x86_64";
  env.program_arguments = {"/opt/brellowmint", "--x"};
  // An absolute path. VersionRuleOptionsAndTheirErrors swaps in a bare name to make the extract
  // path fail.
  env.executable_path = [] { return Result<std::string>(std::string("/opt/brellowmint")); };
  return env;
}

// Answers every request with the same status and body, and the reason phrase is always "X". Both
// values are captured by copy, so the server does not depend on the caller's strings.
LoopbackHttp serving(int status, std::string body) {
  return LoopbackHttp([status, body](const SeenRequest&, auto&) { return LoopbackHttp::answer(status, "X", body); });
}

// The server is destroyed on return, so the URL names a loopback port that no longer answers. A
// request to it fails to connect with "error sending request".
std::string closed_url() {
  LoopbackHttp gone([](const SeenRequest&, auto&) { return std::string(); });
  return gone.url("/latest.json");
}

TEST(UpdateCheck, FindsANewerReleaseAndKeepsWhatTheDownloadNeeds) {
  LoopbackHttp server([](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", kManifest); });
  CheckOptions o;
  // Two names that differ only in case count as one header: the later value, 2, is the one sent
  // and the only one kept (size 1).
  o.headers = {{"X-A", "1"}, {"x-a", "2"}};
  // {{target}} becomes the os, linux, not the linux-x86_64 platform key. {{current_version}}
  // becomes 0.2.15, so the request target is /linux/0.2.15.
  auto r = check_for_update(env_for({server.url("/{{target}}/{{current_version}}")}), o);
  ASSERT_TRUE(r) << r.message();
  ASSERT_TRUE(r->has_value());
  const PendingUpdate& p = **r;
  EXPECT_EQ(p.asset_url.href(), "http://127.0.0.1:1/i");
  EXPECT_EQ(p.headers.size(), 1u);
  EXPECT_EQ(p.program_arguments.at(1), "--x");
  // rid is the number passed in. .500+00:00 becomes .5Z, body comes from notes, and rawJson is the
  // whole manifest with keys sorted at every depth (alpha's b,a becomes a,b).
  EXPECT_EQ(
      update_info_json(p, 7),
      R"({"rid":7,"currentVersion":"0.2.15","version":"0.3.0","date":"2024-01-02T03:04:05.5Z","body":"new",)"
      R"("rawJson":{"alpha":{"a":2,"b":1},"notes":"new","platforms":{"linux-x86_64":{"signature":"S",)"
      R"("url":"http://127.0.0.1:1/i"}},"pub_date":"2024-01-02T03:04:05.500+00:00","version":"0.3.0","zeta":1}})");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/linux/0.2.15");
  EXPECT_EQ(seen.values("x-a"), std::vector<std::string>{"2"});
  // With no caller headers, the check sends Accept: application/json and a fixed user agent.
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.values("user-agent"), std::vector<std::string>{"kelvo-plugin-updater/2.10.1"});

  CheckOptions accept;
  accept.headers = {{"Accept", "text/plain"}};
  // A caller's Accept replaces the default instead of adding a second value.
  ASSERT_TRUE(check_for_update(env_for({server.url()}), accept));
  EXPECT_EQ(server.requests().back().values("accept"), std::vector<std::string>{"text/plain"});
}

TEST(UpdateCheck, EndpointLoop) {
  auto ok = serving(200, kManifest);
  auto no_content = serving(204, "");
  auto missing = serving(404, "nope");
  auto not_json = serving(200, "<html>");
  auto no_url = serving(200, R"({"version":"1.0.0"})");
  // Answers, then closes the connection with most of the body unsent.
  LoopbackHttp cut([](const SeenRequest&, auto&) {
    // Declares 1000 bytes but sends eleven and then closes. The truncated body is reported as a
    // decoding error, not a connection error.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n{\"version\":");
  });
  const std::string down = closed_url();

  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    const char* expect;  // "update", "null" or a part of the error
  } cases[] = {
      {"204 ends the loop", {no_content.url(), ok.url()}, "null"},
      {"404 then a manifest", {missing.url(), ok.url()}, "update"},
      {"bad manifest then a good one", {no_url.url(), ok.url()}, "update"},
      {"not JSON ends the check", {not_json.url(), ok.url()}, "error decoding response body"},
      {"a body cut short ends the check", {cut.url(), ok.url()}, "error decoding response body"},
      {"connection error is remembered", {down, missing.url()}, "error sending request"},
      {"only non-2xx", {missing.url(), missing.url()}, "Could not fetch a valid release JSON from the remote"},
      {"the reader's message", {no_url.url()}, "the `url` field was not set on the updater response"},
      {"none configured", {}, "Updater does not have any endpoints set."},
  };
  // Each case gets a fresh environment. got is "update", "null" or the error message, and expect
  // only needs to appear inside it.
  for (auto& c : cases) {
    auto r = check_for_update(env_for(c.endpoints), {});
    std::string got = !r ? r.message() : r->has_value() ? "update" : "null";
    EXPECT_NE(got.find(c.expect), std::string::npos) << c.what << ": " << got;
  }
  // The 204, not-JSON and cut-short cases stop before ever reaching ok, because a 204 or an
  // undecodable body ends the loop instead of moving to the next endpoint.
  EXPECT_EQ(ok.requests().size(), 2u);  // the 404 and bad-manifest cases only
}

TEST(UpdateCheck, VersionRuleOptionsAndTheirErrors) {
  auto same = serving(200, R"({"version":"0.2.15","url":"http://h/i","signature":"S"})");
  auto older = serving(200, R"({"version":"0.2.14","url":"http://h/i","signature":"S"})");
  // The only platform key carries a -msi suffix while env_for sets the Nsis bundle type. The check
  // reports that no fallback platform matched instead of returning no update.
  auto msi_only =
      serving(200, R"({"version":"0.1.0","platforms":{"linux-x86_64-msi":{"url":"http://h/","signature":"S"}}})");
  auto beta = serving(200, R"({"version":"1.0.0","platforms":{"beta":{"url":"http://h/b","signature":"S"}}})");
  CheckOptions down;
  down.allow_downgrades = true;
  EXPECT_FALSE(check_for_update(env_for({same.url()}), {})->has_value());
  EXPECT_FALSE(check_for_update(env_for({older.url()}), {})->has_value());
  EXPECT_TRUE(check_for_update(env_for({older.url()}), down)->has_value());
  // allow_downgrades admits the older 0.2.14 but still treats an equal version as no update.
  EXPECT_FALSE(check_for_update(env_for({same.url()}), down)->has_value());
  EXPECT_NE(check_for_update(env_for({msi_only.url()}), {}).message().find("None of the fallback platforms"),
            std::string::npos);
  CheckOptions target;
  target.target = "beta";
  // A target option looks up the platforms key by that name as given, here "beta".
  EXPECT_EQ((*check_for_update(env_for({beta.url()}), target))->asset_url.href(), "http://h/b");

  auto error_of = [&](CheckOptions o, CheckEnvironment e) {
    auto r = check_for_update(e, o);
    return r ? std::string("ok") : r.message();
  };
  CheckOptions bad_name, bad_value, bad_proxy;
  bad_name.headers = {{"bad name", "v"}};
  // A newline inside a value is refused before any request, with the parser's message.
  bad_value.headers = {{"X", "a\nb"}};
  bad_proxy.proxy = "not a url";
  EXPECT_EQ(error_of(bad_name, env_for({same.url()})), "invalid HTTP header name");
  EXPECT_EQ(error_of(bad_value, env_for({same.url()})), "failed to parse header value");
  // Only failure is asserted for an unparseable proxy; its message is not fixed.
  EXPECT_NE(error_of(bad_proxy, env_for({same.url()})), "ok");
  auto rootless = env_for({same.url()});
  // A bare name has no parent folder, so no extract path can be derived and the check fails before
  // returning an update.
  rootless.executable_path = [] { return Result<std::string>(std::string("brellowmint")); };
  EXPECT_EQ(error_of({}, rootless), "Failed to determine updater package extract path.");
}

TEST(UpdateDownload, ProgressHeadersStatusAndSignature) {
  testing::MinisignKey key, other;
  const std::string installer(100000, 'Z');
  std::string length_header = "Content-Length: " + std::to_string(installer.size()) + "\r\n";
  // Routes by target: a 404, an unknown 599, an empty 200, a body streamed with no Content-Length
  // and ended by closing, and otherwise the 100000-byte installer with its length.
  LoopbackHttp server([&](const SeenRequest& r, auto& send) -> std::string {
    if (r.target == "/missing") return LoopbackHttp::answer(404, "Not Found", "gone");
    if (r.target == "/odd") return LoopbackHttp::answer(599, "Odd", "");
    if (r.target == "/empty") return LoopbackHttp::answer(200, "OK", "");
    if (r.target == "/nolength") {
      send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      send(installer);
      return "";
    }
    return LoopbackHttp::answer(200, "OK", installer);
  });
  // Positional aggregate: the order must follow PendingUpdate's fields. The tenth element, the
  // X-Kept header, is sent with the download unless the options replace it.
  PendingUpdate p{*url::Url::parse(server.url("/i")),
                  encoding::encode_base64(key.sign(installer)),
                  "0.3.0",
                  "0.2.15",
                  "Brellowmint",
                  {},
                  {},
                  json::object(),
                  {},
                  {{"X-Kept", "1"}},
                  {},
                  {},
                  {},
                  {}};
  // Both the signature and the public key are base64 text, as the updater settings carry them.
  p.settings.pubkey = encoding::encode_base64(key.public_key_text());
  p.settings.dangerous_insecure_transport_protocol = true;
  std::vector<std::string> texts;  // as the page gets them, keys in their order
  std::vector<json> events;
  // Keeps the exact text to check key order and the parsed form to read values.
  auto record = [&](const text::JsonRecord& e) {
    texts.push_back(e.text());
    events.push_back(json::parse(texts.back()));
  };
  // The downloaded bytes, read back from the file, whose folder goes with it.
  auto download = [&](const PendingUpdate& u, const DownloadOptions& o) -> Result<std::string> {
    auto file = download_update_to_file(u, o, record);
    if (!file) return file.error();
    std::ifstream in(file->file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove_all(file->folder);
    return bytes;
  };

  auto bytes = download(p, {});
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, installer);
  ASSERT_GE(texts.size(), 3u);
  // contentLength comes from the response's Content-Length header.
  EXPECT_EQ(texts.front(), R"({"event":"Started","data":{"contentLength":100000}})");
  EXPECT_EQ(texts.at(1).find(R"({"event":"Progress","data":{"chunkLength":)"), 0u) << texts.at(1);
  EXPECT_EQ(texts.back(), R"({"event":"Finished"})");
  std::size_t total = 0;
  // Every event between Started and Finished is Progress. Their chunk lengths sum to exactly
  // 100000, so each byte is reported once.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) total += events[i]["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(total, installer.size());
  auto seen = server.requests().back();
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(seen.values("x-kept"), std::vector<std::string>{"1"});

  DownloadOptions replace;
  // Options headers replace the pending update's headers entirely (X-Kept is gone), and a repeated
  // name is sent once per value, in order.
  replace.headers = {{{"X-New", "a"}, {"X-New", "b"}}};
  ASSERT_TRUE(download(p, replace));
  seen = server.requests().back();
  EXPECT_TRUE(seen.values("x-kept").empty());
  EXPECT_EQ(seen.values("x-new"), (std::vector<std::string>{"a", "b"}));

  // A default PendingUpdate has an empty app_name, which selects p as the base. Events are cleared
  // so each failure's events can be checked alone.
  auto failure = [&](const std::string& path, PendingUpdate u = {}) {
    if (u.app_name.empty()) u = p;
    u.asset_url = *url::Url::parse(server.url(path));
    events.clear();
    auto r = download(u, {});
    return r ? std::string("ok") : r.message();
  };
  EXPECT_EQ(failure("/missing"), "`Download request failed with status: 404 Not Found`");
  // A non-2xx status fails before any event, not even Started.
  EXPECT_TRUE(events.empty());
  // A status with no known reason phrase is shown as <unknown status code>.
  EXPECT_EQ(failure("/odd"), "`Download request failed with status: 599 <unknown status code>`");
  // An empty 200 reaches signature verification. Finished is the only event, so Started is not
  // reported for it, and the failure comes after Finished.
  EXPECT_EQ(failure("/empty"), "The signature verification failed");
  EXPECT_EQ(events, std::vector<json>{json::parse(R"({"event":"Finished"})")});
  auto again = p;
  again.signature = encoding::encode_base64(other.sign(installer));
  EXPECT_EQ(failure("/i", again), "The signature was created with a different key than the one provided");
  // A wrong-key failure also comes after Finished has been reported.
  EXPECT_EQ(events.back(), json::parse(R"({"event":"Finished"})"));
  // A legacy signature signs the bytes themselves, a key that cannot be read
  // fails as the check reports it.
  again.signature = encoding::encode_base64(key.sign(installer, true));
  // A legacy signature over the same bytes is accepted, while one over other bytes fails with the
  // generic verification message.
  EXPECT_EQ(failure("/i", again), "ok");
  again.signature = encoding::encode_base64(key.sign(installer + "!", true));
  EXPECT_EQ(failure("/i", again), "The signature verification failed");
  again = p;
  again.settings.pubkey = "not base64";
  // An unreadable public key fails the download with exactly the message that
  // verify_update_signature gives for it.
  EXPECT_EQ(failure("/i", again), verify_update_signature(installer, p.signature, "not base64").message());
  EXPECT_EQ(failure("/nolength"), "ok");
  // Without Content-Length the whole body still arrives, and Started reports contentLength as
  // null.
  EXPECT_EQ(events.front()["data"]["contentLength"], nullptr);

  DownloadOptions bad;
  // Built with an explicit length of 2 so the control byte is part of the value; it is refused
  // before any request is sent.
  bad.headers = {{{"X", std::string("a\x01", 2)}}};
  EXPECT_EQ(download(p, bad).message(), "failed to parse header value");
}

TEST(UpdateDownload, ContentLengthRules) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {{"12", 12},
               {"+5", 5},
               {"12a", {}},
               {"-5", {}},
               {"", {}},
               {"18446744073709551616", {}},
               {"18446744073709551615", UINT64_MAX}};
  // Accepts only decimal digits with an optional leading plus. "-5", trailing letters, empty, or
  // 2^64 (one past UINT64_MAX) give no length, while UINT64_MAX itself is kept.
  for (auto& c : cases) EXPECT_EQ(content_length({{"Content-Length", c.value}}), c.length) << c.value;
  EXPECT_EQ(content_length({}), std::nullopt);
}

}  // namespace
}  // namespace bm::updater

namespace bm::updater {
namespace {
using nlohmann::json;
using testing::LoopbackHttp;
using testing::SeenRequest;

using testing::SilentHost;

#ifdef __linux__
// The peak resident size since the last reset, in bytes.
std::size_t peak_rss() {
  // VmHWM is reported in kB, so "VmHWM: 2048 kB" gives 2097152 bytes. A missing line gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

// Sends `size` bytes of `fill` after `head`, from one small buffer.
std::string stream_body(const std::function<void(std::string_view)>& send, std::string_view head, std::size_t size,
                        char fill = 'a') {
  // Reuses one 64 KiB block and trims the last one. For size 100000 it sends 65536 and then 34464
  // bytes. Returning "" tells LoopbackHttp that the answer has already been sent.
  send(head);
  const std::string block(1 << 16, fill);
  for (std::size_t sent = 0; sent < size; sent += block.size())
    send(std::string_view(block).substr(0, std::min(block.size(), size - sent)));
  return "";
}

TEST(UpdateCheck, BoundedWhateverTheHostClaims) {
  // 200 MiB, far above the 1048576-byte manifest limit that the check reports.
  constexpr std::size_t kHuge = 200u << 20;
  LoopbackHttp server([&](const SeenRequest& r, auto& send) -> std::string {
    // Declares 4 GiB but sends two bytes. The declared length alone must be refused without
    // reserving room for it.
    if (r.target == "/declared") return "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nConnection: close\r\n\r\n{}";
    // A valid manifest whose notes run to 200 MB, without a declared length.
    send(
        "HTTP/1.1 200 OK\r\nConnection: "
        "close\r\n\r\n{\"version\":\"1.0.0\",\"url\":\"http://h/i\",\"signature\":\"S\",\"notes\":\"");
    stream_body(send, "", kHuge);
    send("\"}");
    return "";
  });
  for (std::string path : {"/declared", "/huge"}) {
#ifdef __linux__
    // Reset first so the difference measures only this check's peak.
    reset_peak_rss();
    const std::size_t before = peak_rss();
#endif
    auto r = check_for_update(env_for({server.url(path)}), {});
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.message().find("larger than 1048576 bytes"), std::string::npos) << path << ": " << r.message();
#ifdef __linux__
    // The limit plus the client's own buffers, far below the body's size.
    EXPECT_LT(peak_rss() - before, std::size_t(32) << 20) << path;
#endif
  }
}

// The host behind silent.url() gives no answer in time, so every case ends in a timeout. In the
// third case the fallback is an hour, so only the page's 200 ms limit can end it.
TEST(UpdateCheck, TimeLimits) {
  SilentHost silent;
  auto env = env_for({silent.url()});
  env.limits.check_timeout = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> page;
    std::chrono::milliseconds fallback;
  } cases[] = {
      {"no limit of the page's own: the default", std::nullopt, std::chrono::milliseconds(300)},
      {"0 is no limit of the page's own", std::chrono::milliseconds(0), std::chrono::milliseconds(300)},
      {"the page's limit wins", std::chrono::milliseconds(200), std::chrono::hours(1)},
  };
  for (const auto& c : cases) {
    env.limits.check_timeout = c.fallback;
    CheckOptions o;
    o.timeout = c.page;
    auto r = check_for_update(env, o);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.message().find("timed out"), std::string::npos) << c.what << ": " << r.message();
  }
  // A zero limit means none of the caller's own and falls back to the second value. Any other
  // value is used as given.
  EXPECT_EQ(request_timeout(std::chrono::milliseconds(0), std::chrono::seconds(5)), std::chrono::seconds(5));
  EXPECT_EQ(request_timeout(std::chrono::milliseconds(7), std::chrono::seconds(5)), std::chrono::milliseconds(7));
}

TEST(UpdateCheck, PlainHttpOnlyWithTheInsecureFlag) {
  auto ok = serving(200, kManifest);  // its asset is plain http
  auto strict = env_for({ok.url()});
  strict.settings.dangerous_insecure_transport_protocol = false;
  auto refused = check_for_update(strict, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("not https"), std::string::npos) << refused.message();
  // Refused before any request: the server saw nothing.
  EXPECT_TRUE(ok.requests().empty());
  EXPECT_TRUE(check_for_update(env_for({ok.url()}), {}));
}

TEST(UpdateCheck, OwnSchemeLinksAreNotKeptForTheInstaller) {
  auto ok = serving(200, kManifest);
  auto env = env_for({ok.url()});
  // Arguments using this scheme, matched regardless of case and with or without //, are left out
  // of the PendingUpdate. A bare word equal to the scheme and an https URL are kept.
  env.own_schemes = {"brellowmint"};
  env.program_arguments = {"/opt/brellowmint",
                           "brellowmint://auth/callback?code=secret",
                           "--x",
                           "BrellowMint:auth/callback?code=2",
                           "brellowmint",
                           "https://brellowmint.com/"};
  auto r = check_for_update(env, {});
  ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.message());
  EXPECT_EQ((*r)->program_arguments,
            (std::vector<std::string>{"/opt/brellowmint", "--x", "brellowmint", "https://brellowmint.com/"}));
}

// The temporary folder of this process, private for as long as it lives, so
// that what a download leaves there can be counted.
class PrivateTemp {
 public:
  // Names the folder by process id and sets the temp variable to it, so the code under test
  // creates its folders here. The previous value is saved, or its absence is recorded.
  PrivateTemp() {
    auto base = std::filesystem::temp_directory_path() / ("bm-updater-test-" + std::to_string(process_id()));
    std::filesystem::create_directories(base);
    folder_ = base;
    old_ = std::getenv(kVariable) ? std::optional<std::string>(std::getenv(kVariable)) : std::nullopt;
    set(base.string());
  }
  // Restores the previous value. If there was none, set("") unsets the variable on POSIX. The
  // folder is then removed, with errors ignored.
  ~PrivateTemp() {
    set(old_.value_or(""));
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Counts only the folder's top-level entries, which is what a download or installer folder adds.
  std::size_t entries() const { return std::size_t(std::distance(std::filesystem::directory_iterator(folder_), {})); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
#ifdef _WIN32
  static constexpr const char* kVariable = "TMP";  // GetTempPath's first choice
  static int process_id() { return _getpid(); }
  static void set(const std::string& value) { _putenv_s(kVariable, value.c_str()); }
#else
  // std::filesystem::temp_directory_path consults TMPDIR first on POSIX.
  static constexpr const char* kVariable = "TMPDIR";
  static int process_id() { return ::getpid(); }
  static void set(const std::string& value) {
    if (value.empty()) ::unsetenv(kVariable);
    else ::setenv(kVariable, value.c_str(), 1);
  }
#endif
  std::filesystem::path folder_;
  std::optional<std::string> old_;
};

// A signed update served from `server` at `path`.
PendingUpdate pending_for(const LoopbackHttp& server, const std::string& path, const testing::MinisignKey& key,
                          const std::string& signed_bytes) {
  // Same positional layout as in ProgressHeadersStatusAndSignature, with no headers. signed_bytes
  // may differ from what the server sends, to make verification fail.
  PendingUpdate p{*url::Url::parse(server.url(path)),
                  encoding::encode_base64(key.sign(signed_bytes)),
                  "0.3.0",
                  "0.2.15",
                  "Brellowmint",
                  {},
                  {},
                  json::object(),
                  {},
                  {},
                  {},
                  {},
                  {},
                  {}};
  p.settings.pubkey = encoding::encode_base64(key.public_key_text());
  p.settings.dangerous_insecure_transport_protocol = true;
  return p;
}

TEST(UpdateDownload, WrittenToItsFileAsItArrives) {
  testing::MinisignKey key;
  constexpr std::size_t kSize = 64u << 20;
  // 64 MiB starting with MZ. The first two bytes go with the headers and the rest are streamed in
  // 64 KiB blocks.
  const std::string installer = "MZ" + std::string(kSize - 2, 'a');
  LoopbackHttp server([&](const SeenRequest&, auto& send) {
    send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\nConnection: close\r\n\r\nMZ");
    return stream_body(send, "", kSize - 2);
  });
  auto p = pending_for(server, "/i", key, installer);
  PrivateTemp temp;
  std::uint64_t received = 0, lagging = 0;
  std::optional<std::filesystem::path> part;
#ifdef __linux__
  reset_peak_rss();
  const std::size_t before = peak_rss();
#endif
  // Finds the partial file on the first Progress event. The folder name starts with the app name,
  // the version and "-download-", followed by a part that differs per download.
  auto r = download_update_to_file(p, {}, [&](const json& e) {
    if (e["event"] != "Progress") return;
    received += e["data"]["chunkLength"].get<std::uint64_t>();
    if (!part) {
      for (auto& entry : std::filesystem::directory_iterator(temp.folder()))
        if (entry.path().filename().string().starts_with("Brellowmint-0.3.0-download-") &&
            std::filesystem::exists(entry.path() / "Brellowmint-0.3.0-installer.download"))
          part = entry.path() / "Brellowmint-0.3.0-installer.download";
    }
    // What has arrived is on disk but for the stream's small buffer.
    if (part && received > (1u << 20) && std::filesystem::file_size(*part) + (256u << 10) < received) ++lagging;
  });
  ASSERT_TRUE(r) << r.message();
  ASSERT_TRUE(part);
  EXPECT_EQ(lagging, 0u);
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(std::filesystem::file_size(r->file), kSize);
#ifdef __linux__
  // The mapped file's pages during the check, and a small bound besides.
  EXPECT_LT(peak_rss() - before, kSize + (32u << 20));
#endif
  // Produces the .exe in its own folder and removes the download folder, so after that folder is
  // removed the private temp is empty.
  auto prepared = prepare_installer_file(*r, p.app_name, p.version);
  ASSERT_TRUE(prepared) << prepared.message();
  EXPECT_EQ(prepared->path.filename(), "Brellowmint-0.3.0-installer.exe");
  EXPECT_EQ(std::filesystem::file_size(prepared->path), kSize);
  EXPECT_FALSE(std::filesystem::exists(r->folder));
  std::filesystem::remove_all(prepared->path.parent_path());
  EXPECT_EQ(temp.entries(), 0u);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An archive may hold an entry of the download's own name: it is extracted
// into the installer's folder, never onto the archive being read.
TEST(UpdateDownload, AnArchiveEntryNamedAsTheDownloadIsExtractedBesideIt) {
  testing::MinisignKey key;
  const std::string filler(1 << 16, 'f');
  // That entry first: the next one is read from the archive after it is written.
  const std::string archive = testing::make_zip(
      {{"Brellowmint-0.3.0-installer.download", filler}, {"Brellowmint-0.3.0-installer.exe", "MZ archived"}});
  auto server = serving(200, archive);
  // The signature covers the archive bytes as served.
  auto p = pending_for(server, "/i", key, archive);
  PrivateTemp temp;
  auto r = download_update_to_file(p, {}, [](const json&) {});
  ASSERT_TRUE(r) << r.message();
  ASSERT_EQ(r->file.filename(), "Brellowmint-0.3.0-installer.download");
  auto prepared = prepare_installer_file(*r, p.app_name, p.version);
  ASSERT_TRUE(prepared) << prepared.message();
  const auto folder = prepared->path.parent_path();
  EXPECT_EQ(folder.parent_path(), temp.folder());
  // The installer's folder sits directly in the temporary folder and is named with the app, the
  // version and "-updater-".
  EXPECT_TRUE(folder.filename().string().starts_with("Brellowmint-0.3.0-updater-")) << folder;
  EXPECT_EQ(prepared->path.filename(), "Brellowmint-0.3.0-installer.exe");
  EXPECT_EQ(read_file(prepared->path), "MZ archived");
  EXPECT_EQ(read_file(folder / "Brellowmint-0.3.0-installer.download"), filler);
  // The installer's folder is all that is left.
  EXPECT_FALSE(std::filesystem::exists(r->folder));
  // Only the installer's folder remains: the download folder is removed even though an entry of
  // its name was extracted.
  EXPECT_EQ(temp.entries(), 1u);
  std::filesystem::remove_all(folder);
}

TEST(UpdateDownload, HostileBodiesFailAndLeaveNothing) {
  testing::MinisignKey key;
  LoopbackHttp server([&](const SeenRequest& r, auto& send) -> std::string {
    if (r.target == "/declared") return "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nConnection: close\r\n\r\nMZ";
    if (r.target == "/short") return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nMZ-short";
    if (r.target == "/trickle") {
      send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
      // Three bytes one second apart against the 1.5 s download limit, so the limit ends the
      // download before the 100 declared bytes arrive.
      for (int i = 0; i < 3; ++i) {
        send("M");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the host's pace, not the test's wait
      }
      return "";
    }
    return LoopbackHttp::answer(200, "OK", "MZ-unsigned");
  });
  struct Case {
    const char* path;
    const char* expect;
  } cases[] = {
      {"/declared", "error sending request"},
      {"/short", "error sending request"},
      {"/tampered", "The signature verification failed"},
      {"/trickle", "timed out"},  // last: the stand-in answers one connection at a time
  };
  PrivateTemp temp;
  for (const auto& c : cases) {
    // "MZ-signed" matches none of the bodies served, so any body that arrives whole fails
    // verification.
    auto p = pending_for(server, c.path, key, "MZ-signed");
    p.limits.download_timeout = std::chrono::milliseconds(1500);
    std::vector<json> events;
    auto r = download_update_to_file(p, {}, [&](const json& e) { events.push_back(e); });
    ASSERT_FALSE(r) << c.path;
    EXPECT_NE(r.message().find(c.expect), std::string::npos) << c.path << ": " << r.message();
    // Started is still reported with the full 4 GiB declared length before the failure.
    if (std::string_view(c.path) == "/declared") {
      EXPECT_EQ(events.at(0), json::parse(R"({"event":"Started","data":{"contentLength":4294967296}})"));
    }
    // Checked after each case, so a failed download must remove its folder before returning.
    EXPECT_EQ(temp.entries(), 0u) << c.path << ": the folder of a failed download stays";
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(UpdateDownloadDeathTest, DeclaredLengthIsNoAllocationUnderAnAddressSpaceLimit) {
  // The threadsafe style runs the death test in a freshly started process, so the address-space
  // limit applies only to the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::MinisignKey key;
  auto download_under_limit = [&] {
    LoopbackHttp server([](const SeenRequest&, auto&) {
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nConnection: close\r\n\r\nMZ");
    });
    // Room for the program and its threads, not for a 4 GiB buffer.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t vm = 0;
    while (std::getline(status, line))
      if (line.starts_with("VmSize:")) vm = std::stoull(line.substr(7)) * 1024;
    // Current virtual size plus 2 GiB, which is too little for a 4 GiB buffer.
    rlimit limit{vm + (std::size_t(2) << 30), vm + (std::size_t(2) << 30)};
    setrlimit(RLIMIT_AS, &limit);
    auto r = download_update_to_file(pending_for(server, "/i", key, "MZ"), {}, [](const json&) {});
    // _Exit skips destructors. Exit code 0 means the download returned an error, while a failed 4
    // GiB allocation would end the child some other way and fail the expectation.
    std::_Exit(r ? 1 : 0);
  };
  EXPECT_EXIT(download_under_limit(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(UpdateDownload, NonHttpsAssetNeedsTheInsecureFlag) {
  testing::MinisignKey key;
  auto server = serving(200, "MZ");
  auto p = pending_for(server, "/i", key, "MZ");
  p.settings.dangerous_insecure_transport_protocol = false;
  // Refused before any request is sent, as the empty request list confirms.
  auto r = download_update_to_file(p, {}, [](const json&) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("must use a secure protocol like `https`"), std::string::npos) << r.message();
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace bm::updater
