// SPDX-License-Identifier: GPL-3.0-or-later
// Debug output: the sink sees Windows-1251 text, standard error UTF-8 lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void collect(const char *text, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(text);
}

TEST(DebugOutput, SinkReceivesWindows1251TextUnchanged) {
    std::string upper;
    for (int b = 0x80; b < 0x100; ++b) upper += char(b);
    std::vector<std::string> got;
    plat_SetDebugSink(collect, &got);
    plat_OutputDebugString("ToNext():  tvm_Connect_1()");
    plat_OutputDebugString("Канал 1"_cp1251);
    plat_OutputDebugString(upper.c_str());
    plat_OutputDebugString(nullptr);
    plat_SetDebugSink(nullptr, nullptr);
    plat_OutputDebugString("after the sink is removed");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "ToNext():  tvm_Connect_1()");
    EXPECT_EQ(got[1], "\xCA\xE0\xED\xE0\xEB 1");
    EXPECT_EQ(got[2], upper);
    EXPECT_EQ(got[3], "");
}

// Runs the lines through plat_OutputDebugString in a child process whose
// standard error is a pipe; TVM_TRACE is set to trace (null: unset) only
// after `before` has been written, so a value read once at first use shows.
std::string stderr_of(const char *trace, const std::vector<std::string> &lines,
                      const char *before = "first line") {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        unsetenv("TVM_TRACE");
        plat_OutputDebugString(before);
        if (trace) setenv("TVM_TRACE", trace, 1);
        for (const std::string &l : lines) plat_OutputDebugString(l.c_str());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(DebugOutput, StandardErrorGetsUtf8LinesOnlyWithTraceOne) {
    // (A _cp1251 literal straight inside a braced list of strings crashes
    // clang 14, hence the named text.)
    const std::string channel = "Канал 1"_cp1251;
    const std::vector<std::string> lines = {channel, "Cmu_SelectHARTch() \xB9 2", "bad \x98 byte"};
    EXPECT_EQ(stderr_of("1", lines), "Канал 1\nCmu_SelectHARTch() № 2\nbad \uFFFD byte\n");
    for (const char *off : {static_cast<const char *>(nullptr), "0", "", "yes"}) {
        SCOPED_TRACE(off ? off : "(unset)");
        EXPECT_EQ(stderr_of(off, lines), "");
    }
}

}  // namespace
