// The main loop: tasks posted to it from any thread, running it and ending it.
#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

namespace {

// Runs a std::function on the GTK main loop.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

void on_main_loop(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) task();
  else post_to_main(std::move(task));
}

int GtkHost::run(std::function<void()> on_ready) {
  BM_REQUIRE_MAIN_THREAD(*this);
  post_to_main(std::move(on_ready));
  if (!quit_requested_) gtk_main();
  loop_->close();
  return exit_code_.load();
}

void GtkHost::quit(int code) {
  exit_code_ = code;
  loop_->close();  // what is posted from here on comes after the end
  post_to_main([this] {
    if (!quit_requested_.exchange(true) && gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkHost::post(std::function<void()> task) { post_to_main(std::move(task)); }

}  // namespace bm::host::gtk
