// SPDX-License-Identifier: GPL-3.0-or-later
// Debug output: the sink sees Windows-1251 text, standard error UTF-8 lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void collect(const char *text, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(text); }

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
std::string stderr_of(const char *trace, const std::vector<std::string> &lines, const char *before = "first line") {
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

namespace {

// What reaches the system log socket from a child that writes `lines` with
// TVM_TRACE=trace (null: unset): the child runs in user and mount
// namespaces of its own, with a fresh /dev on which it binds /dev/log
// itself. Empty optional: namespaces are not allowed here.
std::optional<std::vector<std::string>> syslog_of(const char *trace, const std::vector<std::string> &lines) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(3);
        auto write_file = [](const char *path, const std::string &text) {
            int f = open(path, O_WRONLY);
            if (f < 0) return false;
            bool ok = write(f, text.data(), text.size()) == ssize_t(text.size());
            close(f);
            return ok;
        };
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            _exit(3);
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
        if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) _exit(3);
        int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        if (log < 0 || bind(log, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(4);
        unsetenv("TVM_TRACE");
        if (trace) setenv("TVM_TRACE", trace, 1);
        for (const std::string &l : lines) plat_OutputDebugString(l.c_str());
        char buf[1024];
        ssize_t n;
        while ((n = recv(log, buf, sizeof buf, 0)) > 0) {
            std::string msg(buf, size_t(n));
            msg += '\n';
            if (write(fds[1], msg.data(), msg.size()) != ssize_t(msg.size())) _exit(5);
        }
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> got;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) got.push_back(out.substr(at, nl - at));
    return got;
}

// The sequencer writes a line per step: the system log sees them only when
// the journal is asked for.
TEST(DebugOutput, SystemLogGetsLinesOnlyWithTraceJournal) {
    const std::vector<std::string> lines = {"ToNext():  tvm_Connect_1()", "Канал 1"_cp1251};
    for (const char *quiet : {static_cast<const char *>(nullptr), "1", "0", ""}) {
        SCOPED_TRACE(quiet ? quiet : "(unset)");
        auto got = syslog_of(quiet, lines);
        if (!got) GTEST_SKIP() << "user and mount namespaces are not allowed here";
        EXPECT_TRUE(got->empty()) << got->front();
    }
    auto got = syslog_of("journal", lines);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_NE((*got)[0].find("tvm"), std::string::npos);
    EXPECT_NE((*got)[0].find("ToNext():  tvm_Connect_1()"), std::string::npos);
    EXPECT_NE((*got)[1].find("Канал 1"), std::string::npos);
}

}  // namespace
