// Extraction on Linux, writing through directory descriptors so that no
// step follows a symbolic link: a link already written can never redirect a
// later entry out of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/posix_fd.hpp"
#include "platform/zip/archive.hpp"
#include "platform/zip/zip.hpp"
#include "platform/zip/zip_library.hpp"

namespace bm::zip {
namespace {

using os::Fd;

// Reads errno when called, so the message must be built before another call can change it.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens (making it when `make`) each folder of `parts` in turn below `root`.
Result<int> open_folder(int root, const std::vector<std::string>& parts, std::size_t count, const std::string& name) {
  // The duplicate lets the loop close `at` on each step without closing the caller's root; the
  // caller owns the returned descriptor.
  int at = ::dup(root);
  if (at < 0) return fail(sys_error("cannot open the folder"));
  for (std::size_t i = 0; i < count; ++i) {
    if (::mkdirat(at, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(at);
      return fail(sys_error("cannot make the folder of " + name));
    }
    // O_NOFOLLOW makes a link in place of a folder fail with ELOOP, and O_DIRECTORY makes a file
    // there fail with ENOTDIR.
    int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may overwrite errno, so the openat error is saved and restored around it.
    int open_errno = errno;
    ::close(at);
    errno = open_errno;
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR))
      return fail("refused archive entry \"" + name + "\": its path passes through a link or a file");
    if (next < 0) return fail(sys_error("cannot open the folder of " + name));
    at = next;
  }
  return at;
}

// Loops over partial writes and retries writes interrupted by a signal.
Status write_all(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("cannot write " + name));
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

}  // namespace

Status extract(std::string_view archive, const std::filesystem::path& folder) {
  if (auto library = zip_library.open(); !library) return library.error();
  auto opened = Archive::open(archive);
  if (!opened) return opened.error();
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return fail(sys_error("cannot open " + folder.string()));

  return opened->for_each_entry([&](const ArchiveEntry& entry, const ReadEntry& read) -> Status {
    const std::string& name = entry.name;
    const auto& parts = entry.parts;
    const auto mode = mode_t(entry.unix_mode);
    // A folder entry opens all its parts; any other entry opens all but the leaf, so "a/b/c.txt"
    // opens a, then b.
    auto dir = open_folder(root.fd, parts, entry.is_folder ? parts.size() : parts.size() - 1, name);
    if (!dir) return dir.error();
    // Owns the parent descriptor, so it is closed on every return below.
    Fd parent(*dir);
    if (entry.is_folder) return {};

    // The entry is read only after its folders exist, and never for a folder.
    auto bytes = read();
    if (!bytes) return bytes.error();
    const std::string& leaf = parts.back();
    if (S_ISLNK(mode)) {
      if (!link_stays_inside(parts, *bytes))
        return fail("refused archive entry \"" + name + "\": its link leads out of the folder");
      // symlinkat does not replace an existing name, so a leaf that is already present fails here.
      if (::symlinkat(bytes->c_str(), parent.fd, leaf.c_str()) != 0) return fail(sys_error("cannot link " + name));
      return {};
    }
    // Only the execute bits come from the archive: 0100755 gives 0755 and 0100600 gives 0644,
    // before the umask applies.
    mode_t perm = 0644 | (mode & 0111);
    // O_NOFOLLOW makes a link already at the leaf fail the open instead of being written through;
    // O_TRUNC overwrites a regular file.
    Fd out(::openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm));
    if (out.fd < 0) return fail(sys_error("cannot write " + name));
    return write_all(out.fd, *bytes, name);
  });
}

}  // namespace bm::zip
