# bm_e2e_test(NAME COMMAND arg... [SESSION_BUS] [HOSTS host...] [ENVIRONMENT var=value...] [TIMEOUT s])
#
# One end-to-end suite, run from its own source folder with the e2e label.
# Each suite runs in a network namespace of its own (tests/support/
# in-private-network), so fixed ports such as the development origin's 3000
# never meet another suite's or another program's, and suites may run in
# parallel. SESSION_BUS runs it on a private D-Bus session bus, as a desktop
# has one. HOSTS makes each named host (and its www form) resolve to a
# loopback HTTPS stand-in whose certificate a throwaway CA signs (tests/support/
# with-service-host; the certificate lives in the build folder).
#
# The environment always carries BM_BINARY (the program), PYTHONPATH (so that
# `import harness` works), PYTHONDONTWRITEBYTECODE, BM_E2E_TIMEOUT and the
# suite's limit BM_E2E_SUITE_LIMIT, before which the harness ends a hung suite
# with its stacks.
#
# BM_E2E_TIMEOUT is the one time setting: how long a test waits for a state
# before it fails. Each suite's TIMEOUT (300 s unless given) is stated for a
# wait of 30 s and scales with it, as the harness's fixed limits do.
set(BM_E2E_TIMEOUT 90 CACHE STRING "Seconds an end-to-end test waits for a state before it fails")
set(BM_E2E_SUPPORT "${CMAKE_CURRENT_LIST_DIR}/../support")
find_program(BM_DBUS_RUN_SESSION dbus-run-session)
if(NOT DEFINED CACHE{BM_E2E_ISOLATED})
  execute_process(COMMAND "${BM_E2E_SUPPORT}/in-private-network" --check RESULT_VARIABLE isolation
                  OUTPUT_QUIET ERROR_QUIET)
  if(isolation EQUAL 0)
    set(isolated ON)
  else()
    set(isolated OFF)
    message(STATUS "No private network namespace here: end-to-end suites run one at a time on the shared network")
  endif()
  set(BM_E2E_ISOLATED ${isolated} CACHE BOOL "Run each end-to-end suite in a private network namespace")
endif()

function(bm_e2e_test name)
  cmake_parse_arguments(E "SESSION_BUS" "TIMEOUT" "COMMAND;HOSTS;ENVIRONMENT" ${ARGN})
  set(command ${E_COMMAND})
  if(E_SESSION_BUS)
    if(NOT BM_DBUS_RUN_SESSION)
      message(STATUS "${name}: skipped, dbus-run-session not found")
      return()
    endif()
    set(command ${BM_DBUS_RUN_SESSION} -- ${command})
  endif()
  if(E_HOSTS AND BM_E2E_ISOLATED)
    list(JOIN E_HOSTS "," hosts)
    set(command "${BM_E2E_SUPPORT}/with-service-host" ${hosts} ${CMAKE_CURRENT_BINARY_DIR}/${name}-tls -- ${command})
  endif()
  if(BM_E2E_ISOLATED)
    set(command "${BM_E2E_SUPPORT}/in-private-network" -- ${command})
  endif()
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 300)
  endif()
  math(EXPR limit "${E_TIMEOUT} * ${BM_E2E_TIMEOUT} / 30")
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(environment "BM_BINARY=$<TARGET_FILE:brellowmint>" "PYTHONPATH=${BM_E2E_SUPPORT}/../e2e"
                  "PYTHONDONTWRITEBYTECODE=1" "BM_E2E_TIMEOUT=${BM_E2E_TIMEOUT}" "BM_E2E_SUITE_LIMIT=${limit}"
                  ${E_ENVIRONMENT})
  # One suite at a time: each starts its own engine processes, and several at
  # once load the machine past what the suites' waits allow. Unit tests still
  # run beside them.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS e2e TIMEOUT ${limit}
                       RESOURCE_LOCK e2e_engine)
  # Without a namespace of their own the suites share the machine's ports.
  if(NOT BM_E2E_ISOLATED)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
