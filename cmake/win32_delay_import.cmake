# Delay-loaded system DLLs of the Windows build: each is linked through a
# delay-import library, so the loader maps it at the first call of one of its
# functions instead of at process start. Those start-up never calls (WinHTTP
# with the proxy and socket DLLs it pulls in, BCrypt for zip encryption, the
# version API) are never loaded then. The window and shell DLLs are loaded
# once the context thread has ended: a thread's start and end visit every
# loaded DLL, and under wine that made the thread twice as dear. The library
# is made at configure time from mingw-w64's own import library of the DLL, so
# it covers every function that one does.

find_program(BM_DLLTOOL NAMES ${BM_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(BM_MINGW_NM NAMES ${BM_MINGW_TRIPLE}-nm REQUIRED)

# bm_win_delay_import(NAME): the imported target bm_delay::NAME, to link in
# place of NAME (the system library name, as in `winhttp`).
function(bm_win_delay_import name)
  find_library(bm_import_lib_${name} NAMES lib${name}.a NAMES_PER_DIR REQUIRED)
  set(lib ${bm_import_lib_${name}})
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  set(def ${dir}/${name}.def)
  set(out ${dir}/lib${name}-delay.a)
  execute_process(COMMAND ${BM_MINGW_NM} -g --defined-only ${lib} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # Each export has an import slot (I __imp_NAME); a function also has a thunk (T NAME).
  string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" slots "${symbols}")
  set(text "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(slot IN LISTS slots)
    string(REPLACE "I __imp_" "" export "${slot}")
    string(REGEX MATCH "T ${export}\n" thunk "${symbols}")
    if(thunk)
      string(APPEND text "  ${export}\n")
    else()
      string(APPEND text "  ${export} DATA\n")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${def}.new "${text}")
  file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
  if(NOT EXISTS ${out} OR ${def} IS_NEWER_THAN ${out})
    execute_process(COMMAND ${BM_DLLTOOL} --input-def ${def} --dllname ${name}.dll --output-delaylib ${out}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(bm_delay::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(bm_delay::${name} PROPERTIES IMPORTED_LOCATION ${out})
endfunction()

foreach(dll winhttp bcrypt version user32 gdi32 dwmapi shell32 ole32 shlwapi advapi32)
  bm_win_delay_import(${dll})
endforeach()
