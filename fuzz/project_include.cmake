# Adds the fuzz targets at the end of the top-level configuration when the top
# level does not add fuzz/ itself (run.sh passes this file as
# CMAKE_PROJECT_INCLUDE).
set(BM_FUZZ_TARGETS_FILE ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
function(bm_fuzz_add_deferred)
  if(NOT TARGET fuzz_protocol_call)
    include(${BM_FUZZ_TARGETS_FILE})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bm_fuzz_add_deferred)
