/*
 * Reads a release manifest from parsed JSON, either an object or a six-element array, into a
 * ReleaseManifest that holds either a per-platform asset map or one top-level asset, never both.
 * select_release_asset then picks the asset for the running build from that result, relying on
 * exactly one of the two being set. compare_release_versions orders versions by semantic-version
 * rules, with build metadata as a final key. expand_endpoint_url fills an endpoint's placeholders
 * before the manifest is fetched.
 */
#include "context/updater/manifest.hpp"

namespace bm::updater {
namespace {
using nlohmann::json;

Error wrong_type(std::string_view field, std::string_view expected) {
  return fail("invalid type for `" + std::string(field) + "`, expected " + std::string(expected));
}

// An absent field (null pointer) and a JSON null both give an empty optional; any other non-string
// is a type error naming the field.
Result<std::optional<std::string>> optional_string(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(field, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

// `key` is the platform name and is used only in error texts; a url that does not parse returns
// the parser's own error.
Result<ReleaseAsset> read_asset(const json& v, std::string_view key) {
  if (!v.is_object()) return wrong_type("platforms." + std::string(key), "an object with `url` and `signature`");
  auto u = v.find("url");
  if (u == v.end()) return fail("missing field `url` in platform `" + std::string(key) + "`");
  if (!u->is_string()) return wrong_type("url", "a string");
  auto parsed = url::Url::parse(u->get<std::string>());
  if (!parsed) return parsed.error();
  auto s = v.find("signature");
  if (s == v.end()) return fail("missing field `signature` in platform `" + std::string(key) + "`");
  if (!s->is_string()) return wrong_type("signature", "a string");
  return ReleaseAsset{std::move(*parsed), s->get<std::string>()};
}

// These are pointers into the parsed document, so a Fields value is valid only while that document
// lives; a null pointer means the field was absent.
struct Fields {
  const json *version = nullptr, *notes = nullptr, *pub_date = nullptr, *platforms = nullptr, *url = nullptr,
             *signature = nullptr;
};

Result<Fields> fields_of(const json& doc) {
  Fields f;
  if (doc.is_array()) {
    // The array form is positional: exactly six elements in the order version, notes, pub_date,
    // platforms, url, signature, with JSON null standing for an absent entry.
    if (doc.size() != 6) return fail("invalid length " + std::to_string(doc.size()) + ", expected 6 elements");
    auto at = [&](std::size_t i) { return doc[i].is_null() ? nullptr : &doc[i]; };
    f = {at(0), at(1), at(2), at(3), at(4), at(5)};
    if (!f.version) return fail("missing field `version`");
    return f;
  }
  if (!doc.is_object()) return fail("invalid type: expected a release manifest object");
  auto get = [&](const char* k) -> const json* {
    auto it = doc.find(k);
    return it == doc.end() ? nullptr : &*it;
  };
  // `name` is accepted as another key for the version; giving both is reported as a duplicate, and
  // giving neither as missing.
  auto v = get("version"), n = get("name");
  if (v && n) return fail("duplicate field `version`");
  f.version = v ? v : n;
  if (!f.version) return fail("missing field `version`");
  // These three keep a JSON null as a pointer to it; optional_string and the platforms check in
  // read_release_manifest treat that null as absent.
  f.notes = get("notes");
  f.pub_date = get("pub_date");
  f.platforms = get("platforms");
  // Null is an absent value, as in the array form: the "was not set" texts.
  auto present = [&](const char* k) -> const json* {
    auto* value = get(k);
    return value && !value->is_null() ? value : nullptr;
  };
  f.url = present("url");
  f.signature = present("signature");
  return f;
}

// Returns -1, 0 or 1. Numeric identifiers compare by value without converting, so any length
// works: leading zeros are stripped, then the shorter digit string is smaller, else byte order
// decides; "10" vs "9" gives 1 from the lengths, and "007" equals "7".
int compare_identifiers(const std::string& a, const std::string& b) {
  auto numeric = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    auto x = a.find_first_not_of('0'), y = b.find_first_not_of('0');
    std::string_view sa = x == std::string::npos ? "" : std::string_view(a).substr(x);
    std::string_view sb = y == std::string::npos ? "" : std::string_view(b).substr(y);
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    return sa.compare(sb) < 0 ? -1 : sa.compare(sb) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric ranks below alphanumeric
  // Two alphanumeric identifiers compare by byte, so "Beta" ranks below "alpha".
  return a < b ? -1 : a > b ? 1 : 0;
}

// Identifier lists; a longer list ranks above its own prefix.
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The first unequal pair decides; if one list runs out first it ranks lower, e.g. ["alpha"]
  // below ["alpha", "1"].
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_identifiers(a[i], b[i])) return c;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Empty pieces are kept: "a..b" gives ["a", "", "b"], and an empty string gives one empty piece.
std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto d = s.find('.', pos);
    out.push_back(s.substr(pos, d - pos));
    if (d == std::string::npos) return out;
    pos = d + 1;
  }
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(const json& document) {
  auto f = fields_of(document);
  if (!f) return f.error();
  ReleaseManifest m;
  if (!f->version->is_string()) return wrong_type("version", "a string");
  // Every leading 'v' is dropped before parsing, so "v1.2.3" and "vv1.2.3" both read as 1.2.3.
  std::string_view version = f->version->get_ref<const std::string&>();
  while (version.starts_with('v')) version.remove_prefix(1);
  auto parsed = semver::Version::parse(version);
  if (!parsed) return parsed.error();
  m.version = std::move(*parsed);

  auto notes = optional_string(f->notes, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(*notes);

  auto date = optional_string(f->pub_date, "pub_date");
  if (!date) return date.error();
  // An empty optional here means pub_date was absent or null; a present one must be RFC 3339 text.
  if (*date) {
    auto dt = time::parse_rfc3339(**date);
    if (!dt) return fail("invalid value for `pub_date`: " + dt.message());
    m.pub_date = *dt;
  }

  // A non-null platforms object wins: its entries are read and the top-level url and signature are
  // never looked at. One bad entry fails the whole manifest.
  if (f->platforms && !f->platforms->is_null()) {
    if (!f->platforms->is_object()) return wrong_type("platforms", "an object");
    std::map<std::string, ReleaseAsset> assets;
    for (const auto& [key, value] : f->platforms->items()) {
      auto a = read_asset(value, key);
      if (!a) return a.error();
      assets.emplace(key, std::move(*a));
    }
    m.platforms = std::move(assets);
    return m;
  }
  // Without platforms, both top-level url and signature are required, and m.asset is the only
  // asset set.
  if (!f->url) return fail("the `url` field was not set on the updater response");
  if (!f->url->is_string()) return wrong_type("url", "a string");
  auto u = url::Url::parse(f->url->get<std::string>());
  if (!u) return u.error();
  if (!f->signature) return fail("the `signature` field was not set on the updater response");
  if (!f->signature->is_string()) return wrong_type("signature", "a string");
  m.asset = ReleaseAsset{std::move(*u), f->signature->get<std::string>()};
  return m;
}

Result<ReleaseAsset> select_release_asset(const ReleaseManifest& manifest, const std::optional<std::string>& target,
                                          std::optional<std::string_view> installer, std::string_view os,
                                          std::string_view arch) {
  // Without a platforms map, read_release_manifest has set the single asset, which serves every
  // platform.
  if (!manifest.platforms) return *manifest.asset;
  const auto& platforms = *manifest.platforms;
  // An explicit target is looked up alone, with no fallback keys.
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end())
      return fail("the platform `" + *target + "` was not found in the response `platforms` object");
    return it->second;
  }
  std::vector<std::string> keys;
  // Keys are tried in order. For os "linux", arch "x86_64" and installer "deb" they are
  // "linux-x86_64-deb" then "linux-x86_64", and a failure lists them as ["linux-x86_64-deb",
  // "linux-x86_64"].
  std::string base = std::string(os) + "-" + std::string(arch);
  if (installer) keys.push_back(base + "-" + std::string(*installer));
  keys.push_back(base);
  for (const auto& k : keys)
    if (auto it = platforms.find(k); it != platforms.end()) return it->second;
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::strong_ordering compare_release_versions(const semver::Version& a, const semver::Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A version without a pre-release ranks above any with one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (int c = compare_lists(a.pre, b.pre)) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // With equal core and pre-release, a version with no build metadata ranks below one with any.
  // Two with build metadata compare as dot-separated identifier lists, so 1.0.0+2 is below
  // 1.0.0+10.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.build.empty()) return std::strong_ordering::equal;
  int c = compare_lists(split_dots(a.build), split_dots(b.build));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Only a strictly greater version counts, so a release equal to the current one, build metadata
// included, is not newer.
bool is_newer_release(const semver::Version& release, const semver::Version& current) {
  return compare_release_versions(release, current) > 0;
}

// Each escaped byte becomes % and two uppercase hex digits of its value; "1.0.0+build" becomes
// "1.0.0%2Bbuild" since '+' is 0x2B.
std::string percent_encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string expand_endpoint_url(std::string_view endpoint, const semver::Version& current, std::string_view target,
                                std::string_view arch, std::string_view bundle_type) {
  std::string out(endpoint);
  std::string version = percent_encode_version(current.to_string());
  // Only the version is percent-encoded here; target, arch and bundle type go in as given.
  const std::string_view values[] = {version, target, arch, bundle_type};
  const std::string_view encoded[] = {"%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
                                      "%7B%7Bbundle_type%7D%7D"};
  const std::string_view plain[] = {"{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}"};
  for (int i = 0; i < 4; ++i) replace_all(out, encoded[i], values[i]);
  for (int i = 0; i < 4; ++i) replace_all(out, plain[i], values[i]);
  return out;
}

}  // namespace bm::updater
