// SPDX-License-Identifier: GPL-3.0-or-later
// The trace viewer tvmdiag, run as a program on a private runtime folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tvmplat/cp1251.hpp>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Where the build puts its programs and libraries.
std::string bin_dir() {
    if (const char *b = getenv("TVM_TEST_BIN")) return b;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
}

// Reads one line from fd; "" on end of file, "<timeout>" when nothing comes
// for 10 s (only to keep a broken viewer from hanging the test).
std::string read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return "<timeout>";
        if (read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

struct Viewer {
    pid_t pid = -1;
    int out = -1, err = -1;

    // Starts tvmdiag with the runtime folder; returns its first line on
    // standard error (written once the socket is bound, or the failure).
    std::string start(const std::string &runtime) {
        int o[2], e[2];
        if (pipe(o) != 0 || pipe(e) != 0) return "<pipe failed>";
        pid = fork();
        if (pid == 0) {
            dup2(o[1], STDOUT_FILENO);
            dup2(e[1], STDERR_FILENO);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            std::string prog = bin_dir() + "/tvmdiag";
            execl(prog.c_str(), "tvmdiag", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
        return read_line(err);
    }
    // Exit status after the signal (or after it ended by itself).
    int stop(int sig) {
        if (sig) kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out);
        close(err);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~Viewer() {
        if (pid > 0) stop(SIGKILL);
    }
};

struct Diag : ::testing::Test {
    fs::path runtime;
    std::string socket_path;

    void SetUp() override {
        char tmpl[] = "/tmp/tvm-diag-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runtime = tmpl;
        socket_path = (runtime / "tvm" / "diag.sock").string();
    }
    void TearDown() override { fs::remove_all(runtime); }

    // The way the link library's std_out sends a trace line.
    ssize_t send_like_std_out(const std::string &text_cp1251) {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
        std::string line = ">ARM dll: " + text_cp1251;
        ssize_t n = sendto(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        close(fd);
        return n;
    }
};

TEST_F(Diag, PrintsEachLineAsUtf8AndRemovesItsSocketOnExit) {
    EXPECT_EQ(send_like_std_out("before"), -1);  // nobody listens: dropped
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Viewer v;
        ASSERT_EQ(v.start(runtime.string()), "tvmdiag: listening on " + socket_path);
        struct stat st;
        ASSERT_EQ(stat((runtime / "tvm").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        std::string channel = "Канал 1"_cp1251;
        ASSERT_GT(send_like_std_out(channel), 0);
        ASSERT_GT(send_like_std_out("Cmu_SelectHARTch() \xB9 2"), 0);
        EXPECT_EQ(read_line(v.out), ">ARM dll: Канал 1");
        EXPECT_EQ(read_line(v.out), ">ARM dll: Cmu_SelectHARTch() № 2");

        EXPECT_EQ(v.stop(sig), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path)));
    }
}

TEST_F(Diag, ReplacesAStaleSocketButNotARunningViewer) {
    // A viewer killed without cleanup leaves its socket file behind.
    fs::create_directory(runtime / "tvm");
    int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    close(stale);
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_path)));

    Viewer first;
    ASSERT_EQ(first.start(runtime.string()), "tvmdiag: listening on " + socket_path);
    Viewer second;
    EXPECT_NE(second.start(runtime.string()).find("another viewer is listening"), std::string::npos);
    EXPECT_EQ(second.stop(0), 1);

    ASSERT_GT(send_like_std_out("still here"), 0);
    EXPECT_EQ(read_line(first.out), ">ARM dll: still here");
    EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST_F(Diag, ShowsTheLinkLibrarysOwnLoadMessage) {
    Viewer v;
    ASSERT_EQ(v.start(runtime.string()), "tvmdiag: listening on " + socket_path);
    // Loading libtvm.so sends "InitDll()" through std_out; do it in a child
    // whose runtime folder is the test's.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        void *lib = dlopen((bin_dir() + "/libtvm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        _exit(lib ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "libtvm.so did not load";
    EXPECT_EQ(read_line(v.out), ">ARM dll: InitDll()");
    EXPECT_EQ(v.stop(SIGTERM), 0);
}

}  // namespace
