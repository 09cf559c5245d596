/*
 * Answers the page's `open_url` command against two lists of OpenerEntry values, the command scope
 * of the call's grants and the opener's global scope, each parsed through from_json. A failure to
 * resolve either scope is returned before any argument is read. The URL is refused if any deny
 * entry of either scope matches it. Otherwise it is handed to the system handler on the first
 * allow entry that accepts both the URL and the optional `with` program.
 */
#include "src/bridge/commands/opener.hpp"

#include <optional>
#include <string>

#include "platform/opener/opener.hpp"
#include "platform/pattern/glob.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

namespace {

using nlohmann::json;

// One scope entry: a URL glob and the programs it allows in "with".
struct OpenerEntry {
  std::optional<glob::Pattern> url;  // none: a path entry, which no URL matches
  std::optional<bool> any_program;   // true: any; false or none: only without "with"
  std::optional<std::string> program;

  // A named program takes precedence. With a matching glob and program "x", a `with` of "x" passes
  // but no `with` fails. With `app` true, any `with` or none passes. With `app` false or absent,
  // only a call without `with` passes.
  bool allows(const std::string& target, const std::optional<std::string>& with) const {
    if (!url || !url->matches(target)) return false;
    if (program) return with == program;
    if (any_program && *any_program) return true;
    return !with;
  }
  // Deny looks only at the URL and ignores the program, so a denied URL stays denied whatever
  // `with` names.
  bool denies(const std::string& target) const { return url && url->matches(target); }
};

// Throws the JSON reader's exceptions, which the authority turns into its
// "error deserializing scope" text.
[[maybe_unused]] void from_json(const json& j, OpenerEntry& e) {
  if (!j.is_object()) throw json::type_error::create(302, "an opener scope entry must be an object", &j);
  if (auto u = j.find("url"); u != j.end()) {
    auto pattern = glob::Pattern::compile(u->get<std::string>());
    if (!pattern) throw json::other_error::create(501, "invalid url glob: " + pattern.message(), &j);
    e.url = std::move(*pattern);
  } else if (!j.contains("path")) {
    throw json::out_of_range::create(403, "an opener scope entry needs `url` or `path`", &j);
  }
  if (auto a = j.find("app"); a != j.end()) {
    // A boolean `app` sets any_program; any other value must read as a string, or get throws the
    // reader's type error.
    if (a->is_boolean()) e.any_program = a->get<bool>();
    else e.program = a->get<std::string>();
  }
}

CommandResult open_url(Invocation& inv) {
  Args args(inv.command, inv.body);
  const auto& authority = inv.app.context().access_authority;
  auto command_scope = authority->resolve_command_scope<OpenerEntry>(inv.grants);
  if (!command_scope) return command_scope.error();
  auto global_scope = authority->resolve_global_scope<OpenerEntry>("opener");
  if (!global_scope) return global_scope.error();

  auto url = args.get<std::string>("url");
  if (!url) return url.error();
  auto with = args.optional<std::string>("with");
  if (!with) return with.error();
  const std::string refusal = "Not allowed to open url " + *url + (*with ? " with " + **with : std::string());

  // Deny entries of both scopes are checked before any allow entry, so a global deny overrides an
  // allow in the command scope.
  for (const auto* scope : {&*command_scope, &*global_scope})
    for (const auto& entry : scope->deny)
      if (entry->denies(*url)) return fail(refusal);
  for (const auto* scope : {&*command_scope, &*global_scope}) {
    for (const auto& entry : scope->allow) {
      // The first accepting entry decides: a failure of the system handler is returned as is and
      // no later entry is tried.
      if (!entry->allows(*url, *with)) continue;
      if (auto opened = opener::open_with_system_handler(*url, *with); !opened) return opened.error();
      return json();
    }
  }
  // Reached when no allow entry accepts the call, including when both allow lists are empty.
  return fail(refusal);
}

}  // namespace

framework::CommandTable opener_commands() { return {answered("open_url", framework::CommandThread::Worker, open_url)}; }

}  // namespace bm::bridge
