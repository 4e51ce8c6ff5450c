// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator among other users and other simulators: exclusive use given
// back when a client dies, stale links replaced, hostile folders and odd
// scenario paths refused, floods bounded, a lost port reported, console
// replies flushed into a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../platform/tests/support/as_user.h"
#include "../../platform/tests/support/program.h"
#include "sim_harness.h"

using namespace simtest;
using astest::AsUser;
using astest::Program;

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// A port directory an ordinary user can reach (root's, mode 0755).
struct Ports : ::testing::Test {
    std::string base, ports;
    std::vector<tvmsim_Sim *> sims;

    void SetUp() override {
        char tmpl[] = "/tmp/tvmsim-harden-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        ports = base + "/ports";
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(ports.c_str(), 0755), 0);
        setenv("TVM_PORTS", ports.c_str(), 1);
    }
    void TearDown() override {
        for (tvmsim_Sim *s : sims) tvmsim_Destroy(s);
        std::filesystem::remove_all(base);
        unsetenv("TVM_PORTS");
    }
    tvmsim_Sim *Sim(int com, std::string *err_out = nullptr) {
        tvmsim_Sim *s = tvmsim_Create(nullptr, nullptr, 0);
        sims.push_back(s);
        char err[512] = "";
        int r = tvmsim_AttachPty(s, com, nullptr, err, sizeof err);
        if (err_out) *err_out = err;
        return r == 0 ? s : nullptr;
    }
    // Runs the simulators (pseudo-terminal input, platform events) for ms.
    void Run(int ms) {
        uint64_t end = plat_NowUs() + uint64_t(ms) * 1000;
        while (plat_NowUs() < end) {
            poll(nullptr, 0, 5);
            for (tvmsim_Sim *s : sims) tvmsim_PtyService(s);
            plat_Dispatch();
        }
    }
    static tvmsim_Status Status(tvmsim_Sim *s) {
        tvmsim_Status st{};
        tvmsim_GetStatus(s, &st);
        return st;
    }
};

std::string OpenAs(int com) {
    plat_Port h = plat_PortOpen(com, &kUail);
    return h == PLAT_INVALID_PORT ? "busy" : "opened";
}

// An operator's workstation killed with SIGKILL leaves the pseudo-terminal
// marked for exclusive use; a serial port would forget that at its last
// close, and the simulator must do the same once nobody holds the port.
TEST_F(Ports, ExclusiveUseIsGivenBackWhenTheClientIsKilled) {
    tvmsim_Sim *sim = Sim(6);
    ASSERT_NE(sim, nullptr);
    uid_t uid = astest::TestUid();
    char slave[256] = {};
    ASSERT_GT(readlink((ports + "/COM6").c_str(), slave, sizeof slave - 1), 0);
    ASSERT_EQ(chown(slave, uid, uid), 0);  // as if that user had started the simulator

    {
        AsUser holder(
            uid, [] { return OpenAs(6); }, AsUser::kHold);
        ASSERT_EQ(holder.Answer(), "opened");
        Run(100);
        AsUser second(uid, [] { return OpenAs(6); });
        EXPECT_EQ(second.Answer(), "busy") << "while a client holds the port it stays exclusive";
        holder.Kill();
    }
    Run(100);
    AsUser again(uid, [] { return OpenAs(6); });
    EXPECT_EQ(again.Answer(), "opened") << "the killed client's exclusive use is gone";
}

TEST_F(Ports, PidFileBesideTheLinkNamesTheSimulator) {
    tvmsim_Sim *sim = Sim(6);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(ReadFile(ports + "/COM6.pid"), std::to_string(getpid()) + "\n");
    tvmsim_Unplug(sim, 100);
    EXPECT_FALSE(Exists(ports + "/COM6.pid")) << "goes with the link";
    Run(200);
    EXPECT_TRUE(Exists(ports + "/COM6.pid"));
    tvmsim_Detach(sim);
    EXPECT_FALSE(Exists(ports + "/COM6"));
    EXPECT_FALSE(Exists(ports + "/COM6.pid"));
}

// A simulator killed with SIGKILL leaves COMn and COMn.pid; its
// pseudo-terminal number may since belong to somebody's login.  What
// counts is whether the simulator that made the link still runs.
TEST_F(Ports, ALinkWhoseSimulatorIsGoneIsReplacedEvenIfItsTerminalLives) {
    int other = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    std::string someones_terminal = ptsname(other);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);

    struct Case {
        const char *name;
        pid_t owner;  // in the pid file; 0: no pid file
        bool replaced;
    } cases[] = {
        {"owner gone", gone, true},
        {"owner runs", getpid(), false},
        {"no pid file, terminal lives", 0, false},
    };
    for (const Case &c : cases) {
        std::string link = ports + "/COM8";
        unlink(link.c_str());
        unlink((link + ".pid").c_str());
        ASSERT_EQ(symlink(someones_terminal.c_str(), link.c_str()), 0);
        if (c.owner) std::ofstream(link + ".pid") << c.owner << "\n";
        std::string err;
        tvmsim_Sim *sim = Sim(8, &err);
        EXPECT_EQ(sim != nullptr, c.replaced) << c.name << ": " << err;
        char target[256] = {};
        readlink(link.c_str(), target, sizeof target - 1);
        if (c.replaced) {
            EXPECT_NE(someones_terminal, target) << c.name;
            EXPECT_EQ(ReadFile(link + ".pid"), std::to_string(getpid()) + "\n") << c.name;
            tvmsim_Detach(sim);
        } else {
            EXPECT_NE(err.find("COM8 is in use"), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(someones_terminal, target) << c.name << ": left alone";
        }
    }
    close(other);
}

TEST_F(Ports, APortDirectoryOthersCanWriteIsRefused) {
    for (mode_t mode : {0777, 0770, 01777}) {
        ASSERT_EQ(chmod(ports.c_str(), mode), 0);
        std::string err;
        EXPECT_EQ(Sim(6, &err), nullptr) << std::oct << mode;
        EXPECT_NE(err.find("port directory refused: " + ports + " is writable by group or others"), std::string::npos)
            << err;
        EXPECT_FALSE(Exists(ports + "/COM6"));
    }
    ASSERT_EQ(chown(ports.c_str(), astest::TestUid(), 0), 0);
    ASSERT_EQ(chmod(ports.c_str(), 0700), 0);
    std::string err;
    EXPECT_EQ(Sim(6, &err), nullptr);
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
}

// The port folder is checked before anything is made: a link planted as
// the per-user runtime folder, a folder of another user or one others may
// write (not sticky) gets no folder made through or in it; a sticky folder
// such as /tmp does.
TEST_F(Ports, NoPortFolderIsMadeThroughALinkOrInAFolderOthersWrite) {
    const std::string tmp = base + "/tmp", victim = base + "/victim", open = base + "/open";
    for (const std::string &d : {tmp, victim, open}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    const std::string runtime = tmp + "/tvm-" + std::to_string(geteuid());
    ASSERT_EQ(symlink(victim.c_str(), runtime.c_str()), 0);
    unsetenv("TVM_PORTS");
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    const std::string keepXdg = xdg ? xdg : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string err;
    EXPECT_EQ(Sim(6, &err), nullptr);
    EXPECT_NE(err.find("port directory refused: " + runtime + " is not a folder"), std::string::npos) << err;
    EXPECT_FALSE(Exists(victim + "/tvm")) << "made through the planted link";
    unsetenv("TMPDIR");
    if (!keepXdg.empty()) setenv("XDG_RUNTIME_DIR", keepXdg.c_str(), 1);

    struct Case {
        mode_t mode;
        bool othersOwn;
        const char *says;  // null: fit
    } cases[] = {
        {0777, false, "is writable by group or others (mode 0777); no port folder is made in it"},
        {0775, false, "is writable by group or others (mode 0775); no port folder is made in it"},
        {0755, true, "belongs to another user"},
        {01777, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        std::filesystem::remove_all(open + "/ports");
        ASSERT_EQ(chown(open.c_str(), c.othersOwn ? astest::TestUid() : geteuid(), 0), 0);
        ASSERT_EQ(chmod(open.c_str(), c.mode), 0);
        setenv("TVM_PORTS", (open + "/ports/deep").c_str(), 1);
        err.clear();
        tvmsim_Sim *sim = Sim(6, &err);
        if (c.says) {
            EXPECT_EQ(sim, nullptr);
            EXPECT_NE(err.find("port directory refused: " + open + " " + c.says), std::string::npos) << err;
            EXPECT_FALSE(Exists(open + "/ports")) << "made before it was refused";
        } else {
            EXPECT_NE(sim, nullptr) << err;
            struct stat st {};
            ASSERT_EQ(lstat((open + "/ports/deep").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(Exists(open + "/ports/deep/COM6"));
        }
        for (tvmsim_Sim *s : sims) tvmsim_Destroy(s);
        sims.clear();
    }
    setenv("TVM_PORTS", ports.c_str(), 1);
}

// unplug, and meanwhile another simulator takes the number: the first one
// must not report itself plugged while it holds no port.
TEST_F(Ports, AFailedReplugIsReportedAndTheNextUnplugTriesAgain) {
    tvmsim_Sim *first = Sim(6);
    ASSERT_NE(first, nullptr);
    tvmsim_Unplug(first, 100);
    tvmsim_Sim *second = Sim(6);
    ASSERT_NE(second, nullptr);
    Run(200);
    tvmsim_Status st = Status(first);
    EXPECT_EQ(st.plugged, 0);
    EXPECT_EQ(st.port_lost, 1);
    EXPECT_NE(std::string(tvmsim_PortError(first)).find("COM6 is in use"), std::string::npos)
        << tvmsim_PortError(first);
    EXPECT_EQ(tvmsim_PtyFd(first), -1);

    tvmsim_Detach(second);
    tvmsim_Unplug(first, 0);
    Run(50);
    st = Status(first);
    EXPECT_EQ(st.plugged, 1);
    EXPECT_EQ(st.port_lost, 0);
    EXPECT_STREQ(tvmsim_PortError(first), "");
    EXPECT_TRUE(Exists(ports + "/COM6"));
}

// ---- floods ----------------------------------------------------------------

std::string replies;
void Collect(void *, const uint8_t *d, uint32_t n) { replies.append(reinterpret_cast<const char *>(d), n); }

// Megabytes written at once into the port: the device keeps a few KiB,
// counts the rest as overruns, and answers again within seconds.
TEST(Flood, TheReceiveBufferIsBoundedAndOverrunsAreCounted) {
    plat_UseVirtualTime(1, 0);
    tvmsim_Sim *sim = tvmsim_Create(nullptr, nullptr, 0);
    tvmsim_SetCmuFrames(sim, 0);
    replies.clear();
    ASSERT_EQ(tvmsim_AttachSink(sim, Collect, nullptr), 0);
    std::string flood(1 << 20, 'x');
    ASSERT_EQ(tvmsim_Feed(sim, flood.data(), uint32_t(flood.size()), &kUail), 0);
    tvmsim_Status st{};
    tvmsim_GetStatus(sim, &st);
    EXPECT_GT(st.overruns, flood.size() - 8192);
    EXPECT_LT(st.overruns, uint64_t(flood.size()));
    plat_Advance(6000);  // what the buffer held has passed the receiver
    std::string request = Frame("1;8;1;");
    tvmsim_Feed(sim, request.data(), uint32_t(request.size()), &kUail);
    plat_Advance(200);
    EXPECT_EQ(replies, "!1;$0;14401\r") << "the device hears again";
    tvmsim_Destroy(sim);
    plat_UseVirtualTime(0, 0);
}

// A quiet device understands what is on the wire as soon as it is written,
// but the bytes fill its buffer until they have arrived: a second write
// right behind a full buffer is lost whole, and a request is answered a
// turnaround after its last character, not when it was written.
TEST(Flood, BytesUnderstoodAheadStillFillTheBufferUntilTheyArrive) {
    plat_UseVirtualTime(1, 0);
    tvmsim_Sim *sim = tvmsim_Create(nullptr, nullptr, 0);
    replies.clear();
    ASSERT_EQ(tvmsim_AttachSink(sim, Collect, nullptr), 0);
    const std::string pc = Frame("1;8;1;");
    tvmsim_Feed(sim, pc.data(), uint32_t(pc.size()), &kUail);
    plat_Advance(200);
    ASSERT_EQ(replies, "!1;$0;14401\r");
    replies.clear();
    std::string noise(5000, 'x');
    tvmsim_Feed(sim, noise.data(), uint32_t(noise.size()), &kUail);
    tvmsim_Status st{};
    tvmsim_GetStatus(sim, &st);
    EXPECT_EQ(st.overruns, noise.size() - 4096);
    tvmsim_Feed(sim, noise.data(), 100, &kUail);
    tvmsim_GetStatus(sim, &st);
    EXPECT_EQ(st.overruns, noise.size() - 4096 + 100) << "the buffer is still full";
    plat_Advance(6000);
    const std::string request = Frame("1;8;1;");
    tvmsim_Feed(sim, request.data(), uint32_t(request.size()), &kUail);
    plat_Advance(1);
    EXPECT_EQ(replies, "") << "nothing before the request has arrived";
    plat_Advance(200);
    EXPECT_EQ(replies, "!1;$0;14401\r");
    tvmsim_Destroy(sim);
    plat_UseVirtualTime(0, 0);
}

// ---- scenario paths ----------------------------------------------------------

// Run in a child with a time and (without the address sanitizer, which
// reserves far more) a memory limit, so that reading a device or waiting on
// a FIFO ends in a failed case instead of a stuck machine.
std::string CreateInChild(const std::string &path) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        alarm(5);
#if !defined(__SANITIZE_ADDRESS__)
        rlimit mem{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &mem);
#endif
        char err[512] = "";
        std::string answer;
        try {
            answer = tvmsim_Create(path.c_str(), err, sizeof err) ? "created" : err;
        } catch (const std::exception &e) {
            answer = e.what();
        }
        (void)!write(out[1], answer.data(), answer.size());
        _exit(0);
    }
    close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? got : "died";
}

TEST(ScenarioPath, OnlySmallRegularFilesAreRead) {
    char tmpl[] = "/tmp/tvmsim-scenario-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string fifo = dir + "/fifo.ini", big = dir + "/big.ini", good = dir + "/good.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(big) << "; comment\n" << std::string(TVMSIM_SCENARIO_MAX, ' ') << "\n";
    std::ofstream(good) << "[simulator]\nseed = 3\n";
    struct Case {
        std::string path, answer;
    } cases[] = {
        {dir, dir + " is a folder, not a scenario file"},
        {"/dev/zero", "/dev/zero is not a regular file, not a scenario file"},
        {fifo, fifo + " is not a regular file, not a scenario file"},
        {big, big + " is larger than 1024 KiB; a scenario file is a short text"},
        {dir + "/missing.ini", dir + "/missing.ini: cannot open: No such file or directory"},
        {good, "created"},
    };
    for (const Case &c : cases) EXPECT_EQ(CreateInChild(c.path), c.answer) << c.path;
    std::filesystem::remove_all(dir);
}

// ---- the program's console -----------------------------------------------------

// Replies reach a pipe at once (status lines come only every few seconds
// there), and a port that cannot be had back is said on the console.
TEST_F(Ports, ConsoleRepliesAreFlushedAndALostPortIsSaid) {
    Program sim("tvmsim", {"--com", "6", "--ports", ports});
    ASSERT_TRUE(sim.Shows("tvmsim: COM6 at", 5000)) << sim.seen;
    sim.Type("status\n");
    EXPECT_TRUE(sim.Shows("PC off", 1000)) << "the status reply came at once";
    sim.Type("unplug 1\n");
    EXPECT_TRUE(sim.Shows("ok: unplug seconds=1\n", 1000)) << sim.seen;
    for (int i = 0; i < 100 && Exists(ports + "/COM6"); ++i) usleep(10000);
    tvmsim_Sim *other = Sim(6);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(sim.Shows("port COM6 not back after unplug: " + ports + "/COM6 is in use", 3000)) << sim.seen;
    sim.Type("status\n");
    EXPECT_TRUE(sim.Shows("PORT LOST", 1000)) << sim.seen;
    sim.Type("quit\n");
    EXPECT_EQ(sim.Ended(3000), 0);
}

TEST(Program, RefusesAScenarioThatIsNoFile) {
    Program sim("tvmsim", {"/tmp"});
    EXPECT_EQ(sim.Ended(3000), 2);
    EXPECT_EQ(sim.Stderr(), "tvmsim: scenario refused: /tmp is a folder, not a scenario file\n");
}

}  // namespace
