// Extraction on Windows. Names are checked by entry_components
// (no drive, stream, backslash or ".."), each folder on the way is made or
// must already be a plain folder, and links are never made: a link entry is
// refused, so nothing written can redirect a later entry out of the folder.
#include <windows.h>

#include "platform/os/win32_util.hpp"
#include "platform/zip/archive.hpp"
#include "platform/zip/zip.hpp"

namespace bm::zip {
namespace {

constexpr std::uint32_t kTypeMask = 0170000, kLink = 0120000;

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

Status write_file(const std::wstring& path, std::string_view bytes, const std::string& name) {
  // A file only: an existing reparse point there is opened as itself, and refused.
  const win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail("cannot write " + name + ": " + win32::last_error_text());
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
  auto opened = Archive::open(archive);
  if (!opened) return opened.error();
  const std::wstring root = folder.wstring();
  const DWORD root_attributes = GetFileAttributesW(root.c_str());
  if (root_attributes == INVALID_FILE_ATTRIBUTES || !(root_attributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail("cannot open " + folder.string());

  return opened->for_each_entry([&](const ArchiveEntry& entry, const ReadEntry& read) -> Status {
    const std::string& name = entry.name;
    const auto& parts = entry.parts;
    for (const auto& part : parts)
      if (is_device_name(part)) return fail("refused archive entry \"" + name + "\": a device name");
    if ((entry.unix_mode & kTypeMask) == kLink)
      return fail("refused archive entry \"" + name + "\": links are not extracted on Windows");

    auto dir = make_folders(root, parts, entry.is_folder ? parts.size() : parts.size() - 1, name);
    if (!dir) return dir.error();
    if (entry.is_folder) return {};

    auto bytes = read();
    if (!bytes) return bytes.error();
    return write_file(*dir + L'\\' + win32::wide(parts.back()), *bytes, name);
  });
}

}  // namespace bm::zip
