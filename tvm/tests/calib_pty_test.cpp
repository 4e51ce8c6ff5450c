// The real serial path, on the real clock: the tvmsim program on a
// pseudo-terminal linked as COM7, and the link library finding it,
// reading its settings and running a few measurement passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The build's bin folder: $TVM_TEST_BIN, else beside this program's folder.
std::string bin_dir() {
    if (const char *b = getenv("TVM_TEST_BIN"); b && *b) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/')) + "/../bin";
}

struct PtyLink : ::testing::Test {
    char ports[64] = "/tmp/tvm-pty-XXXXXX";
    pid_t sim = -1;

    void SetUp() override {
        ASSERT_NE(mkdtemp(ports), nullptr);
        setenv("TVM_PORTS", ports, 1);
        std::string program = bin_dir() + "/tvmsim";
        sim = fork();
        ASSERT_GE(sim, 0);
        if (sim == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "r", stdin);
            execl(program.c_str(), "tvmsim", "--com", "7", "--ports", ports, (char *)nullptr);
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
    }
};

int passes = 0;
float last_p = 0;
void count_passes() {
    if (Dev.IsMeasValid && Dev.P_etl != last_p) {
        last_p = Dev.P_etl;
        ++passes;
    }
}

TEST_F(PtyLink, ConnectsAndMeasuresInRealTime) {
    ASSERT_FALSE(plat_IsVirtualTime());
    passes = 0;
    Dev.OnChange = count_passes;
    SetTask(TASK_CONNECT, nullptr);
    plat_RunLoop(15000, [](void *) { return Dev.LinkState == LINK_FOUND ? 1 : 0; }, nullptr);
    ASSERT_EQ(Dev.LinkState, LINK_FOUND);
    EXPECT_EQ(Dev.Port, 7);
    EXPECT_STREQ(Dev.ModelName, "TVM-12KM");

    plat_RunLoop(15000, [](void *) { return passes >= 3 && Dev.Cmu_IsValid ? 1 : 0; }, nullptr);
    EXPECT_GE(passes, 3) << "measurement passes arrive about every 1.6 s";
    EXPECT_EQ(Dev.Cmu_IsValid, 1);
    EXPECT_EQ(Dev.I_version, 205);
    EXPECT_NEAR(Dev.P_atm, 101.3, 2.0);
    EXPECT_GT(Dev.Cmu_nActive, 0);
    Dev.OnChange = nullptr;
}

}  // namespace
