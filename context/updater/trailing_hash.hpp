// The prehash of a file taken while the file is being written. A thread of
// its own reads what has been written so far, behind the writer, so that
// once the last byte is on disk only the hash's last piece is left to do,
// not a second pass over the whole file. It reads the file itself, not the
// bytes the writer was handed: the check is of what is on disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/minisign/minisign.hpp"

namespace bm::updater {

class TrailingHash {
 public:
  explicit TrailingHash(std::filesystem::path file);
  ~TrailingHash();  // stops reading; the file is closed when it returns
  TrailingHash(const TrailingHash&) = delete;
  TrailingHash& operator=(const TrailingHash&) = delete;

  // The file's first `size` bytes are written and flushed.
  void written(std::uint64_t size);
  // After the last write: the hash of the whole file, or none when the file
  // could not be read or is not `written`'s size (the caller then reads it
  // again its own way).
  std::optional<minisign::Hash> finish();

 private:
  void run();

  const std::filesystem::path file_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::uint64_t written_ = 0;
  bool last_ = false;     // no more writes
  bool stopped_ = false;  // abandoned
  bool failed_ = false;
  std::optional<minisign::Hash> hash_;
  std::thread thread_;
};

}  // namespace bm::updater
