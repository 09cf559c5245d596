#include "src/bridge/commands/updater.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "context/updater/installer.hpp"
#include "context/updater/update.hpp"
#include "platform/http/http.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"
#include "src/bridge/dispatch/command.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/bridge/commands/resources.hpp"

namespace bm::bridge {
namespace {
using nlohmann::json;

struct PendingUpdateResource : Resource {
  explicit PendingUpdateResource(updater::PendingUpdate u) : update(std::move(u)) {}
  updater::PendingUpdate update;
};

// A verified download on disk. The installer is made from it on the first
// "install" and kept, so a start the system refused may be tried again; the
// download's folder, or the installer's once it is made, goes with the
// resource.
struct DownloadedInstaller : Resource {
  explicit DownloadedInstaller(updater::DownloadedFile f) : file(std::move(f)) {}
  ~DownloadedInstaller() override {
    std::error_code ec;
    std::filesystem::remove_all(prepared ? prepared->path.parent_path() : file.folder, ec);
  }
  updater::DownloadedFile file;
  std::mutex mu;
  std::optional<updater::PreparedInstaller> prepared;
};

// An optional argument: absent and null are the same.
Result<std::optional<json>> optional_arg(const Invocation& inv, std::string_view key) {
  const auto* payload = std::get_if<json>(&inv.body);
  if (!payload || !payload->is_object()) return std::optional<json>();
  auto it = payload->find(key);
  if (it == payload->end() || it->is_null()) return std::optional<json>();
  return std::optional<json>(*it);
}

// An optional value of one JSON type.
template <class T>
Result<std::optional<T>> optional_typed(const Invocation& inv, std::string_view key, bool (json::*is)() const,
                                        std::string_view expected) {
  auto v = optional_arg(inv, key);
  if (!v) return v.error();
  if (!*v) return std::optional<T>();
  if (!((**v).*is)()) return fail(invalid_args(key, inv.command, invalid_type(**v, expected)));
  return std::optional<T>((*v)->get<T>());
}

Error arg_error(const Invocation& inv, std::string_view key, const json& value, std::string_view expected) {
  return fail(invalid_args(key, inv.command, invalid_type(value, expected)));
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

Result<std::optional<HeaderPairs>> headers_arg(const Invocation& inv) {
  auto v = optional_arg(inv, "headers");
  if (!v) return v.error();
  if (!*v) return std::optional<HeaderPairs>();
  if (!(*v)->is_array()) return arg_error(inv, "headers", **v, "a sequence");
  HeaderPairs out;
  for (const auto& pair : **v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return arg_error(inv, "headers", pair, "a tuple of size 2");
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional<HeaderPairs>(std::move(out));
}

Result<std::optional<std::chrono::milliseconds>> timeout_arg(const Invocation& inv) {
  auto ms = optional_typed<std::uint64_t>(inv, "timeout", &json::is_number_unsigned, "u64");
  if (!ms) return ms.error();
  if (!*ms) return std::optional<std::chrono::milliseconds>();
  return std::optional(std::chrono::milliseconds(**ms));
}

Result<updater::CheckOptions> check_options(const Invocation& inv) {
  updater::CheckOptions o;
  auto headers = headers_arg(inv);
  if (!headers) return headers.error();
  if (*headers) o.headers = std::move(**headers);
  auto timeout = timeout_arg(inv);
  if (!timeout) return timeout.error();
  o.timeout = *timeout;
  auto proxy = optional_typed<std::string>(inv, "proxy", &json::is_string, "a string");
  if (!proxy) return proxy.error();
  o.proxy = *proxy;
  auto target = optional_typed<std::string>(inv, "target", &json::is_string, "a string");
  if (!target) return target.error();
  o.target = *target;
  auto downgrades = optional_typed<bool>(inv, "allowDowngrades", &json::is_boolean, "a boolean");
  if (!downgrades) return downgrades.error();
  o.allow_downgrades = downgrades->value_or(false);
  return o;
}

updater::CheckEnvironment check_environment(const framework::ApplicationHandle& app, const UpdaterState& state) {
  updater::CheckEnvironment env;
  env.settings = state.settings;
  env.current_version = app.context().product_info.version;
  env.app_name = app.context().product_info.name;
  env.bundle_type = context::current_bundle_type();
  env.os = app.host().os().os_name;
  env.arch = std::string(process::arch_name());
  if (auto record = app.try_state<framework::EnvironmentRecord>()) env.program_arguments = record->args;
  env.executable_path = [] { return process::executable_path(); };
  env.own_schemes = state.own_schemes;
  return env;
}

// Makes the installer from the download and starts it. Only a started
// installer ends the program: the application's clean-up runs (no exit event
// goes to the facilities), live requests are stopped and the process ends
// with 0 on this thread. Otherwise the error is the system's reason and
// the program goes on.
Status install(const framework::ApplicationHandle& app, const updater::PendingUpdate& update,
               DownloadedInstaller& downloaded) {
  std::lock_guard lock(downloaded.mu);
  if (!downloaded.prepared) {
    auto prepared = updater::prepare_installer_file(downloaded.file, update.app_name, update.version);
    if (!prepared) return prepared.error();
    downloaded.prepared = std::move(*prepared);
  }
  auto started = updater::start_installer(*downloaded.prepared, update.settings.install_mode(),
                                          update.program_arguments, update.installer_args, os::env_text("SYSTEMROOT"));
  if (!started) return started;
  app.cleanup_before_exit();
  http::stop_transfers();  // no other request is left inside the HTTP or TLS library
  process::exit_now(0);
}

// The arguments of "download" and "download_and_install", read before the
// resource is looked up.
struct DownloadArgs {
  std::uint32_t rid = 0;
  std::optional<PageChannel> channel;
  updater::DownloadOptions options;
};

Result<DownloadArgs> download_args(const Invocation& inv) {
  DownloadArgs a;
  auto rid = u32_arg(inv, "rid");
  if (!rid) return rid.error();
  a.rid = *rid;
  auto channel = channel_arg(inv, "onEvent");
  if (!channel) return channel.error();
  a.channel = std::move(*channel);
  auto headers = headers_arg(inv);
  if (!headers) return headers.error();
  a.options.headers = std::move(*headers);
  auto timeout = timeout_arg(inv);
  if (!timeout) return timeout.error();
  a.options.timeout = *timeout;
  return a;
}

void updater_command(Invocation& inv) {
  auto table = resource_table(inv);
  auto reply_error = [&](const Error& e) { inv.resolver.reject(e.message); };
  if (inv.command == "check") {
    auto options = check_options(inv);
    if (!options) return reply_error(options.error());
    auto state = inv.app.try_state<UpdaterState>();
    auto found = updater::check_for_update(check_environment(inv.app, *state), *options);
    if (!found) return reply_error(found.error());
    if (!*found) return inv.resolver.resolve(nullptr);
    auto resource = std::make_shared<PendingUpdateResource>(std::move(**found));
    auto rid = table->add(resource);
    return inv.resolver.resolve_json_text(updater::update_info_json(resource->update, rid));
  }
  if (inv.command == "download" || inv.command == "download_and_install") {
    auto args = download_args(inv);
    if (!args) return reply_error(args.error());
    auto pending = table->get<PendingUpdateResource>(args->rid);
    if (!pending) return reply_error(pending.error());
    // A failed send to the page is not the download's failure.
    auto file = updater::download_update_to_file((*pending)->update, args->options, [&](const text::JsonRecord& e) {
      (void)send_on_channel(*args->channel, BridgeReply::json(e.text()));
    });
    if (!file) return reply_error(file.error());
    auto downloaded = std::make_shared<DownloadedInstaller>(std::move(*file));
    if (inv.command == "download") return inv.resolver.resolve(table->add(std::move(downloaded)));
    return reply_error(install(inv.app, (*pending)->update, *downloaded).error());
  }
  // install
  auto update_rid = u32_arg(inv, "updateRid");
  if (!update_rid) return reply_error(update_rid.error());
  auto bytes_rid = u32_arg(inv, "bytesRid");
  if (!bytes_rid) return reply_error(bytes_rid.error());
  auto pending = table->get<PendingUpdateResource>(*update_rid);
  if (!pending) return reply_error(pending.error());
  auto installer = table->get<DownloadedInstaller>(*bytes_rid);
  if (!installer) return reply_error(installer.error());
  reply_error(install(inv.app, (*pending)->update, **installer).error());
}

// Every command waits on the update host, so it runs in the worker pool's
// waiting lane, never holding the threads that answer the other commands.
// Dispatch calls it on the caller's thread, which only hands the call over.
void on_waiting_lane(Invocation& inv) {
  if (!inv.app) return inv.resolver.reject("Command " + inv.command + " not found");
  auto call = std::make_shared<Invocation>(std::move(inv));
  call->app.workers().spawn_waiting([call] { updater_command(*call); });
}

}  // namespace

framework::CommandTable updater_commands() {
  framework::CommandTable table;
  for (const char* name : {"check", "download", "download_and_install", "install"})
    table.add({name, framework::CommandThread::Caller, on_waiting_lane});
  return table;
}

}  // namespace bm::bridge
