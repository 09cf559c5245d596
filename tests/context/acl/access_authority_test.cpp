/*
 * Checks the access authority built from the program's plugin ACLs and from hand-made tables. The
 * first tests send callers with different origins, window labels, web-view labels and keys to
 * check_access. They expect the right admission each time and only the matching grants kept. Some
 * tests build a fresh authority with program_authority() so that its remembered answers start
 * empty. Others share the one built by authority(). The last tests resolve command and global
 * scopes into typed entries and check the order of entries, caching and failure.
 */
#include "context/acl/access_authority.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context/patterns/remote_pattern.hpp"

namespace bm::context {
namespace {

std::string service_host() {
  std::string origin = BM_SERVICE_ORIGIN;
  return origin.substr(std::string("https://").size());
}

std::shared_ptr<AccessAuthority> program_authority() {
  PluginAcls acls = build_plugin_acls();
  auto tables = build_access_tables(acls);
  EXPECT_TRUE(tables.ok()) << tables.message();
  return new_access_authority(std::move(acls), std::move(*tables));
}

// Built on first use and shared by every test that only reads answers.
const AccessAuthority& authority() {
  static const std::shared_ptr<AccessAuthority> built = program_authority();
  return *built;
}

CallerOrigin remote(const std::string& url) {
  auto parsed = url::Url::parse(url);
  EXPECT_TRUE(parsed.ok()) << url;
  return CallerOrigin::remote(std::move(*parsed));
}

// "H" stands for the service host.
std::string expand(std::string text) {
  const std::string host = service_host();
  for (std::size_t at = 0; (at = text.find('H', at)) != std::string::npos; at += host.size()) {
    text.replace(at, 1, host);
  }
  return text;
}

TEST(CheckAccess, CallerOrigins) {
  struct Row {
    const char* url;  // nullptr: the local origin
    bool admitted;
  };
  const Row rows[] = {
      {nullptr, true},
      {"https://H", true},  // an Origin header
      {"https://H/", true},
      {"https://H/app/deep/path?q=1&r=2#frag", true},
      {"https://H/?#", true},
      {"https://www.H/", true},
      {"https://www.H/settings?tab=1#x", true},
      {"https://H:443/", true},  // the default port is no port
      {"https://www.H:443/a", true},
      {"https://user:pw@H/", true},  // user name and password are not constrained
      {"https://H:8443/", false},
      {"https://H:80/", false},
      {"https://www.H:444/", false},
      {"http://H/", false},
      {"http://www.H/", false},
      {"wss://H/", false},
      {"https://api.H/", false},
      {"https://www.www.H/", false},
      {"https://H.evil.test/", false},
      {"https://evilH/", false},
      {"http://localhost:3000", true},
      {"http://localhost:3000/", true},
      {"http://localhost:3000/app/x?y=1#z", true},
      {"http://localhost:3001/", false},
      {"http://localhost/", false},
      {"http://localhost:80/", false},
      {"https://localhost:3000/", false},
      {"http://127.0.0.1:3000/", false},
      {"https://127.0.0.1/", false},
      {"http://[::1]:3000/", false},
      {"http://kelvo.localhost/", false},  // local by classification only, never as a remote URL
      {"https://example.com/", false},
  };
  std::vector<std::string> keys;
  // Each key in the program's allowed table must give the same answer for a given caller.
  for (const auto& [key, grants] : authority().allowed()) keys.push_back(key);
  for (const Row& row : rows) {
    std::string url = row.url ? expand(row.url) : "(local)";
    SCOPED_TRACE(url);
    CallerOrigin origin = row.url ? remote(url) : CallerOrigin::local();
    for (const std::string& key : keys) {
      auto grants = authority().check_access(key, "main", "main", origin);
      ASSERT_EQ(grants.has_value(), row.admitted) << key;
      if (grants) {
        // An admission always carries at least one matching grant.
        EXPECT_FALSE(grants->empty());
      }
    }
  }
}

// The authority remembers each pattern's last answer; a new caller URL must
// never inherit it.
TEST(CheckAccess, AnswersDoNotStickToTheLastCaller) {
  // A fresh authority, so answers remembered by other tests do not mask this one.
  auto auth = program_authority();
  const std::pair<std::string, bool> calls[] = {
      {expand("https://H/a"), true},     {expand("https://H:8443/a"), false}, {expand("https://H/a"), true},
      {expand("https://H/a"), true},     {"https://elsewhere.test/", false},  {"http://localhost:3000/", true},
      {"http://localhost:3001/", false}, {expand("https://www.H/"), true},    {expand("http://www.H/"), false},
  };
  // Admitted and refused callers alternate, with a local call between each, and the list runs
  // twice. An answer wrongly kept from the previous caller would show up as a mismatch.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [url, admitted] : calls) {
      EXPECT_EQ(auth->check_access("plugin:process|exit", "main", "main", remote(url)).has_value(), admitted) << url;
      EXPECT_TRUE(auth->check_access("plugin:process|exit", "main", "main", CallerOrigin::local()).has_value());
    }
  }
}

// Each key's last answer is remembered too; a call that differs from the one
// before it in a label or in its caller must get its own answer.
TEST(CheckAccess, AnswersDoNotStickToTheLastLabelsOrCaller) {
  auto auth = program_authority();
  const CallerOrigin local = CallerOrigin::local(), service = remote(expand("https://H/")),
                     other = remote("https://elsewhere.test/");
  struct Call {
    const char* window;
    const char* webview;
    const CallerOrigin* origin;
    bool admitted;
  };
  // The labels and the caller change from one call to the next. "main"/"other" with the service
  // caller is admitted because the web-view label is not looked at.
  const Call calls[] = {
      {"main", "main", &local, true},    {"other", "main", &local, false},    {"main", "main", &local, true},
      {"main", "main", &service, true},  {"main", "main", &other, false},     {"main", "main", &service, true},
      {"main", "other", &service, true}, {"other", "other", &service, false}, {"main", "main", &other, false},
      {"main", "main", &local, true},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.window) + " " + c.webview + " " +
                   (c.origin->is_local() ? "local" : c.origin->remote_url->href()));
      EXPECT_EQ(auth->check_access("plugin:app|version", c.window, c.webview, *c.origin).has_value(), c.admitted);
    }
  }
}

TEST(CheckAccess, HostIsComparedAfterUrlNormalisation) {
  std::string upper = service_host();
  // The URL parser lower-cases the host, so an upper-case host must match the lower-case pattern.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(authority().check_access("plugin:window|close", "main", "main", remote("https://" + upper + "/")));
}

TEST(CheckAccess, WindowLabels) {
  struct Row {
    const char* window;
    const char* webview;
    bool admitted;
  };
  // Only the exact, case-sensitive window label "main" is admitted: no prefix, suffix, space or
  // other case.
  const Row rows[] = {
      {"main", "main", true},   {"main", "other", true},  // no web-view patterns, so its label plays no part
      {"main", "", true},       {"Main", "main", false},  {"MAIN", "main", false},  {"main2", "main", false},
      {"xmain", "main", false}, {"mai", "main", false},   {"main ", "main", false}, {"", "main", false},
      {"", "", false},          {"other", "main", false},
  };
  const CallerOrigin origins[] = {CallerOrigin::local(), remote(expand("https://H/"))};
  for (const Row& row : rows) {
    for (const CallerOrigin& origin : origins) {
      SCOPED_TRACE(std::string("window '") + row.window + "' web view '" + row.webview + "' " +
                   (origin.is_local() ? "local" : "remote"));
      EXPECT_EQ(authority().check_access("plugin:app|version", row.window, row.webview, origin).has_value(),
                row.admitted);
    }
  }
}

TEST(CheckAccess, KeysOutsideTheTableAreRefused) {
  // Every command the manifests know that the program's rule leaves out.
  std::vector<std::string> keys;
  // Collects each command that a manifest permission names and the program's allowed table lacks.
  for (const auto& [manifest, acl] : authority().plugin_acls())
    for (const auto& [id, def] : acl.permissions)
      for (const auto& c : def.allow_commands)
        if (!authority().allowed().count(command_key(manifest, c))) keys.push_back(command_key(manifest, c));
  // Makes sure the loop above found real commands, so the test is not refusing only malformed
  // keys.
  EXPECT_FALSE(keys.empty());
  // Malformed keys: an extra segment, a trailing space, a wrong case, a missing command or prefix,
  // an internal channel, a bare name and the empty key.
  keys.insert(keys.end(), {"plugin:window|close|x", "plugin:window|close ", "plugin:Window|close", "plugin:window",
                           "plugin:window|", "window|close", "plugin:__KELVO_CHANNEL__|fetch", "version", ""});
  const CallerOrigin origins[] = {CallerOrigin::local(), remote(expand("https://H/"))};
  for (const std::string& key : keys) {
    for (const CallerOrigin& origin : origins) {
      EXPECT_FALSE(authority().check_access(key, "main", "main", origin).has_value()) << key;
    }
  }
}

TEST(CheckAccess, KeepsOnlyTheMatchingGrantsAndSharesTheirPattern) {
  const auto& table = authority().allowed().at("plugin:updater|check");
  struct Row {
    std::string url;
    std::size_t grant;  // index of the one grant kept
  };
  const Row rows[] = {
      {"", 0}, {expand("https://H/x"), 1}, {expand("https://www.H/"), 2}, {"http://localhost:3000/", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    CallerOrigin origin = row.url.empty() ? CallerOrigin::local() : remote(row.url);
    auto grants = authority().check_access("plugin:updater|check", "main", "main", origin);
    ASSERT_TRUE(grants.has_value());
    // Of the four grants, only the one whose origin matches the caller is kept.
    ASSERT_EQ(grants->size(), 1u);
    const AccessGrant& kept = *grants->front();
    EXPECT_EQ(kept.origin.index(), table[row.grant].origin.index());
    // For remote grants, the kept pattern must also equal the one the table holds at that index.
    if (const auto* r = std::get_if<RemoteOrigin>(&kept.origin)) {
      EXPECT_EQ(r->url_pattern, std::get<RemoteOrigin>(table[row.grant].origin).url_pattern);
    }
  }
}

TEST(CheckAccess, ProgramAuthorityFields) {
  // The program's tables list 15 manifests and hold no deny rules, scopes, cached scopes or app
  // ACL.
  EXPECT_EQ(authority().plugin_acls().size(), 15u);
  EXPECT_TRUE(authority().denied().empty());
  EXPECT_TRUE(authority().command_scopes().empty());
  EXPECT_TRUE(authority().global_scopes().empty());
  EXPECT_TRUE(authority().command_scope_caches().empty());
  EXPECT_EQ(authority().global_scope_cache().size(), 0u);
  EXPECT_FALSE(authority().app_acl_present());
}

// Hand-made tables for the order of the rules.
AccessGrant grant(AccessOrigin origin, std::vector<std::string> windows, std::vector<std::string> webviews = {},
                  std::optional<std::uint64_t> scope_id = std::nullopt) {
  // Each label text is compiled as a glob and dereferenced directly, so the texts given here must
  // be valid globs. scope_id links the grant to an entry of command_scopes.
  AccessGrant g{std::move(origin), {}, {}, scope_id};
  for (auto& w : windows) g.window_patterns.push_back(*compile_label_glob(w));
  for (auto& w : webviews) g.webview_patterns.push_back(*compile_label_glob(w));
  return g;
}

AccessOrigin remote_pattern(const char* text) {
  auto r = compile_remote_pattern(text);
  EXPECT_TRUE(r.ok()) << text;
  return std::move(*r);
}

TEST(CheckAccess, DenyComesFirstAndLooksAtTheOriginOnly) {
  AccessTables tables;
  // The allow side would admit evil.test for window main.
  tables.allowed["k"] = {grant(LocalOrigin{}, {"main"}), grant(remote_pattern("https://evil.test/*"), {"main"})};
  // The deny grant's label never matches: labels play no part in the deny test.
  tables.denied["k"] = {grant(remote_pattern("https://evil.test/*"), {"nomatch"})};
  auto auth = new_access_authority({}, std::move(tables));
  EXPECT_TRUE(auth->check_access("k", "main", "main", CallerOrigin::local()).has_value());
  // The deny rule wins over the allow rule even though its label "nomatch" matches neither call.
  EXPECT_FALSE(auth->check_access("k", "main", "main", remote("https://evil.test/")).has_value());
  EXPECT_FALSE(auth->check_access("k", "other", "other", remote("https://evil.test/")).has_value());
}

TEST(CheckAccess, WebviewPatternsBeforeWindowPatterns) {
  AccessTables tables;
  tables.allowed["k"] = {grant(LocalOrigin{}, {"main"}, {"panel-*"})};
  auto auth = new_access_authority({}, std::move(tables));
  struct Row {
    const char* window;
    const char* webview;
    bool admitted;
  };
  // The expected answers: a web-view label matching panel-* admits, and so does the window label
  // main. Neither pattern is tried against the other label, so "panel-1"/"main" is refused.
  const Row rows[] = {{"other", "panel-1", true},
                      {"main", "x", true},
                      {"main", "panel-1", true},
                      {"other", "x", false},
                      {"panel-1", "main", false}};
  for (const Row& row : rows) {
    EXPECT_EQ(auth->check_access("k", row.window, row.webview, CallerOrigin::local()).has_value(), row.admitted)
        << row.window << " / " << row.webview;
  }
  // A Local grant never admits a remote caller, whatever the labels.
  EXPECT_FALSE(auth->check_access("k", "main", "panel-1", remote("https://evil.test/")).has_value());
}

struct UrlEntry {
  std::string url;
};
// Requires a "url" member; used to turn scope JSON into typed entries.
void from_json(const nlohmann::json& j, UrlEntry& e) { j.at("url").get_to(e.url); }

struct PortEntry {
  int port = 0;
};
// Requires a "port" member, which URL entries lack, so converting them into PortEntry fails.
void from_json(const nlohmann::json& j, PortEntry& e) { j.at("port").get_to(e.port); }

std::vector<std::string> urls(const std::vector<std::shared_ptr<const UrlEntry>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e->url);
  return out;
}

TEST(ResolveScope, ProgramTablesGiveEmptyScopes) {
  auto grants = authority().check_access("plugin:opener|open_url", "main", "main", remote(expand("https://H/")));
  ASSERT_TRUE(grants.has_value());
  // No grant of the program's tables carries a scope id, so the command scope is empty.
  auto command = authority().resolve_command_scope<UrlEntry>(grants);
  ASSERT_TRUE(command.ok()) << command.message();
  EXPECT_TRUE(command->allow.empty() && command->deny.empty());
  auto global = authority().resolve_global_scope<UrlEntry>("opener");
  ASSERT_TRUE(global.ok()) << global.message();
  EXPECT_TRUE(global->allow.empty() && global->deny.empty());
  // With no grants at all, the resolution succeeds and gives empty lists.
  auto none = authority().resolve_command_scope<UrlEntry>(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->allow.empty());
}

TEST(ResolveScope, OpenerDefaultBringsTheGlobalUrlsAndCachesThem) {
  PluginAcls acls = build_plugin_acls();
  Capability cap;
  cap.windows = {"main"};
  cap.permissions = {"opener:default"};
  // A capability granting opener:default to window main brings in the opener manifest's global
  // scope.
  auto tables = build_access_tables(acls, cap);
  ASSERT_TRUE(tables.ok()) << tables.message();
  auto auth = new_access_authority(std::move(acls), std::move(*tables));
  auto first = auth->resolve_global_scope<UrlEntry>("opener");
  ASSERT_TRUE(first.ok()) << first.message();
  // The four URL patterns come out in the order the global scope lists them.
  EXPECT_EQ(urls(first->allow), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(first->deny.empty());
  EXPECT_EQ(auth->global_scope_cache().size(), 1u);
  auto second = auth->resolve_global_scope<UrlEntry>("opener");
  ASSERT_TRUE(second.ok());
  // Comparing the shared pointers shows the second call reuses the converted entry rather than
  // converting again.
  EXPECT_EQ(second->allow.front(), first->allow.front());  // converted once, then shared
  EXPECT_TRUE(auth->resolve_global_scope<UrlEntry>(kAppAclKey)->allow.empty());

  auto bad = auth->resolve_global_scope<PortEntry>("opener");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests that the message starts with the prefix.
  EXPECT_EQ(bad.message().rfind("error deserializing scope: ", 0), 0u) << bad.message();
  EXPECT_EQ(auth->global_scope_cache().size(), 1u);  // a failed conversion is not kept
}

TEST(ResolveScope, CommandScopesConcatenateInGrantOrder) {
  AccessTables tables;
  // Scope 7 allows a and denies b; scope 9 allows c and denies nothing.
  tables.command_scopes[7] = {{{{"url", "https://a/*"}}}, {{{"url", "https://b/*"}}}};
  tables.command_scopes[9] = {{{{"url", "https://c/*"}}}, {}};
  tables.global_scopes["opener"] = {{{{"url", "https://g/*"}}}, {}};
  tables.global_scopes["other"] = {{{{"url", "https://o/*"}}}, {}};
  // The grants carry scope 9, no scope, then scope 7; the one without a scope adds no entries.
  tables.allowed["k"] = {grant(LocalOrigin{}, {"main"}, {}, 9), grant(LocalOrigin{}, {"main"}),
                         grant(LocalOrigin{}, {"main"}, {}, 7)};
  auto auth = new_access_authority({}, std::move(tables));
  ASSERT_EQ(auth->command_scope_caches().size(), 2u);
  // The caches are ordered by scope id, so 7 comes before 9.
  EXPECT_EQ(auth->command_scope_caches().begin()->first, 7u);

  // The empty web-view label matches nothing, so the window label main admits all three grants.
  auto grants = auth->check_access("k", "main", "", CallerOrigin::local());
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 3u);
  auto scope = auth->resolve_command_scope<UrlEntry>(grants);
  ASSERT_TRUE(scope.ok()) << scope.message();
  // Allow entries follow grant order: c from scope 9, then a from scope 7.
  EXPECT_EQ(urls(scope->allow), (std::vector<std::string>{"https://c/*", "https://a/*"}));
  EXPECT_EQ(urls(scope->deny), std::vector<std::string>{"https://b/*"});
  // Each scope id's cache now holds the single conversion made for UrlEntry.
  EXPECT_EQ(auth->command_scope_caches().at(7).size(), 1u);
  EXPECT_EQ(auth->command_scope_caches().at(9).size(), 1u);

  // Two facilities with the same entry type each see their own global entries.
  EXPECT_EQ(urls(auth->resolve_global_scope<UrlEntry>("opener")->allow), std::vector<std::string>{"https://g/*"});
  EXPECT_EQ(urls(auth->resolve_global_scope<UrlEntry>("other")->allow), std::vector<std::string>{"https://o/*"});

  // Converting the same grants into PortEntry fails on the missing "port" member.
  auto bad = auth->resolve_command_scope<PortEntry>(grants);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("error deserializing scope: ", 0), 0u) << bad.message();
}

}  // namespace
}  // namespace bm::context
