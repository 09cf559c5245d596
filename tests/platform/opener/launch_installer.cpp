// Test driver: launch_installer FILE PARAMETERS starts FILE as the updater
// starts an installer, then ends at once, as the updater does.
#include <cstdio>

#include "platform/opener/opener.hpp"
#include "platform/os/os.hpp"

int main() {
  const auto args = bm::os::process_arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: launch_installer FILE PARAMETERS\n");
    return 2;
  }
  const auto status = bm::opener::start_detached(args[1], args[2]);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 1;
  }
  return 0;
}
