// The libzip entry points the archive reader calls, each forwarding to the
// library opened at the first extraction. The program does not link libzip,
// so start-up maps neither it nor the compression and crypto libraries it
// links.
#include <zip.h>

#include "platform/zip/zip_library.hpp"

// constinit requires constant initialization, so defining the library object adds no start-up
// work.
constinit bm::os::LazyLibrary bm::zip::zip_library("libzip.so.4");

// Inside each wrapper, `entry` stands for the library function of the same name, and the wrapper
// passes its arguments through unchanged.
#define BM_ZIP_ENTRY(name) BM_LAZY_ENTRY(bm::zip::zip_library, name)

extern "C" {

// Each wrapper has the same name and signature as the libzip declaration in <zip.h>, so the
// archive reader's calls resolve to these definitions. extract opens zip_library before
// Archive::open, so the reader's calls come only after the library is open.
void zip_error_init(zip_error_t* error) {
  BM_ZIP_ENTRY(zip_error_init);
  entry(error);
}
void zip_error_fini(zip_error_t* error) {
  BM_ZIP_ENTRY(zip_error_fini);
  entry(error);
}
const char* zip_error_strerror(zip_error_t* error) {
  BM_ZIP_ENTRY(zip_error_strerror);
  return entry(error);
}
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int free_it, zip_error_t* error) {
  BM_ZIP_ENTRY(zip_source_buffer_create);
  return entry(data, length, free_it, error);
}
void zip_source_free(zip_source_t* source) {
  BM_ZIP_ENTRY(zip_source_free);
  entry(source);
}
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  BM_ZIP_ENTRY(zip_open_from_source);
  return entry(source, flags, error);
}
void zip_discard(zip_t* archive) {
  BM_ZIP_ENTRY(zip_discard);
  entry(archive);
}
zip_error_t* zip_get_error(zip_t* archive) {
  BM_ZIP_ENTRY(zip_get_error);
  return entry(archive);
}
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  BM_ZIP_ENTRY(zip_get_num_entries);
  return entry(archive, flags);
}
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  BM_ZIP_ENTRY(zip_get_name);
  return entry(archive, index, flags);
}
int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* opsys,
                                     zip_uint32_t* attributes) {
  BM_ZIP_ENTRY(zip_file_get_external_attributes);
  return entry(archive, index, flags, opsys, attributes);
}
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  BM_ZIP_ENTRY(zip_fopen_index);
  return entry(archive, index, flags);
}
// The reader depends on libzip's return convention: the byte count, 0 at the end of the entry and
// -1 on error.
zip_int64_t zip_fread(zip_file_t* file, void* out, zip_uint64_t length) {
  BM_ZIP_ENTRY(zip_fread);
  return entry(file, out, length);
}
zip_error_t* zip_file_get_error(zip_file_t* file) {
  BM_ZIP_ENTRY(zip_file_get_error);
  return entry(file);
}
// Called from FileClose whenever the reader's file handle goes out of scope.
int zip_fclose(zip_file_t* file) {
  BM_ZIP_ENTRY(zip_fclose);
  return entry(file);
}

}  // extern "C"
