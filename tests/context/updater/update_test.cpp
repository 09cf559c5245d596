#include "context/updater/update.hpp"

#include <gtest/gtest.h>

#include "platform/encoding/base64.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/minisign_tool.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;
using testing::LoopbackHttp;
using testing::SeenRequest;

const char* kManifest = R"({"version":"0.3.0","notes":"new","pub_date":"2024-01-02T03:04:05.500+00:00",
  "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/i","signature":"S"}},"zeta":1,"alpha":{"b":1,"a":2}})";

CheckEnvironment env_for(std::vector<std::string> endpoints) {
  CheckEnvironment env;
  env.settings.pubkey = "K";
  env.settings.dangerous_insecure_transport_protocol = true;
  for (auto& e : endpoints) env.settings.endpoints.push_back(*url::Url::parse(e));
  env.current_version = *semver::Version::parse("0.2.15");
  env.app_name = "Brellowmint";
  env.bundle_type = context::BundleType::Nsis;
  env.os = "linux";
  env.arch = "x86_64";
  env.program_arguments = {"/opt/brellowmint", "--x"};
  env.executable_path = [] { return Result<std::string>(std::string("/opt/brellowmint")); };
  return env;
}

LoopbackHttp serving(int status, std::string body) {
  return LoopbackHttp([status, body](const SeenRequest&, auto&) { return LoopbackHttp::answer(status, "X", body); });
}

std::string closed_url() {
  LoopbackHttp gone([](const SeenRequest&, auto&) { return std::string(); });
  return gone.url("/latest.json");
}

TEST(UpdateCheck, FindsANewerReleaseAndKeepsWhatTheDownloadNeeds) {
  LoopbackHttp server([](const SeenRequest&, auto&) { return LoopbackHttp::answer(200, "OK", kManifest); });
  CheckOptions o;
  o.headers = {{"X-A", "1"}, {"x-a", "2"}};
  auto r = check_for_update(env_for({server.url("/{{target}}/{{current_version}}")}), o);
  ASSERT_TRUE(r) << r.message();
  ASSERT_TRUE(r->has_value());
  const PendingUpdate& p = **r;
  EXPECT_EQ(p.asset_url.href(), "http://127.0.0.1:1/i");
  EXPECT_EQ(p.headers.size(), 1u);
  EXPECT_EQ(p.program_arguments.at(1), "--x");
  EXPECT_EQ(update_info_json(p, 7),
            R"({"rid":7,"currentVersion":"0.2.15","version":"0.3.0","date":"2024-01-02T03:04:05.5Z","body":"new",)"
            R"("rawJson":{"alpha":{"a":2,"b":1},"notes":"new","platforms":{"linux-x86_64":{"signature":"S",)"
            R"("url":"http://127.0.0.1:1/i"}},"pub_date":"2024-01-02T03:04:05.500+00:00","version":"0.3.0","zeta":1}})");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/linux/0.2.15");
  EXPECT_EQ(seen.values("x-a"), std::vector<std::string>{"2"});
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.values("user-agent"), std::vector<std::string>{"kelvo-plugin-updater/2.10.1"});

  CheckOptions accept;
  accept.headers = {{"Accept", "text/plain"}};
  ASSERT_TRUE(check_for_update(env_for({server.url()}), accept));
  EXPECT_EQ(server.requests().back().values("accept"), std::vector<std::string>{"text/plain"});
}

TEST(UpdateCheck, EndpointLoop) {
  auto ok = serving(200, kManifest);
  auto no_content = serving(204, "");
  auto missing = serving(404, "nope");
  auto not_json = serving(200, "<html>");
  auto no_url = serving(200, R"({"version":"1.0.0"})");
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
      {"connection error is remembered", {down, missing.url()}, "error sending request"},
      {"only non-2xx", {missing.url(), missing.url()}, "Could not fetch a valid release JSON from the remote"},
      {"the reader's message", {no_url.url()}, "the `url` field was not set on the updater response"},
      {"none configured", {}, "Updater does not have any endpoints set."},
  };
  for (auto& c : cases) {
    auto r = check_for_update(env_for(c.endpoints), {});
    std::string got = !r ? r.message() : r->has_value() ? "update" : "null";
    EXPECT_NE(got.find(c.expect), std::string::npos) << c.what << ": " << got;
  }
  EXPECT_EQ(ok.requests().size(), 2u);  // the 404 and bad-manifest cases only
}

TEST(UpdateCheck, VersionRuleOptionsAndTheirErrors) {
  auto same = serving(200, R"({"version":"0.2.15","url":"http://h/i","signature":"S"})");
  auto older = serving(200, R"({"version":"0.2.14","url":"http://h/i","signature":"S"})");
  auto msi_only = serving(200, R"({"version":"0.1.0","platforms":{"linux-x86_64-msi":{"url":"http://h/","signature":"S"}}})");
  auto beta = serving(200, R"({"version":"1.0.0","platforms":{"beta":{"url":"http://h/b","signature":"S"}}})");
  CheckOptions down;
  down.allow_downgrades = true;
  EXPECT_FALSE(check_for_update(env_for({same.url()}), {})->has_value());
  EXPECT_FALSE(check_for_update(env_for({older.url()}), {})->has_value());
  EXPECT_TRUE(check_for_update(env_for({older.url()}), down)->has_value());
  EXPECT_FALSE(check_for_update(env_for({same.url()}), down)->has_value());
  EXPECT_NE(check_for_update(env_for({msi_only.url()}), {}).message().find("None of the fallback platforms"),
            std::string::npos);
  CheckOptions target;
  target.target = "beta";
  EXPECT_EQ((*check_for_update(env_for({beta.url()}), target))->asset_url.href(), "http://h/b");

  auto error_of = [&](CheckOptions o, CheckEnvironment e) {
    auto r = check_for_update(e, o);
    return r ? std::string("ok") : r.message();
  };
  CheckOptions bad_name, bad_value, bad_proxy;
  bad_name.headers = {{"bad name", "v"}};
  bad_value.headers = {{"X", "a\nb"}};
  bad_proxy.proxy = "not a url";
  EXPECT_EQ(error_of(bad_name, env_for({same.url()})), "invalid HTTP header name");
  EXPECT_EQ(error_of(bad_value, env_for({same.url()})), "failed to parse header value");
  EXPECT_NE(error_of(bad_proxy, env_for({same.url()})), "ok");
  auto rootless = env_for({same.url()});
  rootless.executable_path = [] { return Result<std::string>(std::string("brellowmint")); };
  EXPECT_EQ(error_of({}, rootless), "Failed to determine updater package extract path.");
}

TEST(UpdateDownload, ProgressHeadersStatusAndSignature) {
  testing::MinisignKey key, other;
  const std::string installer(100000, 'Z');
  std::string length_header = "Content-Length: " + std::to_string(installer.size()) + "\r\n";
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
  PendingUpdate p{*url::Url::parse(server.url("/i")), encoding::encode_base64(key.sign(installer)), "0.3.0", "0.2.15",
                  "Brellowmint", {}, {}, json::object(), {}, {{"X-Kept", "1"}}, {}, {}, {}};
  p.settings.pubkey = encoding::encode_base64(key.public_key_text());
  std::vector<json> events;
  auto record = [&](const json& e) { events.push_back(e); };

  auto bytes = download_update(p, {}, record);
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, installer);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json::parse(R"({"event":"Started","data":{"contentLength":100000}})"));
  EXPECT_EQ(events.back(), json::parse(R"({"event":"Finished"})"));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) total += events[i]["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(total, installer.size());
  auto seen = server.requests().back();
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(seen.values("x-kept"), std::vector<std::string>{"1"});

  DownloadOptions replace;
  replace.headers = {{{"X-New", "a"}, {"X-New", "b"}}};
  ASSERT_TRUE(download_update(p, replace, record));
  seen = server.requests().back();
  EXPECT_TRUE(seen.values("x-kept").empty());
  EXPECT_EQ(seen.values("x-new"), (std::vector<std::string>{"a", "b"}));

  auto failure = [&](const std::string& path, PendingUpdate u = {}) {
    if (u.app_name.empty()) u = p;
    u.asset_url = *url::Url::parse(server.url(path));
    events.clear();
    auto r = download_update(u, {}, record);
    return r ? std::string("ok") : r.message();
  };
  EXPECT_EQ(failure("/missing"), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(failure("/odd"), "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_EQ(failure("/empty"), "The signature verification failed");
  EXPECT_EQ(events, std::vector<json>{json::parse(R"({"event":"Finished"})")});
  auto again = p;
  again.signature = encoding::encode_base64(other.sign(installer));
  EXPECT_EQ(failure("/i", again), "The signature was created with a different key than the one provided");
  EXPECT_EQ(events.back(), json::parse(R"({"event":"Finished"})"));
  EXPECT_EQ(failure("/nolength"), "ok");
  EXPECT_EQ(events.front()["data"]["contentLength"], nullptr);

  DownloadOptions bad;
  bad.headers = {{{"X", std::string("a\x01", 2)}}};
  EXPECT_EQ(download_update(p, bad, record).message(), "failed to parse header value");
}

TEST(UpdateDownload, ContentLengthRules) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {{"12", 12}, {"+5", 5}, {"12a", {}}, {"-5", {}}, {"", {}}, {"18446744073709551616", {}},
               {"18446744073709551615", UINT64_MAX}};
  for (auto& c : cases) EXPECT_EQ(content_length({{"Content-Length", c.value}}), c.length) << c.value;
  EXPECT_EQ(content_length({}), std::nullopt);
}

}  // namespace
}  // namespace bm::updater
