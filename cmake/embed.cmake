# bm_embed_text(<target> <symbol> <file>): compiles <file> into <target> as
#   extern const std::string_view <symbol>;
# declared in the generated header "embedded/<symbol>.hpp".
function(bm_embed_text target symbol file)
  set(out_dir "${CMAKE_BINARY_DIR}/embedded/embedded")
  set(hpp "${out_dir}/${symbol}.hpp")
  set(cpp "${out_dir}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${hpp}" "${cpp}"
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DHPP=${hpp} -DCPP=${cpp}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE "${cpp}" "${hpp}")
  target_include_directories(${target} PUBLIC "${CMAKE_BINARY_DIR}/embedded")
endfunction()
