// The Linux host: GTK 3 windows with WebKitGTK 4.1 web views. The host itself:
// its making, the values of the system and what it answers about it.
#include <cstdlib>

#include "platform/host/frame_message.hpp"
#include "platform/host/gtk_internal.hpp"

namespace bm::host {

namespace gtk {

std::optional<std::filesystem::path> GtkHost::local_data_dir() const { return linux_user::local_data_dir(); }
std::optional<std::filesystem::path> GtkHost::user_folder(UserFolder which) const {
  return linux_user::user_folder(which);
}

std::vector<Monitor> GtkHost::monitors() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  return gtk::monitors();
}
std::optional<Monitor> GtkHost::primary_monitor() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  return gtk::primary_monitor();
}
Result<Point> GtkHost::cursor_position() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  return gtk::cursor_position();
}

Result<std::shared_ptr<Window>> GtkHost::create_window(WindowSpec spec) {
  BM_REQUIRE_MAIN_THREAD(*this);
  auto window = std::make_shared<GtkHostWindow>(std::move(spec), main_thread_, loop_);
  auto status = window->build();
  if (!status) return status.error();
  return std::shared_ptr<Window>(window);
}

}  // namespace gtk

const OsInfo& Host::native_os() {
  static const OsInfo info = [] {
    OsInfo os;
    os.os_name = "linux";
    os.path_separator = '/';
    os.ipc_base = "ipc://localhost/";
    os.asset_base = "kelvo://localhost/";
    os.local_origins = {"kelvo://localhost"};
    os.path_delimiter = ":";
    // The web-process extension leaves each document its own channel; the
    // document's first script takes it out of the page's reach.
    os.post_message_expression = frame_channel_expression();
    os.schemes_on_virtual_hosts = false;
    return os;
  }();
  return info;
}

Result<std::unique_ptr<Host>> Host::create() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("failed to initialize the windowing system: cannot open display ") +
                (display ? display : "(DISPLAY not set)"));
  }
  return std::unique_ptr<Host>(new gtk::GtkHost());
}

}  // namespace bm::host
