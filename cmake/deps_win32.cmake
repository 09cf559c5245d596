# Libraries of the Windows build. Those Debian does not ship for mingw-w64 are
# static builds of Debian's source packages, made by scripts/windows-deps.sh
# and found in BM_WIN_DEPS_PREFIXES; they get the target names the Linux build
# gets from pkg-config, so the rest of the tree links them alike. HTTP, random
# bytes and the other system services are Windows' own.

# bm_win_import(TARGET HEADER header LIBS lib... [DEFINES def...] [DEPENDS target...])
function(bm_win_import target)
  cmake_parse_arguments(L "" "HEADER" "LIBS;DEFINES;DEPENDS" ${ARGN})
  find_path(${target}_include ${L_HEADER} PATH_SUFFIXES include REQUIRED)
  set(libs)
  foreach(lib IN LISTS L_LIBS)
    find_library(${target}_${lib} NAMES ${lib} NAMES_PER_DIR REQUIRED)
    list(APPEND libs ${${target}_${lib}})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${target}_include}"
    INTERFACE_LINK_LIBRARIES "${libs};${L_DEPENDS}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}")
endfunction()

if(NOT BM_WIN_DEPS_PREFIXES)
  message(FATAL_ERROR "BM_WIN_DEPS_PREFIXES is empty: build through scripts/build-windows.sh, "
                      "or pass the prefixes that scripts/windows-deps.sh prints")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/win32_delay_import.cmake)

bm_win_import(PkgConfig::SODIUM HEADER sodium.h LIBS libsodium.a DEFINES SODIUM_STATIC=1)
bm_win_import(PkgConfig::PCRE2 HEADER pcre2.h LIBS libpcre2-8.a DEFINES PCRE2_STATIC)
bm_win_import(PkgConfig::IDN2 HEADER idn2.h LIBS libidn2.a DEFINES IDN2_STATIC)
bm_win_import(PkgConfig::BROTLIDEC HEADER brotli/decode.h
  LIBS libbrotlidec-static.a libbrotlicommon-static.a)
bm_win_import(PkgConfig::ICU_UC HEADER unicode/uchar.h LIBS libsicuuc.a libsicudt.a
  DEFINES U_STATIC_IMPLEMENTATION)
bm_win_import(ZLIB::ZLIB HEADER zlib.h LIBS libz.a)
bm_win_import(PkgConfig::LIBZIP HEADER zip.h LIBS libzip.a DEFINES ZIP_STATIC DEPENDS ZLIB::ZLIB bm_delay::bcrypt)

# nlohmann/json is headers only: Debian's copy serves, seen through a folder
# that holds nothing else, so the build machine's C headers stay out of sight.
set(bm_json_include ${CMAKE_BINARY_DIR}/third_party/json/include)
find_file(BM_JSON_HEADERS nlohmann PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${bm_json_include})
file(CREATE_LINK ${BM_JSON_HEADERS} ${bm_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${bm_json_include})

# Unicode text in every Windows call; no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Sections start on page boundaries in the file as in memory, so the loader
# can map the image instead of reading all of it at every start (wine reads in
# a section whose file offset is not page-aligned).
add_link_options(-Wl,--file-alignment=4096)
