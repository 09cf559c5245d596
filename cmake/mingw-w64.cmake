# Cross toolchain: 64-bit Windows with mingw-w64's posix-threads compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BM_MINGW_TRIPLE}-windres)

# The libraries built for this target live in their own prefixes (see
# scripts/windows-deps.sh), passed in BM_WIN_DEPS_PREFIXES.
set(CMAKE_FIND_ROOT_PATH /usr/${BM_MINGW_TRIPLE} ${BM_WIN_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BM_WIN_DEPS_PREFIXES)

# The C and C++ runtimes and winpthread are linked in, so the executable
# imports only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
