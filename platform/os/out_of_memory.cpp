// The global allocation functions of the program's own executables. Running
// out of memory ends the process at once, without unwinding: "memory
// allocation of N bytes failed" and a line break go to standard error, then
// the process aborts. No code meets the failure as an exception it was never
// written to survive. The nothrow forms still answer null, as they promise.
//
// Nothing on the failure's road allocates: the line is put together on the
// stack and written with the system's own call. No new-handler is consulted;
// the program installs none. The aligned forms allocate and free with the C
// runtime's aligned pair, so every allocation meets its own release here.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace {

void write_to_stderr(const char* text, std::size_t length) noexcept {
#ifdef _WIN32
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;  // a GUI program started without one
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(err, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
#else
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
#endif
}

[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  static constexpr char kPrefix[] = "memory allocation of ";
  static constexpr char kSuffix[] = " bytes failed\n";
  char digits[24];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  char line[sizeof kPrefix + sizeof digits + sizeof kSuffix];
  std::size_t length = 0;
  std::memcpy(line, kPrefix, sizeof kPrefix - 1);
  length += sizeof kPrefix - 1;
  std::memcpy(line + length, digits + first, sizeof digits - first);
  length += sizeof digits - first;
  std::memcpy(line + length, kSuffix, sizeof kSuffix - 1);
  length += sizeof kSuffix - 1;
  write_to_stderr(line, length);
#ifdef _WIN32
  // The system's fail-fast end (__fastfail): no exception or exit handler
  // runs, and no notice of the C runtime's abort() follows the line.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  __builtin_unreachable();
#else
  std::abort();
#endif
}

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (size == 0) size = 1;
#ifdef _WIN32
  return _aligned_malloc(size, align);
#else
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) == 0 ? p : nullptr;
#endif
}

void release(void* p) noexcept { std::free(p); }

void release_aligned(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void* allocate_or_end(std::size_t size) noexcept {
  void* p = allocate(size);
  if (p == nullptr) allocation_failed(size);
  return p;
}

void* allocate_aligned_or_end(std::size_t size, std::align_val_t alignment) noexcept {
  void* p = allocate_aligned(size, alignment);
  if (p == nullptr) allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_end(size); }
void* operator new[](std::size_t size) { return allocate_or_end(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned_or_end(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned_or_end(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
