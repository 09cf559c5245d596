/*
 * Opens a Zip archive held in memory through libzip and walks its entries in index order. For each
 * entry it reads the stored name, turns it into checked path components with entry_components, and
 * takes the Unix mode from the external attributes. It then hands the entry and a lazy reader to
 * the caller's writer, so an entry's bytes are decompressed only when the writer asks. The first
 * failure from libzip, the name check or the writer ends the walk.
 */
#include "platform/zip/archive.hpp"

#include <zip.h>

#include <memory>

#include "platform/zip/zip.hpp"

namespace bm::zip {
namespace {

// File-type bits of a Unix mode, and the value they take for a directory.
constexpr std::uint32_t kTypeMask = 0170000, kFolder = 0040000;

struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_message(zip_error_t* e) { return std::string("invalid Zip archive: ") + zip_error_strerror(e); }

// Reads the whole entry in 64 KiB chunks until zip_fread reports 0. A failed read names the entry
// in the error.
Result<std::string> read_entry(zip_t* z, zip_uint64_t i, const std::string& name) {
  // The unique_ptr closes the entry on every return, including the failure returns inside the
  // loop.
  std::unique_ptr<zip_file_t, FileClose> f(zip_fopen_index(z, i, 0));
  if (!f) return fail(zip_message(zip_get_error(z)));
  std::string out;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return fail(zip_message(zip_file_get_error(f.get())) + " (" + name + ")");
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

}  // namespace

// zip_discard closes the archive without writing anything back, which is all a read-only archive
// needs.
void Archive::Close::operator()(::zip* z) const { zip_discard(z); }

Result<Archive> Archive::open(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // A free flag of 0 means libzip does not take the bytes, which is why `bytes` must outlive the
  // Archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return fail(zip_message(&err));
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // When opening fails the caller still owns the source, so it is freed here; on success the
    // archive owns it.
    zip_source_free(src);
    std::string m = zip_message(&err);
    zip_error_fini(&err);
    return fail(m);
  }
  return Archive(z);
}

Status Archive::for_each_entry(const WriteEntry& write) {
  const zip_int64_t count = zip_get_num_entries(z_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = zip_uint64_t(i);
    const char* raw = zip_get_name(z_.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw) return fail(zip_message(zip_get_error(z_.get())));
    ArchiveEntry entry;
    entry.name = raw;
    // The name is checked before it is used, so a later `entry.name.back()` never sees an empty
    // name.
    auto parts = entry_components(entry.name);
    if (!parts) return parts.error();
    entry.parts = std::move(*parts);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z_.get(), index, 0, &opsys, &attributes);
    // Unix systems store the mode in the high 16 bits: for example, attributes 0x41ED0000 give
    // 040755, a folder.
    entry.unix_mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    entry.is_folder = entry.name.back() == '/' || (entry.unix_mode & kTypeMask) == kFolder;

    // The reader refers to this iteration's index and entry, so it is valid only while `write`
    // runs.
    const ReadEntry read = [&] { return read_entry(z_.get(), index, entry.name); };
    if (auto s = write(entry, read); !s) return s;
  }
  return {};
}

}  // namespace bm::zip
