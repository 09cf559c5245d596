// The access authority: the resolved grants and the manifests, consulted by
// the page bridge on every call, plus the caches of converted scopes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/acl/access_tables.hpp"
#include "context/acl/plugin_acls.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::context {

// The origin of a caller: Local, or Remote with the caller's URL. The URL is
// shared: a page's calls carry one parsed address while it stays the same.
struct CallerOrigin {
  std::shared_ptr<const url::Url> remote_url;  // null: Local

  static CallerOrigin local() { return {}; }
  static CallerOrigin remote(url::Url url) { return CallerOrigin{std::make_shared<const url::Url>(std::move(url))}; }
  static CallerOrigin remote(std::shared_ptr<const url::Url> url) { return CallerOrigin{std::move(url)}; }
  bool is_local() const { return !remote_url; }
};

// Scope entries converted to a facility's entry type; shared and read-only.
template <class Entry>
struct ScopeEntries {
  std::vector<std::shared_ptr<const Entry>> allow;
  std::vector<std::shared_ptr<const Entry>> deny;
};
template <class Entry>
using CommandScope = ScopeEntries<Entry>;
template <class Entry>
using GlobalScope = ScopeEntries<Entry>;

// Per entry type, a scope's entries already converted from JSON, so each is
// converted once per run. Has its own lock. The global cache serves every
// facility, so its entries are also told apart by the scope's name: two
// facilities with the same entry type must not see each other's entries.
class ScopeCache {
 public:
  template <class Entry>
  std::shared_ptr<const ScopeEntries<Entry>> find(std::string_view scope = {}) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Key{std::string(scope), std::type_index(typeid(Entry))});
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<const ScopeEntries<Entry>>(it->second);
  }
  // Keeps the first conversion stored for the type and returns it. Const:
  // filling the cache changes nothing a reader can observe but speed.
  template <class Entry>
  std::shared_ptr<const ScopeEntries<Entry>> insert(std::shared_ptr<const ScopeEntries<Entry>> converted,
                                                    std::string_view scope = {}) const {
    std::lock_guard lock(mutex_);
    auto [it, added] =
        entries_.try_emplace(Key{std::string(scope), std::type_index(typeid(Entry))}, std::move(converted));
    return std::static_pointer_cast<const ScopeEntries<Entry>>(it->second);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Key = std::pair<std::string, std::type_index>;
  mutable std::mutex mutex_;
  mutable std::map<Key, std::shared_ptr<const void>> entries_;
};

// Whether `grant` admits a caller of `origin` from the given labels: origin
// first (Local only for Local, a Remote pattern only for a Remote URL it
// accepts), then any web-view pattern, failing that any window pattern.
bool match_grant(const AccessGrant& grant, const CallerOrigin& origin, std::string_view window_label,
                 std::string_view webview_label);

class AccessAuthority {
 public:
  // The authority's own grants: valid as long as it lives, and never changed.
  using Grants = std::vector<const AccessGrant*>;
  using Lock = std::unique_lock<std::mutex>;

  AccessAuthority(PluginAcls plugin_acls, AccessTables tables);
  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

  // The authority's one lock. The bridge holds it across the check and the
  // reading of the labels; `check_access` with a lock expects it held.
  Lock lock() const { return Lock(mutex_); }

  // The key's grants that admit the caller, in stored order, or absent
  // (refused). A denying grant whose origin agrees refuses outright.
  std::optional<Grants> check_access(const Lock& held, std::string_view key, std::string_view window_label,
                                     std::string_view webview_label, const CallerOrigin& origin) const;
  std::optional<Grants> check_access(std::string_view key, std::string_view window_label,
                                     std::string_view webview_label, const CallerOrigin& origin) const;

  // The command scope of a call's grants, converted to `Entry` by
  // `from_json`. Fails with "error deserializing scope: " + the reader's text.
  template <class Entry>
  Result<CommandScope<Entry>> resolve_command_scope(const std::optional<Grants>& grants) const;
  // The global scope of a facility, or of kAppAclKey for an application command.
  template <class Entry>
  Result<GlobalScope<Entry>> resolve_global_scope(std::string_view facility) const;

  const PluginAcls& plugin_acls() const { return plugin_acls_; }
  const GrantMap& allowed() const { return allowed_; }
  const GrantMap& denied() const { return denied_; }
  const std::map<std::uint64_t, ScopeRecord>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ScopeRecord, std::less<>>& global_scopes() const { return global_scopes_; }
  const std::map<std::uint64_t, ScopeCache>& command_scope_caches() const { return command_scope_caches_; }
  const ScopeCache& global_scope_cache() const { return global_scope_cache_; }
  bool app_acl_present() const { return app_acl_present_; }

 private:
  template <class Entry>
  static Result<std::shared_ptr<const ScopeEntries<Entry>>> converted(const ScopeRecord& record,
                                                                      const ScopeCache& cache, std::string_view scope);

  PluginAcls plugin_acls_;
  GrantMap allowed_;
  GrantMap denied_;
  std::map<std::uint64_t, ScopeRecord> command_scopes_;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes_;
  std::map<std::uint64_t, ScopeCache> command_scope_caches_;
  ScopeCache global_scope_cache_;
  bool app_acl_present_;
  mutable std::mutex mutex_;

  // The last answer of each of the tables' URL patterns, by caller URL.
  // Successive calls of one page carry the same URL and the patterns are
  // shared by every key, so most checks test no pattern at all. The test is
  // a function of the pattern and the URL's text, and the patterns live as
  // long as the tables. Guarded by `mutex_`; one entry per pattern.
  struct PatternMemo {
    const urlpattern::UrlPattern* pattern;
    std::string href;
    bool agrees;
  };
  bool origin_agrees_memo(const AccessOrigin& grant, const CallerOrigin& caller) const;
  mutable std::vector<PatternMemo> pattern_memo_;

  // The last answers, by key, labels and caller: a page makes the same few
  // calls from the same window and address, and an answer depends on those
  // and the tables alone. A slot per hash of the key, so a check that finds
  // its answer here walks neither table. Guarded by `mutex_`.
  struct AnswerMemo {
    bool filled = false;
    std::string key, window_label, webview_label;
    std::shared_ptr<const url::Url> remote_url;  // null: Local; held, so no other URL takes its address
    std::optional<Grants> answer;
  };
  std::optional<Grants> find_access(std::string_view key, std::string_view window_label, std::string_view webview_label,
                                    const CallerOrigin& origin) const;
  mutable std::array<AnswerMemo, 32> answer_memo_;
};

// Takes both over. Shared, since the application state and the bridge's
// command tasks hold it together.
std::shared_ptr<AccessAuthority> new_access_authority(PluginAcls plugin_acls, AccessTables tables);

template <class Entry>
Result<std::shared_ptr<const ScopeEntries<Entry>>> AccessAuthority::converted(const ScopeRecord& record,
                                                                              const ScopeCache& cache,
                                                                              std::string_view scope) {
  if (auto hit = cache.template find<Entry>(scope)) return hit;
  auto fresh = std::make_shared<ScopeEntries<Entry>>();
  try {
    for (const nlohmann::json& e : record.allow_entries) {
      fresh->allow.push_back(std::make_shared<const Entry>(e.get<Entry>()));
    }
    for (const nlohmann::json& e : record.deny_entries) {
      fresh->deny.push_back(std::make_shared<const Entry>(e.get<Entry>()));
    }
  } catch (const nlohmann::json::exception& ex) {
    return fail(std::string("error deserializing scope: ") + ex.what());
  }
  return cache.template insert<Entry>(std::move(fresh), scope);
}

template <class Entry>
Result<CommandScope<Entry>> AccessAuthority::resolve_command_scope(const std::optional<Grants>& grants) const {
  CommandScope<Entry> scope;
  if (!grants) return scope;
  Lock held = lock();
  for (const AccessGrant* grant : *grants) {
    if (!grant || !grant->scope_id) continue;
    auto record = command_scopes_.find(*grant->scope_id);
    auto cache = command_scope_caches_.find(*grant->scope_id);
    // A scope id the tables do not hold contributes nothing.
    if (record == command_scopes_.end() || cache == command_scope_caches_.end()) continue;
    auto entries = converted<Entry>(record->second, cache->second, {});
    if (!entries) return entries.error();
    const auto& lists = **entries;
    scope.allow.insert(scope.allow.end(), lists.allow.begin(), lists.allow.end());
    scope.deny.insert(scope.deny.end(), lists.deny.begin(), lists.deny.end());
  }
  return scope;
}

template <class Entry>
Result<GlobalScope<Entry>> AccessAuthority::resolve_global_scope(std::string_view facility) const {
  Lock held = lock();
  auto record = global_scopes_.find(facility);
  if (record == global_scopes_.end()) return GlobalScope<Entry>{};
  auto entries = converted<Entry>(record->second, global_scope_cache_, facility);
  if (!entries) return entries.error();
  return GlobalScope<Entry>{(*entries)->allow, (*entries)->deny};
}

}  // namespace bm::context
