// A read-only view of a whole file, mapped rather than read: a legacy
// signature's check needs the installer as one run of bytes, and a mapping's
// pages come from the file and go back to it, where a copy would sit in the
// heap.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/result.hpp"

namespace bm::updater {

class FileView {
 public:
  static Result<FileView> open(const std::filesystem::path& file);
  FileView(FileView&&) noexcept;
  FileView& operator=(FileView&&) noexcept;
  ~FileView();

  std::string_view bytes() const { return bytes_; }

 private:
  FileView() = default;
  struct Mapping;
  std::unique_ptr<Mapping> mapping_;
  std::string_view bytes_;
};

}  // namespace bm::updater
