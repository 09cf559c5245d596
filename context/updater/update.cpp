#include "context/updater/update.hpp"

#include <filesystem>

#include "context/updater/installer.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;

http::ClientOptions client_options(const UpdaterSettings& s, std::optional<std::chrono::milliseconds> timeout,
                                   const std::optional<std::string>& proxy) {
  http::ClientOptions o;
  o.user_agent = std::string(kUserAgent);
  o.timeout = timeout;
  o.proxy = proxy;
  o.accept_invalid_certs = s.dangerous_accept_invalid_certs;
  o.accept_invalid_hostnames = s.dangerous_accept_invalid_hostnames;
  return o;
}

// Each pair checked in order; `append` keeps repeated names.
Result<http::Headers> header_map(const std::vector<std::pair<std::string, std::string>>& pairs, bool append) {
  http::Headers out;
  for (const auto& [name, value] : pairs) {
    if (!http::valid_header_name(name)) return fail("invalid HTTP header name");
    if (!http::valid_header_value(value)) return fail("failed to parse header value");
    if (append)
      out.push_back({name, value});
    else
      http::set_header(out, name, value);
  }
  return out;
}

http::Headers with_accept(http::Headers headers, std::string_view accept) {
  if (!http::find_header(headers, "accept")) headers.push_back({"Accept", std::string(accept)});
  return headers;
}

enum class Outcome { NoUpdate, Manifest, Next };

}  // namespace

std::optional<std::uint64_t> content_length(const http::Headers& headers) {
  const auto* h = http::find_header(headers, "content-length");
  if (!h) return std::nullopt;
  std::string_view v = h->value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Result<std::optional<PendingUpdate>> check_for_update(const CheckEnvironment& env, const CheckOptions& options) {
  auto headers = header_map(options.headers, false);
  if (!headers) return headers.error();
  std::optional<std::string> proxy;
  if (options.proxy) {
    auto p = url::Url::parse(*options.proxy);
    if (!p) return p.error();
    proxy = p->href();
  }
  const auto& settings = env.settings;
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto exe = env.executable_path ? env.executable_path() : Result<std::string>(fail("no executable path"));
  if (!exe) return exe.error();
  if (!std::filesystem::path(*exe).has_parent_path() || std::filesystem::path(*exe).parent_path().empty())
    return fail("Failed to determine updater package extract path.");
  std::string target = options.target.value_or(env.os);
  std::string bundle(context::bundle_type_name(env.bundle_type));

  std::optional<ReleaseManifest> manifest;
  json raw;
  std::optional<std::string> remembered;
  http::Headers request_headers = with_accept(*headers, "application/json");
  for (const auto& endpoint : settings.endpoints) {
    auto expanded = expand_endpoint_url(endpoint.href(), env.current_version, target, env.arch, bundle);
    auto u = url::Url::parse(expanded);
    if (!u) return u.error();
    auto client = client_options(settings, options.timeout, proxy);
    if (auto s = http::check_options(client); !s) return s.error();
    auto response = http::get_all(client, u->href(), request_headers);
    if (!response) {
      remembered = response.message();
      continue;
    }
    int status = response->head.status;
    if (status == 204) return std::optional<PendingUpdate>();
    if (status < 200 || status > 299) continue;
    json doc = json::parse(response->body, nullptr, false);
    if (doc.is_discarded()) return fail("error decoding response body: expected a JSON document");
    auto m = read_release_manifest(doc);
    if (!m) {
      remembered = m.message();
      continue;
    }
    remembered.reset();
    manifest = std::move(*m);
    raw = std::move(doc);
    break;
  }
  if (remembered) return fail(*remembered);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  bool update = options.allow_downgrades
                    ? compare_release_versions(manifest->version, env.current_version) != 0
                    : is_newer_release(manifest->version, env.current_version);
  auto asset = select_release_asset(*manifest, options.target, context::bundle_installer_name(env.bundle_type),
                                    env.os, env.arch);
  if (!asset) return asset.error();
  if (!update) return std::optional<PendingUpdate>();

  PendingUpdate p{asset->url, asset->signature, manifest->version.to_string(), env.current_version.to_string(),
                  env.app_name, std::nullopt, manifest->notes, std::move(raw), settings, *headers, proxy,
                  settings.windows ? settings.windows->installer_args : std::vector<std::string>{},
                  env.program_arguments};
  if (manifest->pub_date) {
    auto text = time::format_rfc3339(*manifest->pub_date);
    if (!text) return fail("Failed to format date");
    p.date = *text;
  }
  return std::optional<PendingUpdate>(std::move(p));
}

std::string update_info_json(const PendingUpdate& u, std::uint32_t rid) {
  // The record keeps its keys in order; rawJson's objects stay sorted.
  nlohmann::ordered_json o;
  o["rid"] = rid;
  o["currentVersion"] = u.current_version;
  o["version"] = u.version;
  o["date"] = u.date ? json(*u.date) : json(nullptr);
  o["body"] = u.notes ? json(*u.notes) : json(nullptr);
  o["rawJson"] = u.raw_json;
  return o.dump();
}

Result<std::string> download_update(const PendingUpdate& update, const DownloadOptions& options,
                                    const std::function<void(const json& event)>& progress) {
  http::Headers headers = update.headers;
  if (options.headers) {
    auto h = header_map(*options.headers, true);
    if (!h) return h.error();
    headers = std::move(*h);
  }
  headers = with_accept(std::move(headers), "application/octet-stream");
  auto client = client_options(update.settings, options.timeout, update.proxy);
  if (auto s = http::check_options(client); !s) return s.error();

  std::string body;
  bool started = false;
  std::optional<std::uint64_t> length;
  std::optional<int> refused;
  http::BodySink sink;
  sink.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused = head.status;
      return false;
    }
    length = content_length(head.headers);
    // The whole body is kept; one allocation when its size is announced.
    if (length && *length <= (std::uint64_t(1) << 32)) body.reserve(std::size_t(*length));
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (!started) {
      started = true;
      progress({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    }
    body.append(chunk);
    progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  };
  auto head = http::get(client, update.asset_url.href(), headers, sink);
  if (!head) return head.error();
  if (refused || head->status < 200 || head->status > 299) {
    int code = refused.value_or(head->status);
    auto phrase = http::reason_phrase(code);
    return fail("`Download request failed with status: " + std::to_string(code) + " " +
                std::string(phrase.value_or("<unknown status code>")) + "`");
  }
  progress({{"event", "Finished"}});
  if (auto s = verify_update_signature(body, update.signature, update.settings.pubkey); !s) return s.error();
  return body;
}

}  // namespace bm::updater
