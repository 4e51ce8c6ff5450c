// SPDX-License-Identifier: GPL-3.0-or-later
// Real serial ports on a pseudo-terminal pair: the slave is attached as COM7
// in a temporary port directory, the test plays the device on the master.
#include <gtest/gtest.h>
#include <tvmplat/platform.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A setting the port layer accepts, used for opening wherever the line itself is not under test.
// LineSettingsReachTheDevice moves from its 9600 baud to 1200 so that a change shows.
const plat_Line k9600{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};

// Each test gets its own directory and terminal pair, so no port or unread byte carries over to
// the next. The master serves twice: as the device that exchanges bytes, and as a window on the
// terminal settings the port layer applied. A master of -1 means there is nothing to close.
struct PtyPort : ::testing::Test {
    std::string dir;
    int master = -1;
    std::string slave;

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and is copied to dir only afterwards.
        char tmpl[] = "/tmp/tvm-ports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TVM_PORTS", dir.c_str(), 1);
        // O_NOCTTY keeps the pair from becoming the test's controlling terminal; O_NONBLOCK keeps
        // a read on the master from hanging when no data is there.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        // Both calls must succeed before the slave is opened, since a locked slave cannot be
        // opened.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        // The master side stays raw too, so bytes pass unchanged both ways.
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        ASSERT_EQ(symlink(slave.c_str(), (dir + "/COM7").c_str()), 0);
    }
    // Also runs when an assertion in SetUp failed, hence the check on master. The variable belongs
    // to the whole process and would otherwise point later tests at a deleted directory.
    void TearDown() override {
        if (master >= 0) close(master);
        std::filesystem::remove_all(dir);
        unsetenv("TVM_PORTS");
    }

    // What the device side receives within the time (until n bytes).
    std::string master_read(size_t n, int ms = 1000) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            // Waiting in slices of 20 ms lets the loop check its deadline. On timeout the caller
            // gets what has come so far, and since one read takes up to 4096 bytes the result can
            // also be longer than n.
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) got.append(buf, size_t(r));
        }
        return got;
    }
    void master_write(const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
};

// Bytes written on the master reach the slave's input queue a little later.
int wait_waiting(plat_Port h, int n) {
    // Polls up to 100 times, 10 ms apart, so for about a second. A negative count ends the wait at
    // once, and the last count is returned even if it is below or above n, so callers compare it
    // exactly.
    int w = 0;
    for (int i = 0; i < 100 && (w = plat_PortBytesWaiting(h)) >= 0 && w < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return w;
}

TEST_F(PtyPort, ResolvesEntriesOfThePortDirectoryOnly) {
    char path[256];
    ASSERT_EQ(plat_PortPath(7, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/COM7");
    EXPECT_EQ(plat_PortPath(7, path, 4), -1);  // does not fit
    EXPECT_EQ(plat_PortPath(8, path, sizeof path), -1);
    // a regular file is not a device
    close(open((dir + "/COM9").c_str(), O_CREAT | O_WRONLY, 0600));
    // COM9 exists, so here the refusal comes from the kind of file, while COM8 above fails because
    // there is no entry.
    EXPECT_EQ(plat_PortPath(9, path, sizeof path), -1);
    EXPECT_EQ(plat_PortOpen(9, &k9600), PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortOpen(8, &k9600), PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortPath(0, path, sizeof path), -1);
    EXPECT_EQ(plat_PortPath(254, path, sizeof path), -1);
}

TEST_F(PtyPort, ExchangesBytesRawAndReadsOnlyWhatWaits) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    ASSERT_NE(h, 0);
    // The length is given because the string holds a zero byte. Output translation would alter the
    // line end, and software flow control would take 0x11 and 0x13 (XON and XOFF) for itself.
    const std::string out("#01\r\n\0\x11\x13\xff", 9);  // no translation, no flow control
    EXPECT_EQ(plat_PortWrite(h, out.data(), uint32_t(out.size())), int(out.size()));
    EXPECT_EQ(master_read(out.size()), out);

    char buf[16] = {};
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 0);  // nothing waits: no block
    // On a cooked terminal the carriage return would become a newline and 0x03 would raise an
    // interrupt, so both arriving intact shows raw input.
    master_write(std::string("!\r\x03z", 4));
    EXPECT_EQ(wait_waiting(h, 4), 4);
    EXPECT_EQ(plat_PortRead(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("!\r\x03", 3));
    EXPECT_EQ(plat_PortBytesWaiting(h), 1);
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(plat_PortClose(h), 0);
    EXPECT_EQ(plat_PortRead(h, buf, 1), -1);  // a closed handle stays invalid
}

TEST_F(PtyPort, LineSettingsReachTheDevice) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    termios t;
    // Asking the master shows what the terminal really has, not what the port layer remembers.
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    const plat_Line hart{1200, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0};
    ASSERT_EQ(plat_PortSetLine(h, &hart), 0);
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
    plat_Line got{};
    ASSERT_EQ(plat_PortGetLine(h, &got), 0);
    EXPECT_EQ(got.baud, 1200u);
    EXPECT_EQ(got.parity, PLAT_ODDPARITY);
    // Refused settings leave the port as it was.
    for (plat_Line bad : {plat_Line{12345, 8, 0, 0, 0}, plat_Line{9600, 9, 0, 0, 0}, plat_Line{9600, 8, 3, 0, 0},
                          plat_Line{9600, 8, 0, 1, 0}, plat_Line{0, 8, 0, 0, 0}}) {
        EXPECT_EQ(plat_PortSetLine(h, &bad), -1);
        EXPECT_EQ(plat_PortOpen(7, &bad), PLAT_INVALID_PORT);
    }
    // The rate is still 1200, the last one accepted, not the 9600 the port was opened with.
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
    plat_PortClose(h);
}

TEST_F(PtyPort, PurgeDiscardsUnreadInput) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    master_write("stale");
    // The bytes must be in the queue before the purge; any that arrived after it would survive and
    // mix with the new input.
    EXPECT_EQ(wait_waiting(h, 5), 5);
    EXPECT_EQ(plat_PortPurge(h), 0);
    EXPECT_EQ(plat_PortBytesWaiting(h), 0);
    master_write("new");
    EXPECT_EQ(wait_waiting(h, 3), 3);
    char buf[8] = {};
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "new");
    plat_PortClose(h);
}

// More than the driver takes at once is held back and handed on later:
// nothing blocks, nothing is lost or doubled; beyond the holding buffer a
// write queues only part and says how much.
TEST_F(PtyPort, LargeWritesDoNotBlockAndArriveWhole) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    std::vector<uint8_t> data(100000);
    // The i / 251 term breaks the 256-byte period of i * 7: index 0 gives 0, index 256 gives 1792
    // + 1, which is 1 as a byte. A lost or repeated block of 256 therefore shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    // Nobody reads the master yet, so all 20000 bytes must be accepted without the device taking
    // any.
    ASSERT_EQ(plat_PortWrite(h, data.data(), 20000), 20000);
    int more = plat_PortWrite(h, data.data() + 20000, 80000);
    ASSERT_GT(more, 0);
    ASSERT_LT(more, 80000);
    size_t total = 20000 + size_t(more);
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < total && std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(plat_PortClearErrors(h), 0);  // moves held-back output on
        got += master_read(1);
    }
    // Asks for more than can rightly come, so it waits out the full 50 ms; a doubled byte would
    // make got longer than total.
    got += master_read(total + 1, 50);  // and nothing more comes
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(0, memcmp(got.data(), data.data(), total));
    plat_PortClose(h);
}

TEST_F(PtyPort, APortOpenElsewhereIsBusy) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortOpen(7, &k9600), PLAT_INVALID_PORT);  // same process
    plat_PortClose(h);

    int ready[2];
    // The child writes to the pipe only after its open attempt, so the parent's own attempt is
    // sure to fall while the child holds the port.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat_Port c = plat_PortOpen(7, &k9600);
        char ok = c != PLAT_INVALID_PORT ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();  // holds the port until killed
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(plat_PortOpen(7, &k9600), PLAT_INVALID_PORT);
    kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended, and its descriptors are closed, before the
    // port is tried again.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    h = plat_PortOpen(7, &k9600);  // free again once the holder is gone
    EXPECT_NE(h, PLAT_INVALID_PORT);
    plat_PortClose(h);
}

TEST_F(PtyPort, AVanishedPortFailsEveryCallWithoutHanging) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    master_write("xy");
    EXPECT_EQ(wait_waiting(h, 2), 2);
    close(master);
    // Keeps TearDown from closing the same descriptor number a second time.
    master = -1;
    char buf[4];
    // Two bytes were waiting when the master closed, yet the read reports failure instead of
    // handing them over.
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), -1);
    EXPECT_EQ(plat_PortWrite(h, "a", 1), -1);
    EXPECT_EQ(plat_PortBytesWaiting(h), -1);
    EXPECT_EQ(plat_PortPurge(h), -1);
    EXPECT_EQ(plat_PortClearErrors(h), -1);
    EXPECT_EQ(plat_PortSetLine(h, &k9600), -1);
    // The handle stays known after the device is gone, so closing it succeeds, unlike the unknown
    // handles below.
    EXPECT_EQ(plat_PortClose(h), 0);
}

TEST(PortHandles, UnknownHandlesAreRefused) {
    char b;
    for (plat_Port h : {plat_Port(0), PLAT_INVALID_PORT, plat_Port(12345), plat_Port(-77)}) {
        EXPECT_EQ(plat_PortRead(h, &b, 1), -1);
        EXPECT_EQ(plat_PortWrite(h, &b, 1), -1);
        EXPECT_EQ(plat_PortBytesWaiting(h), -1);
        EXPECT_EQ(plat_PortPurge(h), -1);
        EXPECT_EQ(plat_PortClose(h), -1);
    }
    EXPECT_EQ(plat_PortOpen(0, &k9600), PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortOpen(254, &k9600), PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortOpen(1, nullptr), PLAT_INVALID_PORT);
}

TEST(LineCharBits, CountsStartDataParityAndStopBits) {
    // A character takes one start bit, the data bits, one parity bit if parity is on, and the stop
    // bits: 7 data bits with even parity and two stop bits make 1 + 7 + 1 + 2 = 11.
    struct Case {
        plat_Line line;
        uint32_t bits;
    } cases[] = {
        {{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0}, 10},
        {{1200, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0}, 11},
        {{1200, 7, PLAT_EVENPARITY, PLAT_TWOSTOPBITS, 0}, 11},
        {{300, 5, PLAT_NOPARITY, PLAT_TWOSTOPBITS, 0}, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(plat_LineCharBits(&c.line), c.bits);
    EXPECT_EQ(plat_LineCharBits(nullptr), 0u);
}

}  // namespace
