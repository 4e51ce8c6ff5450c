// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun's entry point: options in, the runner's exit status out.
#include <string>
#include <vector>

#include "runner.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tvmrun::Run(args, stdout, stderr);  // the link library's unload runs on the way out
}
