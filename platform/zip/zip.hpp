// Extracting a ZIP archive held in memory into a folder. Nothing is written
// outside the folder: an entry whose name is absolute or climbs out, and a
// symbolic link whose target leads out, fail the extraction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::zip {

// The entry name's path components below the folder ("." dropped), or an
// error when the name is empty, absolute, names a drive, uses a backslash,
// holds a NUL or a ".." component.
Result<std::vector<std::string>> entry_components(std::string_view name);

// Whether a link at `link_components` with `target` stays inside the folder.
bool link_stays_inside(const std::vector<std::string>& link_components, std::string_view target);

// Extracts every entry into `folder`, which must exist. Entries are written
// without following symbolic links on the way. On failure some entries may
// already be written, all inside the folder.
Status extract(std::string_view archive, const std::filesystem::path& folder);

}  // namespace bm::zip
