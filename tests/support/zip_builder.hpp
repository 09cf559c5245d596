// Builds ZIP archives in memory for tests, with libzip.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bm::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // content is the link's target
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (i < 0) throw std::runtime_error("zip add " + e.name);
    // A Unix link's mode (S_IFLNK | 0777), spelt out for systems without S_IFLNK.
    if (e.symlink) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip close");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(std::size_t(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

}  // namespace bm::testing
