// Extraction with libzip, writing through directory descriptors so that no
// step follows a symbolic link: a link already written can never redirect a
// later entry out of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/zip/zip.hpp"

namespace bm::zip {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd >= 0) ::close(fd); }
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct ArchiveClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_message(zip_error_t* e) { return std::string("invalid Zip archive: ") + zip_error_strerror(e); }

// Opens (making it when `make`) each folder of `parts` in turn below `root`.
Result<int> open_folder(int root, const std::vector<std::string>& parts, std::size_t count, const std::string& name) {
  int at = ::dup(root);
  if (at < 0) return fail(sys_error("cannot open the folder"));
  for (std::size_t i = 0; i < count; ++i) {
    if (::mkdirat(at, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(at);
      return fail(sys_error("cannot make the folder of " + name));
    }
    int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return fail(sys_error("cannot open " + folder.string()));

  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) return fail(zip_message(zip_get_error(z.get())));
    std::string name(raw);
    auto parts = entry_components(name);
    if (!parts) return parts.error();
    bool is_dir = name.back() == '/';

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z.get(), zip_uint64_t(i), 0, &opsys, &attributes);
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
    if (S_ISDIR(mode)) is_dir = true;

    auto dir = open_folder(root.fd, *parts, is_dir ? parts->size() : parts->size() - 1, name);
    if (!dir) return dir.error();
    Fd parent(*dir);
    if (is_dir) continue;

    auto bytes = read_entry(z.get(), zip_uint64_t(i), name);
    if (!bytes) return bytes.error();
    const std::string& leaf = parts->back();
    if (S_ISLNK(mode)) {
      if (!link_stays_inside(*parts, *bytes))
        return fail("refused archive entry \"" + name + "\": its link leads out of the folder");
      if (::symlinkat(bytes->c_str(), parent.fd, leaf.c_str()) != 0) return fail(sys_error("cannot link " + name));
      continue;
    }
    mode_t perm = 0644 | (mode & 0111);
    Fd out(::openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm));
    if (out.fd < 0) return fail(sys_error("cannot write " + name));
    if (auto s = write_all(out.fd, *bytes, name); !s) return s;
  }
  return {};
}

}  // namespace bm::zip
