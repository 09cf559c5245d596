/*
 * Names the main thread, then hands control to the shell's run.
 */
#include "platform/os/os.hpp"
#include "src/shell/shell.hpp"

int main() {
  bm::os::set_thread_name("main");
  bm::shell::run();
}
