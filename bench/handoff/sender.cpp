// A second launch reduced to the hand-over: claims the instance and, finding
// the first one, hands it the arguments. With "--noop" it only starts and ends
// (the floor it is compared with).
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/instance/instance.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string directory = argv[1];
  if (directory == "--noop") return 0;
  std::vector<std::string> args(argv, argv + argc);
  char cwd[4096];
  const std::string working_directory = ::getcwd(cwd, sizeof(cwd)) ? cwd : "";
  bm::instance::EndpointOptions options;
  options.directory = directory;
  auto claim = bm::instance::claim_instance(bm::instance::instance_names(argv[2]),
                                            bm::instance::encode_handoff(working_directory, args), nullptr, options);
  return claim.kind == bm::instance::ClaimKind::HandedOver ? 0 : 1;
}
