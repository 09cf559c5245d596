# The shell side of the event bus. Event names are checked against Unicode's
# alphabetic and numeric classes, which ICU knows.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
target_sources(bm_bridge PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/event_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_bus_app.cpp)
target_link_libraries(bm_bridge PUBLIC PkgConfig::ICU_UC)
