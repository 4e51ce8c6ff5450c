// SPDX-License-Identifier: GPL-3.0-or-later
// The link library and its console view as an ordinary, unlucky or hostile
// user meets them: the trace only into the user's own folder, a view that
// ends on a closed pipe or a signal leaving the calibrator out of PC mode,
// arguments checked, no stale values while searching, and the retry line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tvmsim/tvmsim.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../platform/tests/support/as_user.h"
#include "../../platform/tests/support/program.h"
#include "support/virtual_link.h"

using astest::AsUser;
using astest::Program;

namespace {

// ---- the console view's arguments ----------------------------------------------

TEST(MonitorArguments, AnythingButWholeSecondsInRangeIsRefused) {
    for (const char *bad : {"abc", "-5", "0", "5x", "", "99999999999999999999", "31622401"}) {
        Program m("tvmmon", {bad});
        EXPECT_EQ(m.Ended(3000), 2) << "'" << bad << "'";
        EXPECT_EQ(m.Stderr().rfind("usage: tvmmon [SECONDS]", 0), 0u) << bad;
    }
    Program two("tvmmon", {"1", "2"});
    EXPECT_EQ(two.Ended(3000), 2);
}

// ---- the console view against the simulator on a pseudo-terminal -----------------

struct View : ::testing::Test {
    char ports[64] = "/tmp/tvm-view-XXXXXX";
    tvmsim_Sim *sim = nullptr;

    void SetUp() override {
        ASSERT_NE(mkdtemp(ports), nullptr);
        setenv("TVM_PORTS", ports, 1);
        sim = tvmsim_Create(nullptr, nullptr, 0);
        char err[256] = "";
        ASSERT_EQ(tvmsim_AttachPty(sim, 7, nullptr, err, sizeof err), 0) << err;
    }
    void TearDown() override {
        tvmsim_Destroy(sim);
        std::filesystem::remove_all(ports);
        unsetenv("TVM_PORTS");
    }
    std::function<void()> service() {
        return [this] {
            tvmsim_PtyService(sim);
            plat_Dispatch();
        };
    }
    bool pc_mode() {
        tvmsim_Status st{};
        tvmsim_GetStatus(sim, &st);
        return st.pc_mode != 0;
    }
    static bool connected(const std::string &s) { return s.find("connected") != std::string::npos; }
};

// However the view ends (a reader that closed the pipe early, a hang-up, a
// request to end), the library's unload sequence takes the calibrator out
// of PC mode; nothing dies of a signal.
TEST_F(View, EveryEndLeavesTheCalibratorOutOfPcMode) {
    struct Case {
        const char *name;
        int signal;  // 0: the reader closes the pipe
        int status;
    } cases[] = {{"closed pipe", 0, 1}, {"SIGHUP", SIGHUP, 0}};
    for (const Case &c : cases) {
        Program m("tvmmon", {"30"});
        ASSERT_TRUE(m.Until([&](const std::string &s) { return connected(s) && pc_mode(); }, 20000, service()))
            << c.name << ": " << m.seen;
        if (c.signal) kill(m.pid, c.signal);
        else m.CloseOutput();
        EXPECT_EQ(m.Ended(15000, service()), c.status) << c.name;
        EXPECT_FALSE(pc_mode()) << c.name << ": the calibrator was told to leave PC mode";
        if (!c.signal) {
            EXPECT_EQ(m.Stderr(), "tvmmon: standard output: Broken pipe\n") << c.name;
        }
    }
}

// While searching there is no set point and no model to show, also after a
// connection was lost; a long run time neither wraps nor ends early.
TEST_F(View, SearchingShowsNoSetPointAndNoModel) {
    Program m("tvmmon", {"4294968"});
    ASSERT_TRUE(m.Until(connected, 20000, service())) << m.seen;
    EXPECT_NE(m.seen.find("TVM-12KM"), std::string::npos) << m.seen;
    size_t from = m.seen.size();
    tvmsim_Unplug(sim, 4000);
    ASSERT_TRUE(m.Until([&](const std::string &s) { return s.find("searching", from) != std::string::npos; }, 10000,
                        service()));
    std::string line = m.seen.substr(m.seen.find("searching", from));
    line = line.substr(0, line.find('\n'));
    EXPECT_EQ(line.find("TVM-12"), std::string::npos) << line;
    EXPECT_NE(line.find("set=        - "), std::string::npos) << line;
    EXPECT_EQ(m.Ended(500, service()), -1) << "still running: 4294968 s did not wrap";
    kill(m.pid, SIGTERM);
    EXPECT_EQ(m.Ended(5000, service()), 0);
}

// ---- the trace's folder --------------------------------------------------------

// Without XDG_RUNTIME_DIR the trace goes to /tmp/tvm-<uid>/diag.sock, where
// another user may have made the folder first.  An ordinary user's program
// (tvmmon, which loads the library) sends there only when the folder is its
// own and closed to others.
TEST(TraceFolder, OnlyTheUsersOwnClosedFolderGetsTheTrace) {
    uid_t uid = astest::TestUid();
    // The program must be reachable for that user: a build tree inside a
    // folder only root may enter is not.
    AsUser probe(uid,
                 [] { return std::string(access((astest::BinDir() + "/tvmmon").c_str(), X_OK) == 0 ? "yes" : "no"); });
    if (probe.Answer() != "yes")
        GTEST_SKIP() << "the build folder is closed to other users; the trace folder rule is not tried";
    std::string folder = "/tmp/tvm-" + std::to_string(uid);
    struct Case {
        uid_t owner;
        mode_t mode;
        bool gets_trace;
    } cases[] = {
        {uid, 0700, true},  {uid, 0755, true},      {uid, 0777, false},
        {uid, 0770, false}, {uid + 1, 0777, false}, {0, 0755, false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string path = folder + "/diag.sock";
        int viewer = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(viewer, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        chmod(path.c_str(), 0777);
        ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);

        AsUser user(uid, [] {
            unsetenv("XDG_RUNTIME_DIR");
            pid_t p = fork();
            if (p == 0) {
                alarm(10);  // never outlives the test, whatever it does
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                std::string prog = astest::BinDir() + "/tvmmon";
                execl(prog.c_str(), "tvmmon", "--help", (char *)nullptr);
                _exit(127);
            }
            int status = -1;
            waitpid(p, &status, 0);
            return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        });
        EXPECT_EQ(user.Answer(), "0");
        char buf[256] = {};
        ssize_t n = recv(viewer, buf, sizeof buf - 1, MSG_DONTWAIT);
        EXPECT_EQ(n > 0, c.gets_trace) << std::oct << c.mode << std::dec << " owner " << c.owner << ": " << buf;
        if (n > 0) {
            EXPECT_STREQ(buf, ">ARM dll: InitDll()");
        }
        close(viewer);
    }
    std::filesystem::remove_all(folder);
}

// ---- the retry line ----------------------------------------------------------------

std::vector<std::string> trace;
void capture(const char *line, void *) { trace.emplace_back(line); }

struct Retry : VirtualLink {};

// The step's text brings its own leading blank; the line joins it directly.
TEST_F(Retry, TheControlRetryLineJoinsTheStepTextDirectly) {
    tvmsim_Sim *s = tvmsim_Create(nullptr, nullptr, 0);
    ASSERT_EQ(tvmsim_AttachVirtual(s, 7), 0);
    trace.clear();
    plat_SetDebugSink(capture, nullptr);
    SetTask(TASK_CONNECT, nullptr);
    for (int i = 0; i < 400 && !(Dev.LinkState == LINK_FOUND && Dev.IsMeasValid); ++i) ticks(1);
    ASSERT_EQ(Dev.LinkState, LINK_FOUND);
    tvmsim_DropReplies(s, 1, 1, 1);
    ticks(100);
    plat_SetDebugSink(nullptr, nullptr);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Error: tvm_Control cRepeat= 2 tvm_MeasControl_2() "), trace.end());
    Serial_Reset();
    tvmsim_Destroy(s);
}

}  // namespace
