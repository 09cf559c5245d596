/*
 * Maps a whole file read-only and exposes it as a string_view. The platform's Mapping owns the
 * mapped region and unmaps it when the view dies. File and mapping handles are closed as soon as
 * the mapping exists, and an empty file gives an empty view with nothing mapped.
 */
#include "context/updater/file_view.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace bm::updater {

#ifdef _WIN32
struct FileView::Mapping {
  const void* base = nullptr;
  ~Mapping() {
    if (base) UnmapViewOfFile(base);
  }
};

Result<FileView> FileView::open(const std::filesystem::path& file) {
  auto system_error = [&] {
    return fail("cannot read " + file.string() + ": error " + std::to_string(GetLastError()));
  };
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return system_error();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    // The error is built before CloseHandle, so the reported code is the failing call's rather
    // than whatever closing sets.
    auto e = system_error();
    CloseHandle(h);
    return e;
  }
  FileView view;
  view.mapping_ = std::make_unique<Mapping>();
  // A zero-length file cannot be mapped, so it yields an empty view whose base stays null.
  if (size.QuadPart == 0) {
    CloseHandle(h);
    return view;
  }
  HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(h);
  if (!m) return system_error();
  view.mapping_->base = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(m);  // the view keeps the mapping
  if (!view.mapping_->base) return system_error();
  view.bytes_ = std::string_view(static_cast<const char*>(view.mapping_->base), std::size_t(size.QuadPart));
  return view;
}
#else
struct FileView::Mapping {
  void* base = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (base) ::munmap(base, size);
  }
};

Result<FileView> FileView::open(const std::filesystem::path& file) {
  auto system_error = [&] { return fail(std::string(std::strerror(errno)) + " (" + file.string() + ")"); };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is read into the message before close can change it.
    auto e = system_error();
    ::close(fd);
    return e;
  }
  FileView view;
  view.mapping_ = std::make_unique<Mapping>();
  // mmap rejects a zero length, so an empty file skips mapping and keeps `bytes_` empty.
  if (st.st_size > 0) {
    void* base = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
      auto e = system_error();
      ::close(fd);
      return e;
    }
    view.mapping_->base = base;
    view.mapping_->size = std::size_t(st.st_size);
    // Read once from start to end: pages behind the reader may go.
    ::madvise(base, view.mapping_->size, MADV_SEQUENTIAL);
    view.bytes_ = std::string_view(static_cast<const char*>(base), view.mapping_->size);
  }
  ::close(fd);  // the mapping keeps the file
  return view;
}
#endif

// Defined here, where Mapping is complete, because unique_ptr needs its full type to destroy it. A
// move keeps `bytes_` valid, since the mapped pages do not move.
FileView::FileView(FileView&&) noexcept = default;
FileView& FileView::operator=(FileView&&) noexcept = default;
FileView::~FileView() = default;

}  // namespace bm::updater
