/*
 * Answers whether the grants stored for a command key admit a caller, which is a match on its
 * origin and on its window or web-view label, with any denying grant for the key refusing first.
 * Two memos, both guarded by the authority's one mutex, make repeated checks cheap. `check_access`
 * first looks in a 32-slot answer memo picked by the key's hash and falls back to `find_access`.
 * `find_access` tests Remote URL patterns through a second memo that keeps each pattern's last URL
 * and verdict. The lock-free overload of `check_access` takes the lock and delegates to the one
 * that expects it held.
 */
#include "context/acl/access_authority.hpp"

#include <cassert>

namespace bm::context {
namespace {

// A Remote grant admits only a caller with a URL that its compiled pattern accepts, so a Remote
// grant without a pattern admits nobody. Any other grant admits only a Local caller.
bool origin_agrees(const AccessOrigin& grant, const CallerOrigin& caller) {
  if (const auto* remote = std::get_if<RemoteOrigin>(&grant)) {
    return caller.remote_url && remote->url_pattern && remote->url_pattern->test(*caller.remote_url);
  }
  return caller.is_local();
}

bool any_matches(const std::vector<glob::Pattern>& patterns, std::string_view label) {
  for (const glob::Pattern& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

// Web-view patterns are tried before window patterns. An empty list matches nothing, so a grant
// with neither kind of pattern never matches.
bool labels_match(const AccessGrant& grant, std::string_view window_label, std::string_view webview_label) {
  return any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label);
}

// Both Local, or the same address.
bool same_caller(const std::shared_ptr<const url::Url>& a, const std::shared_ptr<const url::Url>& b) {
  // If one side is null and the other is not, the callers differ. If both are null, both are Local
  // and the same. Otherwise pointer identity is tried before comparing the hrefs.
  if (!a || !b) return !a && !b;
  return a == b || a->href() == b->href();
}

}  // namespace

bool match_grant(const AccessGrant& grant, const CallerOrigin& origin, std::string_view window_label,
                 std::string_view webview_label) {
  return origin_agrees(grant.origin, origin) && labels_match(grant, window_label, webview_label);
}

bool AccessAuthority::origin_agrees_memo(const AccessOrigin& grant, const CallerOrigin& caller) const {
  const auto* remote = std::get_if<RemoteOrigin>(&grant);
  if (!remote || !caller.remote_url || !remote->url_pattern) return origin_agrees(grant, caller);
  const urlpattern::UrlPattern* pattern = remote->url_pattern.get();
  const std::string& href = caller.remote_url->href();
  // A hit needs both the same pattern and the same URL text.
  for (const PatternMemo& m : pattern_memo_) {
    if (m.pattern == pattern && m.href == href) return m.agrees;
  }
  const bool agrees = pattern->test(*caller.remote_url);
  // The pattern was last tested with another URL, so its single entry is overwritten. A page that
  // alternates between two URLs therefore retests on each call.
  for (PatternMemo& m : pattern_memo_) {
    if (m.pattern == pattern) {
      m.href = href;
      m.agrees = agrees;
      return agrees;
    }
  }
  pattern_memo_.push_back(PatternMemo{pattern, href, agrees});
  return agrees;
}

AccessAuthority::AccessAuthority(PluginAcls plugin_acls, AccessTables tables)
    : plugin_acls_(std::move(plugin_acls)),
      allowed_(std::move(tables.allowed)),
      denied_(std::move(tables.denied)),
      command_scopes_(std::move(tables.command_scopes)),
      global_scopes_(std::move(tables.global_scopes)),
      app_acl_present_(tables.app_acl_present) {
  // An empty cache is created for every command scope id here, so the map never grows afterwards
  // and `resolve_command_scope` finds a cache for each stored record.
  for (const auto& entry : command_scopes_) command_scope_caches_.try_emplace(entry.first);
}

std::optional<AccessAuthority::Grants> AccessAuthority::check_access(const Lock& held, std::string_view key,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const CallerOrigin& origin) const {
  // Checks that the lock passed in is this authority's and that it is held. Only debug builds
  // enforce this.
  assert(held.owns_lock() && held.mutex() == &mutex_);
  (void)held;
  // The slot index is the hash modulo 32. Keys sharing a slot evict each other, but every field is
  // compared on lookup, so a collision costs only a recompute.
  AnswerMemo& memo = answer_memo_[std::hash<std::string_view>{}(key) % answer_memo_.size()];
  if (memo.filled && memo.key == key && memo.window_label == window_label && memo.webview_label == webview_label &&
      same_caller(memo.remote_url, origin.remote_url))
    return memo.answer;
  // Refusals are memoised too. Holding `remote_url` keeps that URL alive, so its address cannot be
  // reused by another URL while the slot holds it.
  auto answer = find_access(key, window_label, webview_label, origin);
  memo.filled = true;
  memo.key.assign(key);
  memo.window_label.assign(window_label);
  memo.webview_label.assign(webview_label);
  memo.remote_url = origin.remote_url;
  memo.answer = answer;
  return answer;
}

std::optional<AccessAuthority::Grants> AccessAuthority::find_access(std::string_view key, std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CallerOrigin& origin) const {
  // A refusal outranks every grant; it looks at the origin alone.
  if (auto denied = denied_.find(key); denied != denied_.end()) {
    // Denials ignore the labels: an agreeing origin alone refuses.
    for (const AccessGrant& grant : denied->second) {
      if (origin_agrees_memo(grant.origin, origin)) return std::nullopt;
    }
  }
  auto allowed = allowed_.find(key);
  if (allowed == allowed_.end()) return std::nullopt;
  Grants kept;
  kept.reserve(allowed->second.size());
  for (const AccessGrant& grant : allowed->second) {
    // match_grant, with the origin test answered from the memo.
    if (origin_agrees_memo(grant.origin, origin) && labels_match(grant, window_label, webview_label)) {
      kept.push_back(&grant);
    }
  }
  // No admitting grant is reported as a refusal, never as an empty list.
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<AccessAuthority::Grants> AccessAuthority::check_access(std::string_view key,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const CallerOrigin& origin) const {
  // The lock is held only for this one check.
  Lock held = lock();
  return check_access(held, key, window_label, webview_label, origin);
}

std::shared_ptr<AccessAuthority> new_access_authority(PluginAcls plugin_acls, AccessTables tables) {
  return std::make_shared<AccessAuthority>(std::move(plugin_acls), std::move(tables));
}

}  // namespace bm::context
