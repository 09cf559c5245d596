// The reading half of extraction, the same on every system: the archive is
// opened with libzip and each entry is checked and described; the system's
// writer (linux_zip.cpp, win32_zip.cpp) decides how it reaches the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

struct zip;  // libzip's archive

namespace bm::zip {

struct ArchiveEntry {
  std::string name;                // as stored
  std::vector<std::string> parts;  // entry_components of the name
  bool is_folder = false;          // the name ends in "/" or the Unix mode says so
  std::uint32_t unix_mode = 0;     // the Unix mode when a Unix system made the entry, else 0
};

// Reads the entry's bytes, decompressed.
using ReadEntry = std::function<Result<std::string>()>;
using WriteEntry = std::function<Status(const ArchiveEntry& entry, const ReadEntry& read)>;

// An archive held in memory, opened for reading; `bytes` must outlive it.
class Archive {
 public:
  static Result<Archive> open(std::string_view bytes);

  // Calls `write` for each entry in archive order and stops at the first
  // failure; an entry name that entry_components refuses fails before that
  // entry is written.
  Status for_each_entry(const WriteEntry& write);

 private:
  struct Close {
    void operator()(::zip* z) const;
  };
  explicit Archive(::zip* z) : z_(z) {}
  std::unique_ptr<::zip, Close> z_;
};

}  // namespace bm::zip
