// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator on a pseudo-terminal, in real time: the host side is the
// platform's real serial port opened through the COM link.
#include "sim_harness.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace simtest;

namespace {

// SetUp only names the ports directory and creates just its parent, so the directory and the COM6
// link in it come from attaching the simulator. Simulator and host side share one thread: a
// request written to host gets its answer only while Run is turning.
struct PtyFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        ports = std::string(dir) + "/ports";
        setenv("TVM_PORTS", ports.c_str(), 1);
        sim = tvmsim_Create(nullptr, nullptr, 0);
        char err[256] = "";
        ASSERT_EQ(tvmsim_AttachPty(sim, 6, nullptr, err, sizeof err), 0) << err;
    }
    // The order matters: the simulator must be gone before the link check, and rmdir succeeds only
    // on an empty directory, so a leftover link would also leave both directories behind.
    void TearDown() override {
        if (host != PLAT_INVALID_PORT) plat_PortClose(host);
        tvmsim_Destroy(sim);
        EXPECT_FALSE(Exists(ports + "/COM6"));  // the link goes with the simulator
        rmdir(ports.c_str());
        rmdir(dir);
        unsetenv("TVM_PORTS");
    }
    // lstat looks at the link itself, so a link whose terminal has gone still counts as existing;
    // stat would follow it and report nothing there.
    static bool Exists(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    // Runs the simulator (pseudo-terminal input and platform events) for ms.
    void Run(int ms) {
        uint64_t end = plat_NowUs() + uint64_t(ms) * 1000;
        while (plat_NowUs() < end) {
            // Built anew on each pass because the descriptor changes during a run: it is -1 while
            // unplugged, and then only the timer is polled. The 5 ms limit keeps the deadline
            // checked when nothing happens.
            pollfd fds[2] = {{plat_TimerFd(), POLLIN, 0}, {tvmsim_PtyFd(sim), POLLIN, 0}};
            poll(fds, fds[1].fd >= 0 ? 2 : 1, 5);
            tvmsim_PtyService(sim);
            plat_Dispatch();
        }
    }
    std::string Read() {
        char buf[512];
        int n = plat_PortRead(host, buf, sizeof buf);
        // Nothing waiting and a failed read (negative n) both give an empty string.
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
    std::string Exchange(const std::string &bytes, int ms = 100) {
        // Drops unread bytes first, such as the frames the CMU sends unasked, so that the tests
        // can compare the reply as a whole.
        plat_PortPurge(host);
        plat_PortWrite(host, bytes.data(), uint32_t(bytes.size()));
        Run(ms);
        return Read();
    }

    char dir[40] = "/tmp/tvmsim_pty_XXXXXX";
    std::string ports;
    tvmsim_Sim *sim = nullptr;
    plat_Port host = PLAT_INVALID_PORT;
};

TEST_F(PtyFixture, AnswersAtTheRightSpeedOnly) {
    host = plat_PortOpen(6, &kUail);
    ASSERT_NE(host, PLAT_INVALID_PORT);
    Run(1100);
    EXPECT_EQ(Read().rfind("!3;", 0), 0u);  // the CMU's own frames
    EXPECT_EQ(Exchange(Frame("1;8;1;")), "!1;$0;14401\r");
    EXPECT_EQ(Exchange(Frame("1;0;")), "!1;$0;84;2709\r");
    plat_Line fast{19200, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
    plat_PortSetLine(host, &fast);
    EXPECT_EQ(Exchange(Frame("1;0;")), "");
    // HART: the parity cannot be seen on a pseudo-terminal, the speed can.
    plat_PortSetLine(host, &kUail);
    EXPECT_EQ(Exchange(Frame("3;5;0;")), "!3;$0;63544\r");
    plat_PortSetLine(host, &kHart);
    // Five preamble bytes, then a short HART frame whose last byte is the XOR of the others: 02 ^
    // 80 ^ 00 ^ 00 = 82. The explicit length 5 is needed because the frame contains zero bytes.
    std::string r = Exchange(std::string(5, '\xFF') + std::string("\x02\x80\x00\x00\x82", 5), 600);
    ASSERT_GT(r.size(), 10u);
    // Skips however many preamble bytes the reply has; 06 marks a reply where the request had 02.
    EXPECT_EQ(r.substr(r.find_first_not_of('\xFF'), 3), std::string("\x06\x80\x00", 3));
}

TEST_F(PtyFixture, UnplugRemovesThePortForAWhile) {
    host = plat_PortOpen(6, &kUail);
    ASSERT_NE(host, PLAT_INVALID_PORT);
    tvmsim_Unplug(sim, 300);
    EXPECT_FALSE(Exists(ports + "/COM6"));
    EXPECT_EQ(tvmsim_PtyFd(sim), -1);
    EXPECT_EQ(plat_PortBytesWaiting(host), -1);  // the host's handle is dead
    plat_PortClose(host);
    host = plat_PortOpen(6, &kUail);
    EXPECT_EQ(host, PLAT_INVALID_PORT);
    // The port returns only while events are dispatched, so the 300 ms must pass inside Run; 400
    // leaves a margin.
    Run(400);
    ASSERT_TRUE(Exists(ports + "/COM6"));
    host = plat_PortOpen(6, &kUail);
    ASSERT_NE(host, PLAT_INVALID_PORT);
    EXPECT_EQ(Exchange(Frame("1;8;1;")), "!1;$0;14401\r");
}

TEST_F(PtyFixture, ALiveLinkIsNotTakenOverAStaleOneIs) {
    tvmsim_Sim *other = tvmsim_Create(nullptr, nullptr, 0);
    char err[256] = "";
    EXPECT_EQ(tvmsim_AttachPty(other, 6, nullptr, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("COM6 is in use"), std::string::npos) << err;
    std::string stale = ports + "/COM8";
    // A link to a terminal that does not exist, as a simulator that ended without tidying up would
    // leave.
    ASSERT_EQ(symlink("/dev/pts/no-such-terminal", stale.c_str()), 0);
    EXPECT_EQ(tvmsim_AttachPty(other, 8, nullptr, err, sizeof err), 0) << err;
    tvmsim_Destroy(other);
    // The taken-over link now belongs to the second simulator and goes with it, which also leaves
    // the directory empty for TearDown.
    EXPECT_FALSE(Exists(stale));
}

}  // namespace
