// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture for the real serial path on the real clock: the tvmsim
// program on a pseudo-terminal linked as COM7 in a fresh port folder, with
// an optional scenario file.
#ifndef TVM_TESTS_PTY_LINK_H
#define TVM_TESTS_PTY_LINK_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The build's bin folder: $TVM_TEST_BIN, else beside this program's folder.
inline std::string bin_dir() {
    if (const char *b = getenv("TVM_TEST_BIN"); b && *b) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/')) + "/../bin";
}

struct PtyLink : ::testing::Test {
    char ports[64] = "/tmp/tvm-pty-XXXXXX";
    pid_t sim = -1;

    std::string scenario;  // file for the simulator, "" for its default

    // Writes a scenario file for the simulator; call before SetUp runs it
    // (from the test's constructor).
    void use_scenario(const std::string &text) {
        char path[] = "/tmp/tvm-scenario-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
        scenario = path;
    }

    void SetUp() override {
        ASSERT_NE(mkdtemp(ports), nullptr);
        setenv("TVM_PORTS", ports, 1);
        std::string program = bin_dir() + "/tvmsim";
        sim = fork();
        ASSERT_GE(sim, 0);
        if (sim == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "r", stdin);
            if (scenario.empty()) execl(program.c_str(), "tvmsim", "--com", "7", "--ports", ports, (char *)nullptr);
            else execl(program.c_str(), "tvmsim", "--com", "7", "--ports", ports, scenario.c_str(), (char *)nullptr);
            _exit(127);
        }
        std::string link = std::string(ports) + "/COM7";
        struct stat st;
        for (int i = 0; i < 100 && lstat(link.c_str(), &st) != 0; ++i) usleep(50000);
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << "tvmsim linked its pseudo-terminal as COM7";
        Serial_Reset();
        InitDev(&Dev);
        LastSentP = LastSentMode = -1.0f;
    }
    void TearDown() override {
        CurStep = nullptr;
        Serial_Reset();
        if (sim > 0) {
            kill(sim, SIGTERM);
            waitpid(sim, nullptr, 0);
        }
        std::string link = std::string(ports) + "/COM7";
        unlink(link.c_str());
        rmdir(ports);
        if (!scenario.empty()) unlink(scenario.c_str());
    }
};

#endif
