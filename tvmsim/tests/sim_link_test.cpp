// SPDX-License-Identifier: GPL-3.0-or-later
// The link library's port scan, identity probe and measurement request
// against the simulator: in-process on a virtual port in virtual time, and
// against the tvmsim program on a pseudo-terminal in real time.
#include <gtest/gtest.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// An empty port directory of our own, so that no device of the machine
// (or a simulator someone else runs) takes part.
struct LinkFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_PORTS", dir, 1);
        Serial_Reset();
        UAIL_Init(&Uail);
    }
    void TearDown() override {
        ClosePorts(-1, PortTable);
        Serial_Reset();
        unsetenv("TVM_PORTS");
        rmdir(dir);
    }
    void Wait(uint32_t ms) {
        if (plat_IsVirtualTime()) plat_Advance(ms);
        else plat_Sleep(ms);
    }
    // The library's way in: listen for the CMU, take that port into PC mode,
    // probe the identity, read a measurement.
    void ScanProbeMeasure(int com) {
        ASSERT_EQ(ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT), 1);
        Wait(1200);
        ASSERT_EQ(ScanRxPorts(PortTable, "!3;"), com);
        ClosePorts(com, PortTable);
        ASSERT_TRUE(Uail_Tx(hCalibratorPort, 1, 8, "1"));
        Wait(100);
        ASSERT_TRUE(IsRxUailOk());

        ASSERT_EQ(ScanTxPorts(Uail_make_RAW("1;0;"), PortTable), 1);
        Wait(110);
        int got = ReadPortAsync(PortTable[com], RxBuffer, SERIAL_RXBUF_SIZE);
        ASSERT_EQ(RxUail(RxBuffer, got, &Uail), 1);
        int32_t id = 0;
        EXPECT_EQ(UAIL_getAsInt(0, &id, UailResult), 0);
        EXPECT_EQ(id, 84);
        EXPECT_EQ(Uail.adr, 1);

        ASSERT_TRUE(Uail_Tx(hCalibratorPort, 1, 1, nullptr));
        Wait(110);
        ASSERT_TRUE(IsRxUailOk());
        float p = -1, atm = -1;
        EXPECT_EQ(UAIL_getAsFloatHex(0, &p, UailResult), 0);
        EXPECT_EQ(UAIL_getAsFloatHex(1, &atm, UailResult), 0);
        EXPECT_NEAR(p, 0.0, 0.1);
        EXPECT_NEAR(atm, 101.3, 0.5);
    }
    char dir[40] = "/tmp/tvmsim_link_XXXXXX";
};

TEST_F(LinkFixture, InProcessInVirtualTime) {
    plat_UseVirtualTime(1, 100000);
    tvmsim_Sim *sim = tvmsim_Create(nullptr, nullptr, 0);
    ASSERT_EQ(tvmsim_AttachVirtual(sim, 7), 0);
    ScanProbeMeasure(7);
    // A dropped reply is a missing reply for the library.
    tvmsim_DropReplies(sim, 1, 1, 1);
    ASSERT_TRUE(Uail_Tx(hCalibratorPort, 1, 1, nullptr));
    plat_Advance(200);
    EXPECT_FALSE(IsRxUailOk());
    ClosePorts(-1, PortTable);
    Serial_Reset();
    tvmsim_Destroy(sim);
    plat_UseVirtualTime(0, 0);
}

std::string ProgramPath() {
    const char *bin = std::getenv("TVM_TEST_BIN");
    if (bin && *bin) return std::string(bin) + "/tvmsim";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, size_t(n > 0 ? n : 0));
    return p.substr(0, p.rfind('/')) + "/../bin/tvmsim";  // <build>/tests -> <build>/bin
}

TEST_F(LinkFixture, AgainstTheProgramOnAPseudoTerminal) {
    std::string link = std::string(dir) + "/COM5";
    std::string program = ProgramPath();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(program.c_str(), "tvmsim", "--com", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && lstat(link.c_str(), &st) != 0; ++i) usleep(10000);
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << program << " made no link";
    ScanProbeMeasure(5);
    ClosePorts(-1, PortTable);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the program removed its link
}

}  // namespace
