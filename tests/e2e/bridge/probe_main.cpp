// The program with the call probe (tests/support/call_probe.hpp) between the
// engine and the bridge: every call-protocol request and every posted message
// is recorded as the shell receives it, and the fixture reads the records
// back. Nothing else changes: the page scripts and the shell are the
// program's own.
#include "src/shell/shell.hpp"
#include "tests/support/call_probe.hpp"

int main() {
  static bm::testing::CallProbe probe;
  bm::shell::run([](bm::framework::AppBuilder& builder) {
    builder.window_decorator(
        [](const bm::framework::ApplicationHandle&, bm::host::WindowSpec& spec) { probe.watch(spec); });
  });
}
