# SPDX-License-Identifier: GPL-3.0-or-later
# tvm_add_tests(<dir> <libs...>): every <dir>/*_test.cpp becomes one GoogleTest
# program (tests live in <component>/tests), registered with CTest under the
# label <component> (scripts/test-all runs some components again in another
# locale by label).
# Test programs holding long real-time runs (pseudo-terminals at line speed)
# or LibreOffice conversions: ctest starts them first, so that none of them
# is left to end the run alone (a fresh clone has no timings of its own to
# order by).
set(TVM_LONG_TESTS run_pty_test hart_pty_test calib_pty_test show_pdf_test print_layout_test
    stop_test pov_report_test run_lifecycle_test deb_package installed_copy documented_commands)
# Test programs that spend their time waiting on the real clock (a run at
# line speed against the simulator program) rather than on a core: they
# count as one of ctest's parallel slots, every other test as
# TVM_CORE_SLOTS of them.  scripts/test-all runs ctest with
# cores * TVM_CORE_SLOTS + 4 slots: one test a core, and up to four
# waiting ones beside them (4 < TVM_CORE_SLOTS, so the four spare slots
# never hold another core's test).  The simulator's timing checks on a
# pseudo-terminal keep a core of their own: they measure how fast bytes
# leave.
set(TVM_WAITING_TESTS run_pty_test hart_pty_test calib_pty_test stop_test)
set(TVM_CORE_SLOTS 5)
# Test programs the sanitizer build does not build: they test only what
# another program does with our files (LibreOffice printing the protocols),
# which the normal build's run covers; scripts/test-all leaves their cases
# out of the sanitizer pass.
set(TVM_NOT_SANITIZED_TESTS print_layout_test)

# tvm_test_schedule(<var> <name>): the test properties that place test
# program <name> in a parallel run: "COST 1000" for a long one, a core's
# slots unless it mostly waits.
macro(tvm_test_schedule var name)
  set(${var})
  if(${name} IN_LIST TVM_LONG_TESTS)
    list(APPEND ${var} COST 1000)
  endif()
  if(NOT ${name} IN_LIST TVM_WAITING_TESTS)
    list(APPEND ${var} PROCESSORS ${TVM_CORE_SLOTS})
  endif()
endmacro()

function(tvm_add_tests dir)
  get_filename_component(component ${dir} DIRECTORY)
  get_filename_component(component ${component} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    tvm_use_pch(${name} tvm_pch_gtest)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(TVM_SANITIZE AND name IN_LIST TVM_NOT_SANITIZED_TESTS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      continue()
    endif()
    tvm_test_schedule(schedule ${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TVM_TEST_BIN=${TVM_BIN_DIR}" LABELS ${component} ${schedule})
  endforeach()
endfunction()

# tvm_leave_tests_out_of_all(): takes the test programs (whatever lands in
# <build>/tests: programs and the modules they load), the benchmarks
# (<build>/bench) and the test bench's libraries (testsupport/) out of
# "all", so that a build without tests builds what is installed and what it
# needs.  A test defined later builds again with "all" only when asked for.
function(tvm_leave_tests_out_of_all)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(runtime_dir ${t} RUNTIME_OUTPUT_DIRECTORY)
      get_target_property(library_dir ${t} LIBRARY_OUTPUT_DIRECTORY)
      if(runtime_dir MATCHES "^${CMAKE_BINARY_DIR}/(tests|bench)$"
         OR library_dir MATCHES "^${CMAKE_BINARY_DIR}/(tests|bench)$"
         OR dir STREQUAL "${CMAKE_SOURCE_DIR}/testsupport")
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
  endwhile()
endfunction()
