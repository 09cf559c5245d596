# Deep links, the sign-in relay, the navigation filter and the hand-over.
target_sources(bm_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
