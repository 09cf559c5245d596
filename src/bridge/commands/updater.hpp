// The page commands of the "updater" facility: check, download,
// download_and_install and install, each run as a task of the worker pool's
// waiting lane.
// Found updates and verified installers are kept in the calling web view's
// resource table under a "rid".
#pragma once

#include <string>
#include <vector>

#include "context/updater/settings.hpp"
#include "framework/app.hpp"

namespace bm::bridge {

// The facility's settings, managed by its set-up; the commands read them.
struct UpdaterState {
  updater::UpdaterSettings settings;
  // The program's own link schemes, whose links never reach the installer.
  std::vector<std::string> own_schemes;
};

framework::CommandTable updater_commands();

}  // namespace bm::bridge
