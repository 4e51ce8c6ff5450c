# SPDX-License-Identifier: GPL-3.0-or-later
# Precompiled headers for the heaviest includes: Qt's widgets and test
# library in the screens and their tests, GoogleTest in every other test.
# Parsing them was most of a cold build (a screen's source spent 2 to 3 s of
# its 3 to 8 s in Qt's headers, a test 1.5 s in GoogleTest's).
#
# The test programs are one source each: they share one precompiled header
# a kind, made by a small program of that kind (tvm_pch_gtest,
# tvm_pch_station) with the same flags, so that the compiler accepts it
# (position-independent executable, NDEBUG, the Qt modules' definitions).
#
# The compiler cache serves a compile that uses a precompiled header only
# with its "pch_defines" and "time_macros" sloppiness; a ccache launcher
# gets them on its line here, so a developer's own configuration needs
# nothing.  The header is made from the same lines in every clone, so a new
# clone's header and everything compiled with it come from the cache.
#
# GCC only (clang's fuzz build goes without); -DTVM_PCH=OFF leaves them out.
option(TVM_PCH "Precompiled headers for Qt and GoogleTest" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TVM_PCH OFF)
endif()

# Run before any target exists: the launcher is taken by each target when
# it is made.
macro(tvm_pch_launcher)
  if(TVM_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 tvm_launcher_program)
    get_filename_component(tvm_launcher_name "${tvm_launcher_program}" NAME)
    if(tvm_launcher_name STREQUAL "ccache")
      execute_process(COMMAND ${tvm_launcher_program} --get-config sloppiness
        OUTPUT_VARIABLE tvm_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REPLACE " " "" tvm_sloppiness "${tvm_sloppiness}")
      string(REPLACE "," ";" tvm_sloppiness "${tvm_sloppiness}")
      list(APPEND tvm_sloppiness pch_defines time_macros)
      list(REMOVE_DUPLICATES tvm_sloppiness)
      list(REMOVE_ITEM tvm_sloppiness "")
      list(JOIN tvm_sloppiness "," tvm_sloppiness)
      find_program(TVM_ENV env REQUIRED)
      set(CMAKE_CXX_COMPILER_LAUNCHER ${TVM_ENV} CCACHE_SLOPPINESS=${tvm_sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
endmacro()

set(TVM_PCH_STD <algorithm> <array> <chrono> <cmath> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <sstream> <string> <thread> <vector>)
set(TVM_PCH_QT <QApplication> <QCheckBox> <QComboBox> <QDateTime> <QDir> <QFile> <QFileDialog>
    <QFileInfo> <QGridLayout> <QHeaderView> <QLabel> <QLineEdit> <QMessageBox> <QPainter>
    <QPushButton> <QString> <QStringList> <QTableWidget> <QTimer> <QTreeWidget> <QWidget>)

# tvm_pch_host(<name> <headers...> LIBS <libs...>): the program that makes a
# precompiled header for test programs linking <libs>.
function(tvm_pch_host name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LIBS")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Generated: makes the precompiled header of ${name}.\nint main() { return 0; }\n")
  add_executable(${name} EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
  tvm_test_optimisation(${name})
endfunction()

# tvm_use_pch(<target> <host>): test program <target> compiles with
# <host>'s header and the test programs' optimisation (below).
function(tvm_use_pch target host)
  tvm_test_optimisation(${target})
  if(TVM_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

# tvm_test_optimisation(<target>): a test program's own code (set-up and
# assertions; what it tests lies in the libraries, built at -O2) compiles at
# -O1 in an optimised build: a third less time for the largest tests (dcc_test
# 15.7 s against 11.0 s) and the same __OPTIMIZE__ as its precompiled header.
function(tvm_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()
