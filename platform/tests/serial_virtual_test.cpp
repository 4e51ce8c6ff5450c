// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual serial ports on the virtual clock: character timing in both
// directions, line settings seen by the device, purge, unplugging.
#include <gtest/gtest.h>
#include <tvmplat/platform.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// These tests drive virtual serial port 7 from both ends and check, to the microsecond, when bytes
// arrive. The fixture starts the virtual clock and attaches a recording device. Each test then
// opens the port as the host or sends as the device, moves the clock forward and compares what
// each side holds. Device callbacks store arrival times, line settings and open and close counts
// in the fixture's TestDevice, which the tests read directly. The later tests cover handles that
// lose their port through unplugging or detaching.
const plat_Line k9600{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
const plat_Line kHart{1200, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0};
constexpr uint64_t T0 = 1000000;  // the virtual clock starts at 1000 ms

// The fifth value of a line, 0 in both constants above, is left out of the comparison.
bool same(const plat_Line &a, const plat_Line &b) {
    return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

// A device that records what it is told; it may echo what it receives.
struct TestDevice {
    struct Rx {
        uint64_t at_us;
        uint8_t byte;
        plat_Line line;
    };
    // Set by attach(); on_rx needs it to echo on the port the byte came from.
    int com = 0;
    bool echo = false;
    std::vector<Rx> rx;
    std::vector<plat_Line> settings;  // from opened and line_changed
    int opened = 0, closed = 0;

    // The context is the TestDevice that attach() registered as this, so the object must stay at
    // its address while it is attached.
    static TestDevice &of(void *ctx) { return *static_cast<TestDevice *>(ctx); }
    static void on_open(void *ctx, const plat_Line *l) {
        of(ctx).opened++;
        of(ctx).settings.push_back(*l);
    }
    static void on_line(void *ctx, const plat_Line *l) { of(ctx).settings.push_back(*l); }
    static void on_rx(void *ctx, uint8_t b, const plat_Line *l) {
        TestDevice &d = of(ctx);
        // Times are stored relative to T0, so a byte at clock time 1001042 is recorded as 1042.
        // The line is copied, so a later change of settings does not alter the record.
        d.rx.push_back({plat_NowUs() - T0, b, *l});
        if (d.echo) plat_VirtualPortSend(d.com, &b, 1);
    }
    static void on_close(void *ctx) { of(ctx).closed++; }

    // Returns void because ASSERT_EQ leaves the function with a plain return; a failure here
    // during SetUp keeps the test body from running.
    void attach(int n) {
        com = n;
        plat_VirtualDevice dev{this, on_open, on_line, on_rx, on_close};
        ASSERT_EQ(plat_VirtualPortAttach(n, &dev), 0);
    }
    std::string bytes() const {
        std::string s;
        for (const Rx &r : rx) s += char(r.byte);
        return s;
    }
};

struct VirtualPort : ::testing::Test {
    TestDevice dev;
    void SetUp() override {
        plat_UseVirtualTime(1, 1000);
        dev.attach(7);
    }
    void TearDown() override {
        // The result is ignored because a test may already have detached the port, and a second
        // detach returns -1.
        plat_VirtualPortDetach(7);
        plat_UseVirtualTime(0, 0);
    }
    // The target must not lie before the present time, since the unsigned difference would wrap to
    // a huge step. From 500, advance_to(1041) advances by 541.
    static void advance_to(uint64_t us_after_t0) { plat_AdvanceUs(T0 + us_after_t0 - plat_NowUs()); }
};

// Arrival of the k-th byte of a burst: k character times, rounded up to
// the microsecond.
TEST_F(VirtualPort, HostBytesReachTheDeviceAtTheirCharacterTimes) {
    struct Case {
        plat_Line line;
        // Rounding applies to the whole sum, not to each character: three characters at 9600 take
        // exactly 3125 us, whereas adding 1042 three times would give 3126.
        std::vector<uint64_t> at;
    } cases[] = {
        {k9600, {1042, 2084, 3125}},    // 10 bits of 104.17 us
        {kHart, {9167, 18334, 27500}},  // 11 bits of 833.33 us
    };
    for (const Case &c : cases) {
        // Restarts the clock for each case; otherwise the second case's times would include the
        // 100 ms advanced in the first.
        plat_UseVirtualTime(1, 1000);
        dev.rx.clear();
        plat_Port h = plat_PortOpen(7, &c.line);
        ASSERT_NE(h, PLAT_INVALID_PORT);
        ASSERT_EQ(plat_PortWrite(h, "abc", 3), 3);
        plat_Advance(100);
        ASSERT_EQ(dev.rx.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(dev.rx[k].at_us, c.at[k]) << c.line.baud << " byte " << k;
            EXPECT_TRUE(same(dev.rx[k].line, c.line));
        }
        EXPECT_EQ(dev.bytes(), "abc");
        plat_PortClose(h);
    }
}

TEST_F(VirtualPort, DeviceBytesBecomeReadableAtTheirCharacterTimes) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    ASSERT_EQ(plat_VirtualPortSend(7, "AB", 2), 2);
    advance_to(500);
    // C is sent at 500 but is due at 3125, the third character slot, not at 500 + 1042 = 1542.
    ASSERT_EQ(plat_VirtualPortSend(7, "C", 1), 1);  // queued behind B
    // Each arrival is checked one microsecond early and on time; 9000 shows that nothing further
    // turns up.
    struct {
        uint64_t at;
        int waiting;
    } steps[] = {{1041, 0}, {1042, 1}, {2083, 1}, {2084, 2}, {3124, 2}, {3125, 3}, {9000, 3}};
    for (auto s : steps) {
        advance_to(s.at);
        EXPECT_EQ(plat_PortBytesWaiting(h), s.waiting) << "at " << s.at;
    }
    char buf[8] = {};
    EXPECT_EQ(plat_PortRead(h, buf, 2), 2);
    EXPECT_EQ(plat_PortRead(h, buf + 2, sizeof buf - 2), 1);
    EXPECT_STREQ(buf, "ABC");
    // An empty but working port reads as 0; -1 is what a dead handle gives.
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 0);
    plat_PortClose(h);
}

TEST_F(VirtualPort, PurgeDropsOnlyWhatHasArrived) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    plat_VirtualPortSend(7, "WXYZ", 4);
    // At 2084 W and X have arrived, while Y is due at 3125 and Z at 4167, so both outlive the
    // purge.
    advance_to(2084);
    ASSERT_EQ(plat_PortBytesWaiting(h), 2);
    ASSERT_EQ(plat_PortPurge(h), 0);
    EXPECT_EQ(plat_PortBytesWaiting(h), 0);
    plat_Advance(10);
    char buf[8] = {};
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "YZ");
    plat_PortClose(h);
}

TEST_F(VirtualPort, TheDeviceSeesTheLineSettings) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    ASSERT_EQ(dev.settings.size(), 1u);
    EXPECT_TRUE(same(dev.settings[0], k9600));
    // The first byte is on the wire when the speed changes: it keeps 9600
    // 8N1; the second goes out at 1200 8O1 after it.
    ASSERT_EQ(plat_PortWrite(h, "12", 2), 2);
    ASSERT_EQ(plat_PortSetLine(h, &kHart), 0);
    ASSERT_EQ(dev.settings.size(), 2u);
    EXPECT_TRUE(same(dev.settings[1], kHart));
    plat_Line now{};
    ASSERT_EQ(plat_PortGetLine(h, &now), 0);
    EXPECT_TRUE(same(now, kHart));
    plat_Advance(50);
    ASSERT_EQ(dev.rx.size(), 2u);
    EXPECT_EQ(dev.rx[0].at_us, 1042u);
    EXPECT_TRUE(same(dev.rx[0].line, k9600));
    // The second character gets its full 1200 baud time after the first ends: 1042 + 9167 = 10209.
    EXPECT_EQ(dev.rx[1].at_us, 1042u + 9167u);
    EXPECT_TRUE(same(dev.rx[1].line, kHart));
    plat_PortClose(h);
}

// A device answering from inside received(): its bytes go back at the
// line's pace, behind each other.
TEST_F(VirtualPort, ADeviceMayAnswerWhileReceiving) {
    dev.echo = true;
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    plat_PortWrite(h, "hi", 2);
    // h reaches the device at 1042 and its echo needs another 1042, so it is readable at 2084. i
    // reaches the device at 2084 and is back by 3126.
    advance_to(2083);
    EXPECT_EQ(plat_PortBytesWaiting(h), 0);
    advance_to(2084);
    EXPECT_EQ(plat_PortBytesWaiting(h), 1);
    advance_to(3126);
    EXPECT_EQ(plat_PortBytesWaiting(h), 2);
    char buf[4] = {};
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    plat_PortClose(h);
}

TEST_F(VirtualPort, UnpluggingEndsTheConnectionAndLosesBytesInFlight) {
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    EXPECT_EQ(plat_VirtualPortIsOpen(7), 1);
    EXPECT_EQ(plat_PortOpen(7, &k9600), PLAT_INVALID_PORT);  // exclusive
    plat_PortWrite(h, "abc", 3);
    plat_VirtualPortSend(7, "xyz", 3);
    // One character time has passed in both directions: a and x have arrived, while b, c, y and z
    // are still in flight.
    advance_to(1042);
    ASSERT_EQ(dev.rx.size(), 1u);
    ASSERT_EQ(plat_PortBytesWaiting(h), 1);

    ASSERT_EQ(plat_VirtualPortSetPlugged(7, 0), 0);
    // Unplugging calls on_close at once, without the host closing its handle.
    EXPECT_EQ(dev.closed, 1);
    EXPECT_EQ(plat_VirtualPortIsOpen(7), 0);
    char buf[8] = {};
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), -1);
    EXPECT_EQ(plat_PortWrite(h, "d", 1), -1);
    EXPECT_EQ(plat_PortBytesWaiting(h), -1);
    EXPECT_EQ(plat_PortSetLine(h, &kHart), -1);
    EXPECT_EQ(plat_PortOpen(7, &k9600), PLAT_INVALID_PORT);
    EXPECT_EQ(plat_VirtualPortSend(7, "q", 1), -1);
    plat_Advance(20);
    EXPECT_EQ(dev.rx.size(), 1u);  // b and c were lost

    ASSERT_EQ(plat_VirtualPortSetPlugged(7, 1), 0);
    plat_Port h2 = plat_PortOpen(7, &k9600);
    ASSERT_NE(h2, PLAT_INVALID_PORT);
    EXPECT_EQ(dev.opened, 2);
    EXPECT_EQ(plat_PortRead(h, buf, sizeof buf), -1);  // the old handle stays dead
    plat_VirtualPortSend(7, "q", 1);
    plat_Advance(20);
    EXPECT_EQ(plat_PortRead(h2, buf, sizeof buf), 1);  // nothing of x, y, z
    EXPECT_EQ(buf[0], 'q');
    // Closing the dead handle still succeeds but does not call on_close again; the count reaches 2
    // only when h2 closes.
    EXPECT_EQ(plat_PortClose(h), 0);
    EXPECT_EQ(dev.closed, 1);
    EXPECT_EQ(plat_PortClose(h2), 0);
    EXPECT_EQ(dev.closed, 2);
}

// Bytes the device sends while the host has the port closed are not kept.
TEST_F(VirtualPort, ANewConnectionStartsEmpty) {
    plat_VirtualPortSend(7, "old", 3);
    // At 9600 the three bytes would need 3125 us, so 10 ms leaves them time to arrive if they were
    // kept.
    plat_Advance(10);
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    EXPECT_EQ(plat_PortBytesWaiting(h), 0);
    plat_PortClose(h);
    EXPECT_EQ(plat_VirtualPortIsOpen(7), 0);
}

// A bound number takes precedence over the port directory; detaching gives
// the number back to it, and ends an open connection.
TEST_F(VirtualPort, BindingTakesPrecedenceOverThePortDirectory) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/tvm-ports-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    setenv("TVM_PORTS", dir.c_str(), 1);
    // A pseudo-terminal plays the real port: COM7 in the directory links to its slave side, which
    // can be opened only after unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    ASSERT_EQ(symlink(ptsname(master), (dir + "/COM7").c_str()), 0);

    char path[256];
    // COM7 already exists in the directory, yet no path is reported while the device holds number
    // 7.
    EXPECT_EQ(plat_PortPath(7, path, sizeof path), -1);
    plat_Port h = plat_PortOpen(7, &k9600);
    ASSERT_NE(h, PLAT_INVALID_PORT);
    EXPECT_EQ(dev.opened, 1);
    ASSERT_EQ(plat_VirtualPortDetach(7), 0);
    EXPECT_EQ(dev.closed, 1);
    EXPECT_EQ(plat_PortWrite(h, "x", 1), -1);
    EXPECT_EQ(plat_PortClose(h), 0);

    EXPECT_EQ(plat_PortPath(7, path, sizeof path), 0);
    plat_Port real = plat_PortOpen(7, &k9600);
    EXPECT_NE(real, PLAT_INVALID_PORT);
    // Still 1, so this open went to the pseudo-terminal and not to the detached device.
    EXPECT_EQ(dev.opened, 1);
    plat_PortClose(real);

    close(master);
    std::filesystem::remove_all(dir);
    // The environment belongs to the whole process, so later tests would otherwise look in the
    // removed directory.
    unsetenv("TVM_PORTS");
    EXPECT_EQ(plat_VirtualPortDetach(7), -1);
    EXPECT_EQ(plat_VirtualPortAttach(0, nullptr), -1);
    EXPECT_EQ(plat_VirtualPortSend(7, "x", 1), -1);
}

}  // namespace
