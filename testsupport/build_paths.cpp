// SPDX-License-Identifier: GPL-3.0-or-later
// The folders of this build, composed from the generated names.
#include "tvmtest/build_paths.h"

namespace tvmtest::built {

extern const char *const source_dir;  // generated: build_paths_generated.cpp
extern const char *const build_dir;

std::string source(const std::string &rel) { return std::string(source_dir) + "/" + rel; }
std::string bin(const std::string &rel) { return std::string(build_dir) + "/bin" + (rel.empty() ? "" : "/" + rel); }
std::string build(const std::string &rel) { return std::string(build_dir) + "/" + rel; }

}  // namespace tvmtest::built
