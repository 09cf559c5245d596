// Extraction with libzip on Windows. Names are checked by entry_components
// (no drive, stream, backslash or ".."), each folder on the way is made or
// must already be a plain folder, and links are never made: a link entry is
// refused, so nothing written can redirect a later entry out of the folder.
#include <windows.h>
#include <zip.h>

#include <memory>

#include "platform/os/win32_util.hpp"
#include "platform/zip/zip.hpp"

namespace bm::zip {
namespace {

constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000, kDirectory = 0040000;

struct ArchiveClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct HandleClose {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

std::string zip_message(zip_error_t* e) { return std::string("invalid Zip archive: ") + zip_error_strerror(e); }

// Names the system treats as devices in every folder ("CON", "nul.txt"...).
bool is_device_name(const std::string& part) {
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == d) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

// Makes (or finds) each folder of `parts[0..count)` below `root`; a name on
// the way that is a file or a reparse point is refused.
Result<std::wstring> make_folders(const std::wstring& root, const std::vector<std::string>& parts, std::size_t count,
                                  const std::string& name) {
  std::wstring at = root;
  for (std::size_t i = 0; i < count; ++i) {
    at += L'\\';
    at += win32::wide(parts[i]);
    if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return fail("cannot make the folder of " + name + ": " + win32::last_error_text());
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return fail("refused archive entry \"" + name + "\": its path passes through a link or a file");
  }
  return at;
}

Result<std::string> read_entry(zip_t* z, zip_uint64_t i, const std::string& name) {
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

Status write_file(const std::wstring& path, std::string_view bytes, const std::string& name) {
  // A file only: an existing reparse point there is opened as itself, and refused.
  std::unique_ptr<void, HandleClose> file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return fail("cannot write " + name + ": " + win32::last_error_text());
  }
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &wrote, nullptr))
      return fail("cannot write " + name + ": " + win32::last_error_text());
    bytes.remove_prefix(wrote);
  }
  return {};
}

}  // namespace

Status extract(std::string_view archive, const std::filesystem::path& folder) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (!src) return fail(zip_message(&err));
  std::unique_ptr<zip_t, ArchiveClose> z(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!z) {
    zip_source_free(src);
    std::string m = zip_message(&err);
    zip_error_fini(&err);
    return fail(m);
  }
  const std::wstring root = folder.wstring();
  const DWORD root_attributes = GetFileAttributesW(root.c_str());
  if (root_attributes == INVALID_FILE_ATTRIBUTES || !(root_attributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail("cannot open " + folder.string());

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) return fail(zip_message(zip_get_error(z.get())));
    const std::string name(raw);
    auto parts = entry_components(name);
    if (!parts) return parts.error();
    for (const auto& part : *parts)
      if (is_device_name(part)) return fail("refused archive entry \"" + name + "\": a device name");

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z.get(), zip_uint64_t(i), 0, &opsys, &attributes);
    const zip_uint32_t type = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) & kTypeMask : 0;
    if (type == kLink) return fail("refused archive entry \"" + name + "\": links are not extracted on Windows");
    const bool is_dir = name.back() == '/' || type == kDirectory;

    auto dir = make_folders(root, *parts, is_dir ? parts->size() : parts->size() - 1, name);
    if (!dir) return dir.error();
    if (is_dir) continue;

    auto bytes = read_entry(z.get(), zip_uint64_t(i), name);
    if (!bytes) return bytes.error();
    if (auto s = write_file(*dir + L'\\' + win32::wide(parts->back()), *bytes, name); !s) return s;
  }
  return {};
}

}  // namespace bm::zip
