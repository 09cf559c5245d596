/*
 * Maps numeric codes to base folders through the host and answers the path facility's page
 * commands with path arithmetic. Every command goes through path_command, which reads its
 * arguments from the body. It converts page text to system paths and back through the os helpers,
 * and normalizes results with normal. Only resolve consults the file system, to read the current
 * directory; no command checks that a path exists.
 */
#include "src/bridge/commands/path.hpp"

#include <algorithm>
#include <system_error>

#include "platform/os/os.hpp"
#include "platform/process/process.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

namespace fs = std::filesystem;
using host::UserFolder;
using nlohmann::json;

namespace {

// A host that knows no such folder gives the same "unknown path" text as an unknown code.
Result<fs::path> folder(const host::Host& host, UserFolder which) {
  auto p = host.user_folder(which);
  if (!p) return fail("unknown path");
  return *p;
}

// The normal form without a trailing separator (the root keeps its own);
// an empty result is ".". Worked on in the system's own form: the page's
// names go in and come out as UTF-8 only through os::path_from_text and
// os::path_text.
fs::path normal(const fs::path& p) {
  // For example "a/b/../c/" normalizes to "a/c/" and then loses the separator to give "a/c". A
  // lone "/" has size 1 and stays. An empty path, or "a/..", ends up as ".".
  fs::path::string_type s = p.lexically_normal().native();
  if (s.size() > 1 && s.back() == fs::path::preferred_separator) s.pop_back();
  if (s.empty()) return ".";
  return s;
}

}  // namespace

// Codes 2 and 5, 3 and 4, and 13 and 14 give the same folders. Codes 15 and 16 give LocalData
// joined with the identifier, and 17 adds "logs" to that. Codes 19, 20 and 22, and any above 23,
// fail.
Result<fs::path> base_directory(const host::Host& host, std::string_view identifier, std::uint16_t code) {
  switch (code) {
    case 1: return folder(host, UserFolder::Music);
    case 2:
    case 5: return folder(host, UserFolder::LocalData);
    case 3:
    case 4: return folder(host, UserFolder::RoamingData);
    case 6: return folder(host, UserFolder::Documents);
    case 7: return folder(host, UserFolder::Downloads);
    case 8: return folder(host, UserFolder::Pictures);
    case 9: return folder(host, UserFolder::Public);
    case 10: return folder(host, UserFolder::Videos);
    case 11: {
      auto exe = process::executable_path();
      // The folder holding the running executable; an executable path with no parent fails rather
      // than yielding an empty path.
      if (!exe || !os::path_from_text(*exe).has_parent_path()) return fail("failed to get exe directory");
      return os::path_from_text(*exe).parent_path();
    }
    case 12: return folder(host, UserFolder::Temp);
    case 13:
    case 14: {
      auto base = folder(host, UserFolder::RoamingData);
      if (!base) return base;
      // The identifier is joined as a path component, so "app.id" gives the roaming folder
      // followed by "app.id".
      return *base / os::path_from_text(identifier);
    }
    case 15:
    case 16:
    case 17: {
      auto base = folder(host, UserFolder::LocalData);
      if (!base) return base;
      fs::path p = *base / os::path_from_text(identifier);
      if (code == 17) p /= "logs";
      return p;
    }
    case 18: return folder(host, UserFolder::Desktop);
    case 21: return folder(host, UserFolder::Home);
    case 23: return folder(host, UserFolder::Templates);
    default: return fail("unknown path");
  }
}

// Walking "../a/./b" gives "_up_/a/b", and on a system with "/" as root, "/etc/x" gives
// "_root_/etc/x".
fs::path sanitized_resource_path(const fs::path& path) {
  fs::path out;
  const fs::path root_name = path.root_name();
  bool first = true;
  for (const auto& part : path) {
    // Only the first component can be the root name, so a later component equal to it is kept.
    const bool is_prefix = first && !root_name.empty() && part == root_name;
    first = false;
    // An empty component comes from a trailing separator and is skipped.
    if (is_prefix || part.empty() || part == ".") continue;
    if (part == "..") out /= "_up_";
    else if (!path.root_directory().empty() && part == path.root_directory()) out /= "_root_";
    else out /= part;
  }
  return out;
}

Result<fs::path> resolve_directory(const host::Host& host, std::string_view identifier, std::uint16_t code,
                                   const std::optional<std::string>& path) {
  auto base = base_directory(host, identifier, code);
  // Without a path, or when the code fails, the base result is returned unchanged.
  if (!base || !path) return base;
  fs::path rel = os::path_from_text(*path);
  // Only the resource folder is rebuilt; for other codes the text is joined as given, so under
  // operator/ an absolute path replaces the base.
  if (code == 11) rel = sanitized_resource_path(rel);
  return *base / rel;
}

namespace {

CommandResult path_command(Invocation& inv, const Args& args) {
  const std::string& c = inv.command;
  if (c == "resolve_directory") {
    auto code = args.get<std::uint16_t>("directory");
    if (!code) return code.error();
    auto path = args.optional<std::string>("path");
    if (!path) return path.error();
    auto p = resolve_directory(inv.app.host(), inv.app.config().identifier, *code, *path);
    if (!p) return p.error();
    return json(os::path_text(*p));
  }
  if (c == "resolve" || c == "join") {
    auto paths = args.get<std::vector<std::string>>("paths");
    if (!paths) return paths.error();
    if (c == "join") {
      std::string joined;
      for (const auto& p : *paths) {
        // Empty members add no separator: ["a", "", "b/"] joins to "a/b/" and normalizes to "a/b".
        // An absolute later member does not start over here as it does in resolve.
        if (p.empty()) continue;
        if (!joined.empty()) joined.push_back(static_cast<char>(fs::path::preferred_separator));
        joined += p;
      }
      return json(os::path_text(normal(os::path_from_text(joined))));
    }
    std::error_code ec;
    // Resolve starts from the current directory, so an empty list returns that directory
    // normalized.
    fs::path out = fs::current_path(ec);
    if (ec) return fail("failed to read the current directory: " + ec.message());
    for (const auto& p : *paths) out /= os::path_from_text(p);  // an absolute member starts over
    return json(os::path_text(normal(out)));
  }
  if (c == "normalize" || c == "dirname" || c == "extname" || c == "basename" || c == "is_absolute") {
    auto text = args.get<std::string>("path");
    if (!text) return text.error();
    const fs::path p = os::path_from_text(*text);
    if (c == "normalize") return json(os::path_text(normal(p)));
    if (c == "is_absolute") return json(p.is_absolute());
    if (c == "dirname") {
      fs::path n = normal(p);
      // A root or "." has no parent and fails. "a" has an empty parent, which becomes ".", and
      // "/a/b/" normalizes to "/a/b", giving "/a".
      if (!n.has_relative_path() || n == ".") return fail("Couldn't get the parent directory");
      fs::path parent = n.parent_path();
      return json(os::path_text(parent.empty() ? fs::path(".") : parent));
    }
    fs::path name = normal(p).filename();
    if (c == "extname") {
      auto ext = os::path_text(name.extension());
      // The extension includes its dot, so "x.tar.gz" gives "gz". "x", "x." and ".bashrc" leave
      // fewer than two characters and fail.
      if (ext.size() < 2) return fail("Couldn't get the extension of the file");
      return json(ext.substr(1));
    }
    auto ext = args.optional<std::string>("ext");
    if (!ext) return ext.error();
    std::string base = os::path_text(name);
    // The filename of "/" is empty and that of ".." is "..", so both fail here.
    if (base.empty() || base == "." || base == "..") return fail("Couldn't get the basename");
    // The suffix is cut only when it is strictly shorter than the name: "a.txt" with ".txt" gives
    // "a", but with "a.txt" it stays whole.
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
      base.resize(base.size() - (*ext)->size());
    return json(base);
  }
  return fail("");
}

}  // namespace

// Every name gets the same wrapper, which builds Args from the body and lets path_command branch
// on the command name; all of them run on the calling thread.
framework::CommandTable path_commands() {
  framework::CommandTable table;
  for (const char* name :
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"})
    table.add(answered(name, framework::CommandThread::Caller, [](Invocation& inv) {
      Args args(inv.command, inv.body);
      return path_command(inv, args);
    }));
  return table;
}

}  // namespace bm::bridge
