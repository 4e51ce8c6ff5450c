# SPDX-License-Identifier: GPL-3.0-or-later
# tvm_add_tests(<dir> <libs...>): every <dir>/*_test.cpp becomes one GoogleTest
# program (tests live in <component>/tests), registered with CTest under the
# label <component> (scripts/test-all runs some components again in another
# locale by label).
function(tvm_add_tests dir)
  get_filename_component(component ${dir} DIRECTORY)
  get_filename_component(component ${component} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TVM_TEST_BIN=${TVM_BIN_DIR}" LABELS ${component})
  endforeach()
endfunction()
