#include "platform/os/os.hpp"
#include "src/lib/shell.hpp"

int main() {
  bm::os::set_thread_name("main");
  bm::shell::run();
}
