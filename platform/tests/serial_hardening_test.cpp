// SPDX-License-Identifier: GPL-3.0-or-later
// What the serial layer refuses and leaves as it found it: terminals of a
// session, port directories that others can write, and the settings of a
// terminal it has used.  The ordinary user's view runs in a child process
// that has dropped root (support/as_user.h).
#include <gtest/gtest.h>
#include <tvmplat/platform.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/as_user.h"

using astest::AsUser;

namespace {

const plat_Line k9600{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};

std::vector<std::string> trace;
void capture(const char *line, void *) { trace.emplace_back(line); }
size_t traced(const std::string &what) {
    size_t n = 0;
    for (const std::string &l : trace) n += l.find(what) != std::string::npos;
    return n;
}

// A pseudo-terminal as a login would have it (cooked, echo, 38400 baud),
// its slave linked as COM7 in a fresh port directory.
struct Terminal : ::testing::Test {
    std::string base, dir;
    int master = -1;
    std::string slave;

    void SetUp() override {
        char tmpl[] = "/tmp/tvm-harden-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        chmod(base.c_str(), 0755);  // the ordinary user must reach the folders inside
        dir = base + "/ports";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        setenv("TVM_PORTS", dir.c_str(), 1);
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        link_com(7, slave);
        trace.clear();
        plat_SetDebugSink(capture, nullptr);
    }
    void TearDown() override {
        plat_SetDebugSink(nullptr, nullptr);
        if (master >= 0) close(master);
        std::filesystem::remove_all(base);
        unsetenv("TVM_PORTS");
    }
    void link_com(int com, const std::string &target, const std::string &in = "") {
        std::string link = (in.empty() ? dir : in) + "/COM" + std::to_string(com);
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    termios settings() const {
        termios t{};
        tcgetattr(master, &t);  // the master reads the slave's settings
        return t;
    }
    static bool open_and_close(int com) {
        plat_Port h = plat_PortOpen(com, &k9600);
        if (h == PLAT_INVALID_PORT) return false;
        plat_PortClose(h);
        return true;
    }
};

TEST_F(Terminal, SettingsFoundAtOpenAreBackAfterClose) {
    termios before = settings();
    ASSERT_TRUE(before.c_lflag & ECHO);
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    termios during = settings();
    EXPECT_FALSE(during.c_lflag & ECHO) << "raw while in use";
    EXPECT_EQ(cfgetospeed(&during), speed_t(B9600));
    plat_PortClose(h);
    termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// A child makes the slave its controlling terminal, as a login shell's
// terminal is; the port layer must leave it alone, and take it once the
// session is gone.
TEST_F(Terminal, AControllingTerminalOfAnotherProcessIsNotDriven) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        char ok = fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 'y');
    termios before = settings();

    EXPECT_FALSE(open_and_close(7));
    EXPECT_FALSE(open_and_close(7));
    EXPECT_EQ(traced("COM7: " + dir + "/COM7 is the controlling terminal of process " + std::to_string(session)), 1u)
        << "one line on the trace, not one per probe";
    termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "nothing was changed on the terminal";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    char buf[64];
    EXPECT_LE(read(master, buf, sizeof buf), 0) << "nothing was written into the session";

    kill(session, SIGKILL);
    waitpid(session, nullptr, 0);
    EXPECT_TRUE(open_and_close(7)) << "free again once the session is gone";
}

// Terminals known by their device numbers are refused without being opened.
// Run in a child without a controlling terminal, so that /dev/tty cannot
// reach the terminal this test was started from.
TEST_F(Terminal, SessionDevicesAreRefusedByDeviceNumber) {
    struct Case {
        int com;
        const char *device, *reason;
    } cases[] = {
        {1, "/dev/tty", "the controlling terminal (/dev/tty)"},
        {2, "/dev/console", "the system console"},
        {3, "/dev/tty1", "a virtual console"},
        {4, "/dev/ptmx", "the pseudo-terminal multiplexer"},
    };
    for (const Case &c : cases) {
        if (access(c.device, F_OK) != 0) continue;
        link_com(c.com, c.device);
        trace.clear();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setsid();
            bool refused = !open_and_close(c.com);
            std::string want = "COM" + std::to_string(c.com) + ": " + dir + "/COM" + std::to_string(c.com) + " is " +
                               c.reason + "; not used";
            _exit(refused && traced(want) == 1 ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.device;
    }
}

// The ordinary user's view of port directories: only a folder of the user
// (or root) that nobody else can write is used; the refusal is said once on
// standard error (and the trace) however often the ports are probed.
TEST_F(Terminal, PortDirectoriesOthersCanWriteAreRefused) {
    uid_t uid = astest::TestUid();
    ASSERT_EQ(chown(slave.c_str(), uid, uid), 0);
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        bool usable;
    } cases[] = {
        {"own", uid, 0700, true},
        {"root", 0, 0755, true},
        {"group-writable", uid, 0770, false},
        {"world-writable", uid, 0777, false},
        {"sticky-world", 0, 01777, false},
        {"foreign", uid + 1, 0755, false},
    };
    for (const Case &c : cases) {
        std::string d = base + "/" + c.name;
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        link_com(7, slave, d);
        ASSERT_EQ(chown(d.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(d.c_str(), c.mode), 0);
        AsUser child(uid, [&] {
            setenv("TVM_PORTS", d.c_str(), 1);
            std::string r = open_and_close(7) ? "opened" : "refused";
            r += open_and_close(7) ? " opened" : " refused";
            char path[512];
            return r + (plat_PortPath(7, path, sizeof path) == 0 ? " path" : " no-path");
        });
        std::string answer = child.Answer();
        std::string err = child.Stderr();
        if (c.usable) {
            EXPECT_EQ(answer, "opened opened path") << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(answer, "refused refused no-path") << c.name;
            EXPECT_EQ(err.find("tvm: port directory " + d), 0u) << c.name << ": " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": said once";
        }
    }
}

// A session without XDG_RUNTIME_DIR (after su, over ssh) finds the ports in
// ${TMPDIR:-/tmp}/tvm-<uid>/tvm/ports, where scripts/run-station starts the
// simulator, while that folder is the user's own and nobody else can write it.
TEST_F(Terminal, WithoutRuntimeDirThePerUserFolderHoldsThePorts) {
    uid_t uid = astest::TestUid();
    ASSERT_EQ(chown(slave.c_str(), uid, uid), 0);
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        bool usable;
    } cases[] = {
        {"own", uid, 0700, true}, {"own-readable", uid, 0755, true},    {"foreign", uid + 1, 0700, false},
        {"root", 0, 0755, false}, {"group-writable", uid, 0770, false},
    };
    for (const Case &c : cases) {
        const std::string tmp = base + "/" + c.name, runtime = tmp + "/tvm-" + std::to_string(uid);
        const std::string ports = runtime + "/tvm/ports";
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        std::filesystem::create_directories(ports);
        link_com(7, slave, ports);
        for (const std::string &d : {runtime + "/tvm", ports}) ASSERT_EQ(chown(d.c_str(), uid, uid), 0);
        ASSERT_EQ(chown(runtime.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(runtime.c_str(), c.mode), 0);
        AsUser child(uid, [&] {
            unsetenv("TVM_PORTS");
            unsetenv("XDG_RUNTIME_DIR");
            setenv("TMPDIR", tmp.c_str(), 1);
            char path[512];
            std::string r = plat_PortPath(7, path, sizeof path) == 0 ? path : "no-path";
            return r + (open_and_close(7) ? " opened" : " refused");
        });
        const std::string answer = child.Answer(), err = child.Stderr();
        if (c.usable) {
            EXPECT_EQ(answer, ports + "/COM7 opened") << c.name;
        } else {
            EXPECT_EQ(answer, "no-path refused") << c.name;
            EXPECT_EQ(err.find("tvm: port directory " + runtime + " "), 0u) << c.name << ": " << err;
        }
    }
    // With XDG_RUNTIME_DIR set, the per-user folder is not looked at.
    AsUser child(uid, [&] {
        unsetenv("TVM_PORTS");
        setenv("XDG_RUNTIME_DIR", (base + "/none").c_str(), 1);
        setenv("TMPDIR", (base + "/own").c_str(), 1);
        char path[512];
        const int rc = plat_PortPath(7, path, sizeof path);
        return rc == 0 && std::string(path).find(base) == 0 ? std::string("per-user") : std::string("elsewhere");
    });
    EXPECT_EQ(child.Answer(), "elsewhere");
}

// A port the user may not open is reported with its owner, group and mode
// and the cause that holds for this user, not a guess about 'dialout'.
TEST_F(Terminal, PermissionDeniedNamesOwnerGroupAndMode) {
    uid_t uid = astest::TestUid();
    const std::string own = std::to_string(uid), other = std::to_string(uid + 1);
    struct Case {
        const char *name;
        gid_t group;
        mode_t mode;
        std::string says;
    } cases[] = {
        // the user is in the device's group, but only root may open it
        {"root's 0600", gid_t(uid), 0600,
         "(owner root, group " + own + ", mode 0600): only its owner root may open it"},
        // the group may, and the user is not in it
        {"other group 0660", gid_t(uid + 1), 0660,
         "(owner root, group " + other + ", mode 0660): it opens only for members of the group '" + other +
             "' (sudo usermod -aG " + other + " $USER"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(chown(slave.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(slave.c_str(), c.mode), 0);
        AsUser child(uid, [&] { return std::string(open_and_close(7) ? "opened" : "refused"); });
        EXPECT_EQ(child.Answer(), "refused") << c.name;
        const std::string err = child.Stderr();
        EXPECT_EQ(err.find("tvm: " + slave + ": permission denied " + c.says), 0u) << c.name << ": " << err;
        if (c.group == gid_t(uid)) {
            EXPECT_EQ(err.find("usermod"), std::string::npos) << err;
        }
    }
}

TEST(PortDirCheck, SaysWhyAFolderIsRefused) {
    char why[256];
    EXPECT_EQ(plat_PortDirCheck("/tmp", why, sizeof why), -1);
    EXPECT_STREQ(why, "/tmp is writable by group or others (mode 1777)");
    EXPECT_EQ(plat_PortDirCheck("/etc/hostname", why, sizeof why), -1);
    EXPECT_STREQ(why, "/etc/hostname is not a folder");
    EXPECT_EQ(plat_PortDirCheck("/no/such/folder", why, sizeof why), -1);
    EXPECT_EQ(plat_PortDirCheck(nullptr, nullptr, 0), -1);
    EXPECT_EQ(plat_PortDirCheck("/", why, sizeof why), 0);
    EXPECT_STREQ(why, "");
}

}  // namespace
