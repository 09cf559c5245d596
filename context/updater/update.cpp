/*
 * Checks update endpoints for a release manifest, then downloads and verifies the chosen asset.
 * check_for_update tries each configured endpoint in order, expanding its placeholders, and turns
 * the first valid manifest into a PendingUpdate carrying what the later download needs: settings,
 * headers, proxy and limits. update_info_json renders that record for the page.
 * download_update_to_file fetches the asset into a fresh temporary folder, reporting progress, and
 * verifies its signature either from a hash taken while writing or from the finished file. Every
 * failure after the folder is made removes it.
 */
#include "context/updater/update.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "context/updater/file_view.hpp"
#include "context/updater/installer.hpp"
#include "context/updater/trailing_hash.hpp"
#include "platform/process/process.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;

// Builds one client's options from the settings; the caller supplies timeout and proxy, so the
// check can fall back to check_timeout and the download to download_timeout.
http::ClientOptions client_options(const UpdaterSettings& s, std::chrono::milliseconds timeout,
                                   const std::optional<std::string>& proxy) {
  http::ClientOptions o;
  o.user_agent = std::string(kUserAgent);
  o.timeout = timeout;
  o.proxy = proxy;
  o.accept_invalid_certs = s.dangerous_accept_invalid_certs;
  o.accept_invalid_hostnames = s.dangerous_accept_invalid_hostnames;
  // The same rule as for the endpoints: plain http only when the settings allow it.
  o.https_only = !s.dangerous_insecure_transport_protocol;
  return o;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// One endpoint's answer: the head, and the body only of a 2xx other than
// 204, refused past the limit (a declared length past it refuses at once).
// `unanswered` is a failure to get an answer at all, after which the next
// endpoint is asked; the error is one of an answered body, which ends the
// check.
struct EndpointAnswer {
  // Set when no usable head came back; the caller remembers its message and moves on to the next
  // endpoint.
  std::optional<Error> unanswered;
  http::Response response;
};

Result<EndpointAnswer> fetch_manifest(const http::ClientOptions& client, const std::string& url,
                                      const http::Headers& headers, std::uint64_t limit) {
  EndpointAnswer out;
  http::BodySink sink;
  const std::string decoding = "error decoding response body: ";
  const std::string too_large = decoding + "the release manifest is larger than " + std::to_string(limit) + " bytes";
  bool refused = false, reading = false;
  // Returning false reads no body. That happens for non-2xx, for 204, and when the declared
  // Content-Length is over the limit; only the last also marks the answer refused.
  sink.on_head = [&](const http::ResponseHead& head) {
    if (!is_success(head.status) || head.status == 204) return false;
    auto declared = http::content_length(head.headers);
    refused = declared && *declared > limit;
    reading = !refused;
    return reading;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // body.size() never exceeds limit, so the subtraction cannot wrap; with limit 100 and 90 bytes
    // held, a 20-byte chunk is refused.
    if (chunk.size() > limit - out.response.body.size()) {
      sink.refusal = too_large;
      return false;
    }
    out.response.body.append(chunk);
    return true;
  };
  auto head = http::get(client, url, headers, sink);
  // A refusal from the declared length is an error that ends the check, whatever http::get
  // returned.
  if (refused) return fail(too_large);
  // Failing before the body was being read counts as no answer. Failing while reading it is a body
  // error, prefixed unless the sink refused for size.
  if (!head && !reading) {
    out.unanswered = head.error();
    return out;
  }
  if (!head) return fail(sink.refusal.empty() ? decoding + head.message() : head.message());
  out.response.head = std::move(*head);
  return out;
}

Status require_https(const UpdaterSettings& settings, const url::Url& asset) {
  if (settings.dangerous_insecure_transport_protocol || asset.scheme() == "https") return {};
  return fail("The updater's download URL `" + asset.href() + "` must use a secure protocol like `https`.");
}

// Program arguments without links of the program's own schemes.
std::vector<std::string> forwardable(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    bool own = i > 0 && std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
                 return a.size() > scheme.size() && a[scheme.size()] == ':' &&
                        http::same_name(a.substr(0, scheme.size()), scheme);
               });
    if (!own) out.push_back(args[i]);
  }
  return out;
}

// Writes each chunk to `out` as it arrives, with the page's progress events.
struct ProgressWriter {
  // The sink is referenced, not owned, so the writer must not outlive it.
  const ProgressSink& progress;
  std::optional<std::uint64_t> length;
  bool started = false;
  // The Started event, with the length or null, goes out once, just before the first chunk's
  // Progress event, so an empty body sends neither.
  void chunk(std::string_view c) {
    if (!started) {
      started = true;
      progress(
          {{"event", "Started"},
           {"data", text::JsonRecord{{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    }
    progress({{"event", "Progress"}, {"data", text::JsonRecord{{"chunkLength", c.size()}}}});
  }
};

Error status_failure(int code) {
  // An unknown code still fails, with "<unknown status code>" in place of the phrase.
  auto phrase = http::reason_phrase(code);
  return fail("`Download request failed with status: " + std::to_string(code) + " " +
              std::string(phrase.value_or("<unknown status code>")) + "`");
}

// Each pair checked in order; `append` keeps repeated names.
Result<http::Headers> header_map(const std::vector<std::pair<std::string, std::string>>& pairs, bool append) {
  http::Headers out;
  for (const auto& [name, value] : pairs) {
    // The first invalid name or value fails the whole list.
    if (!http::valid_header_name(name)) return fail("invalid HTTP header name");
    if (!http::valid_header_value(value)) return fail("failed to parse header value");
    // With append, every pair is pushed and repeated names all stay; otherwise each pair goes
    // through http::set_header.
    if (append) out.push_back({name, value});
    else http::set_header(out, name, value);
  }
  return out;
}

http::Headers with_accept(http::Headers headers, std::string_view accept) {
  // A header found under the name "accept" is left as it is; only when none is found is the
  // default added.
  if (!http::find_header(headers, "accept")) headers.push_back({"Accept", std::string(accept)});
  return headers;
}

enum class Outcome { NoUpdate, Manifest, Next };

}  // namespace

std::chrono::milliseconds request_timeout(std::optional<std::chrono::milliseconds> page,
                                          std::chrono::milliseconds fallback) {
  // A page timeout counts only when positive; zero or a negative value falls back, so 0 does not
  // mean no timeout.
  return page && page->count() > 0 ? *page : fallback;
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
  // The executable must sit in a named folder; a bare file name fails here, before any request.
  if (!std::filesystem::path(*exe).has_parent_path() || std::filesystem::path(*exe).parent_path().empty())
    return fail("Failed to determine updater package extract path.");
  // `target` fills the endpoint placeholder and defaults to the OS name. Asset selection below
  // uses only options.target, so without one the os-arch fallbacks apply.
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
    // Options are rebuilt and checked for each endpoint; a bad option fails the whole check rather
    // than skipping the endpoint.
    auto client = client_options(settings, request_timeout(options.timeout, env.limits.check_timeout), proxy);
    if (auto s = http::check_options(client); !s) return s.error();
    auto answer = fetch_manifest(client, u->href(), request_headers, env.limits.max_manifest_bytes);
    if (!answer) return answer.error();
    // An unreachable endpoint or a malformed manifest records its message and the next endpoint is
    // tried; a later success clears it. A non-2xx status skips on without recording, keeping any
    // earlier message.
    if (answer->unanswered) {
      remembered = answer->unanswered->message;
      continue;
    }
    const http::Response& response = answer->response;
    int status = response.head.status;
    // 204 means no update and ends the check at once, without asking the remaining endpoints.
    if (status == 204) return std::optional<PendingUpdate>();
    if (status < 200 || status > 299) continue;
    json doc = json::parse(response.body, nullptr, false);
    // A body that is not JSON fails the whole check instead of moving on.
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
  // If the loop ended after a recorded failure, its last message is reported. The generic text
  // remains for endpoints that only gave non-2xx statuses.
  if (remembered) return fail(*remembered);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  // With downgrades allowed, any version that differs counts, build metadata included; otherwise
  // only a strictly newer one does.
  bool update = options.allow_downgrades ? compare_release_versions(manifest->version, env.current_version) != 0
                                         : is_newer_release(manifest->version, env.current_version);
  // Asset selection and the https check run before the update decision, so a manifest with no
  // entry for this build fails even when its version is not newer.
  auto asset = select_release_asset(*manifest, options.target, context::bundle_installer_name(env.bundle_type), env.os,
                                    env.arch);
  if (!asset) return asset.error();
  if (auto s = require_https(settings, asset->url); !s) return s.error();
  if (!update) return std::optional<PendingUpdate>();

  // The headers stored here are the check's own, before Accept was added; the download adds its
  // own Accept.
  PendingUpdate p{asset->url,
                  asset->signature,
                  manifest->version.to_string(),
                  env.current_version.to_string(),
                  env.app_name,
                  std::nullopt,
                  manifest->notes,
                  std::move(raw),
                  settings,
                  *headers,
                  proxy,
                  settings.windows ? settings.windows->installer_args : std::vector<std::string>{},
                  forwardable(env.program_arguments, env.own_schemes),
                  env.limits};
  if (manifest->pub_date) {
    auto text = time::format_rfc3339(*manifest->pub_date);
    if (!text) return fail("Failed to format date");
    p.date = *text;
  }
  return std::optional<PendingUpdate>(std::move(p));
}

// Output keys follow insertion order: rid, currentVersion, version, date, body, rawJson; date and
// body are null when absent.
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

namespace {
struct DownloadRequest {
  http::ClientOptions client;
  http::Headers headers;
};

Result<DownloadRequest> download_request(const PendingUpdate& update, const DownloadOptions& options) {
  // The asset URL is checked again here, against the settings stored in the update.
  if (auto s = require_https(update.settings, update.asset_url); !s) return s.error();
  http::Headers headers = update.headers;
  // Download headers, when given, replace the check's headers entirely rather than merging with
  // them, and they keep repeated names.
  if (options.headers) {
    auto h = header_map(*options.headers, true);
    if (!h) return h.error();
    headers = std::move(*h);
  }
  DownloadRequest r{
      client_options(update.settings, request_timeout(options.timeout, update.limits.download_timeout), update.proxy),
      with_accept(std::move(headers), "application/octet-stream")};
  if (auto s = http::check_options(r.client); !s) return s.error();
  return r;
}

// GETs the asset, handing each chunk to `write`; a non-2xx status reads no body.
Status fetch_asset(const PendingUpdate& update, const DownloadRequest& request, const ProgressSink& progress,
                   const std::function<bool(std::string_view)>& write) {
  ProgressWriter events{progress, std::nullopt};
  std::optional<int> refused;
  http::BodySink sink;
  // Non-2xx stops before any body. The status is kept so the failure names it, even if http::get
  // reports the head as successful.
  sink.on_head = [&](const http::ResponseHead& head) {
    if (!is_success(head.status)) {
      refused = head.status;
      return false;
    }
    events.length = http::content_length(head.headers);  // a hint, never an allocation
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    events.chunk(chunk);
    return write(chunk);
  };
  auto head = http::get(request.client, update.asset_url.href(), request.headers, sink);
  if (!head) return head.error();
  if (refused || !is_success(head->status)) return status_failure(refused.value_or(head->status));
  progress({{"event", "Finished"}});
  return {};
}
}  // namespace

Result<DownloadedFile> download_update_to_file(const PendingUpdate& update, const DownloadOptions& options,
                                               const ProgressSink& progress) {
  auto request = download_request(update, options);
  if (!request) return request.error();
  auto folder = process::make_temp_folder(update.app_name + "-" + update.version + "-download-");
  if (!folder) return folder.error();
  DownloadedFile out{*folder, *folder / (update.app_name + "-" + update.version + "-installer.download")};
  std::optional<TrailingHash> hash;
  // Unverified bytes never stay behind.
  auto discard = [&](const Error& e) -> Error {
    hash.reset();  // its reader closes the file first
    std::error_code ec;
    std::filesystem::remove_all(out.folder, ec);
    return e;
  };
  std::ofstream file(out.file, std::ios::binary | std::ios::trunc);
  if (!file) return discard(fail("cannot create " + out.file.string()));
  // A prehashed signature's hash is taken from the file as it is written. A
  // legacy one signs the data itself, read through a mapping once it is all
  // there, as is the file whenever the trailing hash could not read it; that
  // way also reports the key's and the signature's errors.
  auto signing = read_update_signing(update.signature, update.settings.pubkey);
  // A hash is followed only when the signing data reads and its signature is prehashed. A read
  // failure leaves the error to verify_update_signature at the end.
  if (signing && signing->signature.prehashed) hash.emplace(out.file);
  std::uint64_t size = 0;
  std::string write_error;
  auto fetched = fetch_asset(update, *request, progress, [&](std::string_view chunk) {
    // While hashing, each chunk is flushed before written() reports the new size, so the reader
    // finds on disk every byte it is told about.
    if (file.write(chunk.data(), std::streamsize(chunk.size())) && (!hash || file.flush())) {
      size += chunk.size();
      if (hash) hash->written(size);
      return true;
    }
    write_error = "cannot write " + out.file.string();
    return false;
  });
  file.close();
  // The write error is checked before the fetch result, so a stopped transfer reports why the file
  // could not be written.
  if (!write_error.empty()) return discard(fail(write_error));
  if (!fetched) return discard(fetched.error());
  // Closing may flush the last bytes; a failure there shows only in the stream state.
  if (!file) return discard(fail("cannot write " + out.file.string()));
  // finish gives nothing when the reader failed or the file's size differs from the bytes written,
  // and the code then falls back to mapping the whole file. A hash present here means signing read
  // correctly, since the hash was only started in that case.
  if (auto whole = hash ? hash->finish() : std::nullopt) {
    if (auto s = minisign::verify_hash(signing->key, signing->signature, *whole); !s) return discard(s.error());
    return out;
  }
  // This path also serves legacy signatures and reports key or signature parse errors.
  auto view = FileView::open(out.file);
  if (!view) return discard(view.error());
  if (auto s = verify_update_signature(view->bytes(), update.signature, update.settings.pubkey); !s)
    return discard(s.error());
  return out;
}

}  // namespace bm::updater
