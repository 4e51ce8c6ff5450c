// SPDX-License-Identifier: GPL-3.0-or-later
// Where this build put its programs, libraries and test output, and where
// its sources are.  The folders are written into one generated file of the
// test support (build_paths.cpp, made when the build is configured), never
// onto a test's compile line: a test program then compiles alike in every
// clone of the tree, and the compiler cache serves it to the next clone.
#ifndef TVMTEST_BUILD_PATHS_H
#define TVMTEST_BUILD_PATHS_H

#include <string>

namespace tvmtest::built {

// Programs and libraries of this build (empty where the build has none).
extern const char *const tvm_library;       // libtvm.so
extern const char *const platform_library;  // libtvmplatform.so
extern const char *const tvmsim;            // the simulator program
extern const char *const tvmstation;        // the workstation program
extern const char *const tvmhistory;        // the history's command line
extern const char *const tvmrun;            // the runner of procedure files
extern const char *const hart_tablegen;     // the HART tables' generator
extern const char *const fake_tvm_size;     // a link library of the wrong record size
extern const char *const fake_tvm_tag;      // one with the wrong record tag

// <source tree>/<rel>
std::string source(const std::string &rel);
// <build>/bin/<rel>: the build's programs, laid out as installed
std::string bin(const std::string &rel = "");
// <build>/<rel>
std::string build(const std::string &rel);

}  // namespace tvmtest::built

#endif
