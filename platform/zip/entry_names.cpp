/*
 * Turns archive entry names and link targets into folder-relative components and refuses any that
 * could reach outside the extraction folder. Names are refused outright for NUL, backslash, a
 * leading "/", any ":" or any ".." part. Link targets are instead resolved against the link's own
 * folder and may climb with "..", but never above the top.
 */
#include "platform/zip/zip.hpp"

namespace bm::zip {
namespace {
// A letter followed by ":", as in "C:"; `| 32` lowercases ASCII letters.
bool drive_prefix(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] | 32) >= 'a' && (s[0] | 32) <= 'z');
}

// Splits at "/" and applies "." and ".."; false when ".." climbs above the top.
bool walk(std::vector<std::string>& at, std::string_view path) {
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}
}  // namespace

Result<std::vector<std::string>> entry_components(std::string_view name) {
  auto refuse = [&](const char* why) { return fail("refused archive entry \"" + std::string(name) + "\": " + why); };
  if (name.empty()) return refuse("empty name");
  if (name.find('\0') != std::string_view::npos) return refuse("NUL in the name");
  if (name.find('\\') != std::string_view::npos) return refuse("backslash in the name");
  if (name.front() == '/') return refuse("absolute path");
  // Any colon is refused, which covers both drive letters and "name:stream" forms.
  if (drive_prefix(name) || name.find(':') != std::string_view::npos) return refuse("drive or stream in the name");
  std::vector<std::string> parts;
  std::string_view rest = name;
  // Empty and "." parts are dropped: "a/./b/" gives [a, b].
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // ".." is refused even where it would stay inside, as in "a/../b".
    if (part == "..") return refuse("climbs out of the folder");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Names such as "./" or "." have no parts left.
  if (parts.empty()) return refuse("names the folder itself");
  return parts;
}

bool link_stays_inside(const std::vector<std::string>& link_components, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos || drive_prefix(target) ||
      target.find('\0') != std::string_view::npos)
    return false;
  std::vector<std::string> at(link_components.begin(), link_components.end());
  // For link [a, l], target "../b" walks [a] to [] to [b] and passes; "../../x" reaches ".." with
  // nothing left and fails.
  if (!at.empty()) at.pop_back();  // relative to the link's own folder
  return walk(at, target);
}

}  // namespace bm::zip
