// SPDX-License-Identifier: GPL-3.0-or-later
// serial232: probing, the calibrator port and the line-mode switch, on a
// real pseudo-terminal and on virtual ports in virtual time.
#include <gtest/gtest.h>
#include <tvm/serial232.h>
#include <tvm/tvm.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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

// Probe and reply are both 14 characters long, which the arrival times in the virtual probing test
// depend on. The closing '\r' is what makes the virtual calibrator answer.
const char kProbe[] = "#01:1;0;12345\r";
const char kReply[] = "!1;0;TVM-12K;\r";

// A port directory of our own, so that no device of the machine shows up.
struct PortDir {
    std::string path;
    PortDir() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/tvm-ports-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
        setenv("TVM_PORTS", path.c_str(), 1);
    }
    // Runs after TearDown, because the directory is a member of the fixture. remove_all deletes
    // the COM7 link itself, not the terminal it points to.
    ~PortDir() {
        std::filesystem::remove_all(path);
        unsetenv("TVM_PORTS");
    }
};

// Trace lines that reach the debug output.
std::vector<std::string> trace;
void collect(const char *text, void *) { trace.emplace_back(text); }

struct SerialTest : ::testing::Test {
    // Being a member, it is built before SetUp runs, so TVM_PORTS already names the private
    // directory when the serial state is reset.
    PortDir dir;
    void SetUp() override {
        KillTimerProc();  // the sequencer stays out of these tests
        Serial_Reset();
        // The trace is shared by the tests of this file. It is emptied before the sink is
        // installed, so errors_reported() starts from zero in each test.
        trace.clear();
        plat_SetDebugSink(collect, nullptr);
    }
    void TearDown() override {
        Serial_Reset();
        plat_SetDebugSink(nullptr, nullptr);
        SetTimerProc(TVM_TICK_MS);
    }
    // Counts trace lines equal to the whole message; a line that merely contains it is not
    // counted.
    static int errors_reported() {
        int n = 0;
        for (const std::string &t : trace) n += t == "- ERROR WritePortAsyncBin -";
        return n;
    }
};

// ======================================================================
// Real serial path: the calibrator is played on the master of a
// pseudo-terminal whose slave is COM7.
// ======================================================================

struct PtySerial : SerialTest {
    // -1 means no master is open. A test that closes the master itself must set this back to -1,
    // or TearDown closes the descriptor a second time.
    int master = -1;
    void SetUp() override {
        SerialTest::SetUp();
        // O_NONBLOCK keeps a read on the master from hanging, and O_NOCTTY keeps the terminal from
        // becoming the controlling terminal of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        termios t;
        tcgetattr(master, &t);
        // Raw mode switches off echo and the translation of '\r', so frames cross the terminal
        // unchanged and the probe is not echoed back as if it were a reply.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        // The slave appears in the private directory under the name COM7, which is how the library
        // comes to open it as port 7.
        ASSERT_EQ(symlink(ptsname(master), (dir.path + "/COM7").c_str()), 0);
    }
    void TearDown() override {
        SerialTest::TearDown();
        if (master >= 0) close(master);
    }
    // Collects until n bytes are in or one second has passed. On a timeout it returns what it has,
    // so the caller's comparison fails instead of the test hanging. It can return more than n,
    // which lets surplus bytes show up too.
    std::string master_read(size_t n) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            // A timeout and an interrupted poll are treated alike: try again until the deadline.
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) got.append(buf, size_t(r));
        }
        return got;
    }
    void master_write(const char *s) { ASSERT_EQ(write(master, s, strlen(s)), ssize_t(strlen(s))); }
    // On Linux the two ends of a pseudo-terminal share the slave's settings, so a speed the
    // library sets on the slave can be read back from the master.
    speed_t master_speed() {
        termios t{};
        tcgetattr(master, &t);
        return cfgetospeed(&t);
    }
    // Bytes written on the master reach the slave a little later.
    static void wait_waiting(HANDLE_PORT h, int n) {
        // Waits at most about a second, 100 rounds of 10 ms. The check after the loop also fails
        // when more than n bytes have come in.
        for (int i = 0; i < 100 && plat_PortBytesWaiting(h) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(plat_PortBytesWaiting(h), n);
    }
};

TEST_F(PtySerial, ProbesFindsTheCalibratorAndSwitchesTheLine) {
    ClosePorts(-1, PortTable);
    ASSERT_EQ(ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT), 1);
    ASSERT_TRUE(IsPortOpen(PortTable[7]));
    EXPECT_EQ(master_speed(), speed_t(B9600));

    // Input that was there before the probe is discarded by the write.
    master_write("noise");
    // The noise must be queued on the slave before the probe is written; arriving later it would
    // survive the purge and end up in front of the reply.
    wait_waiting(PortTable[7], 5);
    ASSERT_EQ(ScanTxPorts(kProbe, PortTable), 1);
    EXPECT_EQ(plat_PortBytesWaiting(PortTable[7]), 0);
    EXPECT_EQ(master_read(strlen(kProbe)), kProbe);
    EXPECT_EQ(PortTable[3], PLAT_INVALID_PORT);

    EXPECT_EQ(ScanRxPorts(PortTable, "TVM-12"), 0);  // nothing yet
    master_write(kReply);
    // A read takes whatever is waiting, so scanning before all 14 characters are in could pick up
    // a truncated reply.
    wait_waiting(PortTable[7], int(strlen(kReply)));
    // The result is the COM number of the port whose reply holds the wanted text: "TVM-12" is
    // found inside "TVM-12K". The scan also sets hCalibratorPort and leaves the reply in RxBuffer.
    ASSERT_EQ(ScanRxPorts(PortTable, "TVM-12"), 7);
    EXPECT_EQ(hCalibratorPort, PortTable[7]);
    EXPECT_STREQ(RxBuffer, kReply);
    ClosePorts(7, PortTable);
    EXPECT_EQ(hCalibratorPort, PortTable[7]);

    ASSERT_EQ(RS_SetMode(1), 0);
    EXPECT_EQ(master_speed(), speed_t(B1200));
    ASSERT_EQ(RS_SetMode(0), 0);
    EXPECT_EQ(master_speed(), speed_t(B9600));

    ClosePorts(-1, PortTable);
    // The forgotten calibrator port becomes 0, while the table entry becomes PLAT_INVALID_PORT;
    // the two "not open" values are not interchangeable here.
    EXPECT_EQ(hCalibratorPort, 0);
    EXPECT_EQ(PortTable[7], PLAT_INVALID_PORT);
    HANDLE_PORT again = OpenPortAsync(7, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
    EXPECT_TRUE(IsPortOpen(again)) << "closing released the port";
    ClosePortAsync(again);
}

TEST_F(PtySerial, APortHeldByAnotherProcessIsBusy) {
    // The child reports through this pipe once it has tried the port, so the parent does not scan
    // before the port is held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const plat_Line line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
        char ok = plat_PortOpen(7, &line) != PLAT_INVALID_PORT ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // The child has to stay alive, since its exit would release the port. It waits here until
        // the parent kills it, and never returns into the test runner.
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT), 0);
    EXPECT_EQ(PortTable[7], PLAT_INVALID_PORT);
    kill(child, SIGKILL);
    // Reaps the killed child, so that no zombie is left and its hold on the port has ended before
    // the next test.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(PtySerial, AVanishedPortTurnsIntoFailedReadsAndWrites) {
    ASSERT_EQ(ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT), 1);
    hCalibratorPort = PortTable[7];
    // Closing the master hangs up the slave, which the library sees as a device that vanished
    // under an open handle.
    close(master);
    master = -1;
    char buf[16] = "xxxxxxxxxxxxxxx";
    // -2 means that reading an open handle failed; a handle that is not open gives -1. Either way
    // the buffer is cut to an empty string, so old contents cannot pass for a reply.
    EXPECT_EQ(ReadPortAsync(hCalibratorPort, buf, sizeof buf), -2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(WritePortAsyncStr(kProbe, hCalibratorPort), 0);
    EXPECT_EQ(errors_reported(), 1);
    EXPECT_EQ(RS_SetMode(1), 0);  // the refusal is ignored
    // The scan meets the refused write, closes the port and marks its table entry invalid. 0 says
    // that no port took the probe.
    EXPECT_EQ(ScanTxPorts(kProbe, PortTable), 0);
    EXPECT_EQ(PortTable[7], PLAT_INVALID_PORT);
    EXPECT_EQ(ScanRxPorts(PortTable, ""), 0);
}

// ======================================================================
// Virtual path: devices bound to COM numbers, virtual time.
// ======================================================================

constexpr uint64_t T0 = 1000000;  // the virtual clock starts at 1000 ms

// Data and stop bits are fixed at 8 and one, as the tests vary just speed and parity.
bool same(const plat_Line &a, uint32_t baud, uint8_t parity) {
    return a.baud == baud && a.data_bits == 8 && a.parity == parity && a.stop_bits == PLAT_ONESTOPBIT;
}

// Records what reaches it; answers a frame (up to '\r') with `reply`.
struct Device {
    int com = 0;
    std::string reply;
    // Grows over the whole test and is not cleared at '\r', so a comparison covers everything
    // received so far.
    std::string frame;
    std::vector<uint64_t> at;           // arrival times after T0
    std::vector<plat_Line> byte_lines;  // settings each byte came with
    std::vector<plat_Line> settings;    // opened and line_changed

    static Device &of(void *ctx) { return *static_cast<Device *>(ctx); }
    // Opening and later line changes go into the same list, so its size tells whether a call
    // touched the port: one entry after opening, two after the first real switch.
    static void opened(void *ctx, const plat_Line *l) { of(ctx).settings.push_back(*l); }
    static void changed(void *ctx, const plat_Line *l) { of(ctx).settings.push_back(*l); }
    static void received(void *ctx, uint8_t b, const plat_Line *l) {
        Device &d = of(ctx);
        d.at.push_back(plat_NowUs() - T0);
        d.byte_lines.push_back(*l);
        d.frame += char(b);
        // The reply starts at the virtual time at which '\r' arrives. A device with an empty reply
        // stays mute.
        if (b == '\r' && !d.reply.empty()) plat_VirtualPortSend(d.com, d.reply.data(), uint32_t(d.reply.size()));
    }
    void attach(int n) {
        // Set before attaching, because received() sends the reply through this number. The device
        // is registered by its address, so it must not move while attached.
        com = n;
        plat_VirtualDevice vd{this, opened, changed, received, nullptr};
        ASSERT_EQ(plat_VirtualPortAttach(n, &vd), 0);
    }
};

struct VirtualSerial : SerialTest {
    Device mute, calibrator, other;  // COM3, COM12, COM5
    void SetUp() override {
        SerialTest::SetUp();
        // Starts the clock at 1000 ms, the value T0 stands for; arrival times and advance_to() are
        // wrong if the two differ.
        plat_UseVirtualTime(1, 1000);
        mute.attach(3);
        calibrator.attach(12);
        calibrator.reply = kReply;
        other.attach(5);
    }
    void TearDown() override {
        SerialTest::TearDown();
        // The devices are detached while the fixture still owns them, as the callbacks hold
        // pointers to them. The real clock comes back last.
        for (int n : {3, 5, 12}) plat_VirtualPortDetach(n);
        plat_UseVirtualTime(0, 0);
    }
    // Takes a time since T0, not a step. The difference is unsigned, so a target behind the
    // present clock would wrap to a huge advance.
    static void advance_to(uint64_t us) { plat_AdvanceUs(T0 + us - plat_NowUs()); }
    static HANDLE_PORT open(int n) { return OpenPortAsync(n, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT); }
};

TEST_F(VirtualSerial, ProbesAllPortsAndKeepsTheOneThatAnswers) {
    ClosePorts(-1, PortTable);
    ASSERT_EQ(ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT), 3);
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) EXPECT_EQ(IsPortOpen(PortTable[n]), n == 3 || n == 5 || n == 12) << n;
    ASSERT_EQ(calibrator.settings.size(), 1u);
    EXPECT_TRUE(same(calibrator.settings[0], 9600, PLAT_NOPARITY));

    // The result is a flag and not a count: three ports are written here and it is still 1.
    ASSERT_EQ(ScanTxPorts(kProbe, PortTable), 1);
    // 14 characters of 10 bits at 9600 baud: the last is in at 14583.33 us.
    advance_to(14583);
    // At 14583 us the last character is a third of a microsecond short, so 13 of the 14 are in.
    // Arrivals are rounded up to whole microseconds, hence 14584.
    EXPECT_EQ(calibrator.frame, std::string(kProbe, 13));
    EXPECT_EQ(ScanRxPorts(PortTable, "TVM-12"), 0);
    advance_to(14584);
    EXPECT_EQ(calibrator.frame, kProbe);
    EXPECT_EQ(mute.frame, kProbe);
    // One character is 10 bits at 9600 baud, 1041.67 us, rounded up to 1042.
    EXPECT_EQ(calibrator.at.front(), 1042u);
    // The reply follows, 14 characters from the arrival of '\r'.
    advance_to(14584 + 14583);
    EXPECT_EQ(plat_PortBytesWaiting(PortTable[12]), 13);
    advance_to(14584 + 14584);
    ASSERT_EQ(ScanRxPorts(PortTable, "TVM-12"), 12);
    EXPECT_EQ(hCalibratorPort, PortTable[12]);
    EXPECT_STREQ(RxBuffer, kReply);

    // Ends the search: the port that answered stays open, and the mute and the silent other port
    // are closed.
    ClosePorts(12, PortTable);
    EXPECT_EQ(plat_VirtualPortIsOpen(3), 0);
    EXPECT_EQ(plat_VirtualPortIsOpen(5), 0);
    EXPECT_EQ(plat_VirtualPortIsOpen(12), 1);
    EXPECT_EQ(PortTable[3], PLAT_INVALID_PORT);
    EXPECT_EQ(hCalibratorPort, PortTable[12]);
}

TEST_F(VirtualSerial, ClosePortsKeepsOneOrForgetsTheCalibratorPort) {
    for (int n : {3, 5, 12}) PortTable[n] = open(n);
    hCalibratorPort = PortTable[5];
    ClosePorts(5, PortTable);
    EXPECT_EQ(plat_VirtualPortIsOpen(5), 1);
    EXPECT_EQ(plat_VirtualPortIsOpen(3), 0);
    EXPECT_EQ(plat_VirtualPortIsOpen(12), 0);
    EXPECT_EQ(PortTable[12], PLAT_INVALID_PORT);
    EXPECT_EQ(hCalibratorPort, PortTable[5]);
    ClosePorts(-1, PortTable);
    EXPECT_EQ(plat_VirtualPortIsOpen(5), 0);
    EXPECT_EQ(PortTable[5], PLAT_INVALID_PORT);
    EXPECT_EQ(hCalibratorPort, 0);
}

TEST_F(VirtualSerial, OpensByNumber) {
    // Numbers below 1 give 0, whereas a number that is too high or has no device gives
    // PLAT_INVALID_PORT. Callers have to expect both.
    EXPECT_EQ(OpenPortAsync(0, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT), 0);
    EXPECT_EQ(OpenPortAsync(-3, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT), 0);
    EXPECT_EQ(OpenPortAsync(254, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT), PLAT_INVALID_PORT);
    EXPECT_EQ(open(7), PLAT_INVALID_PORT);  // nothing there
    HANDLE_PORT h3 = open(3), h12 = open(12);
    EXPECT_TRUE(IsPortOpen(h3));
    EXPECT_TRUE(IsPortOpen(h12));
    EXPECT_EQ(mute.settings.size(), 1u);
    EXPECT_EQ(calibrator.settings.size(), 1u);
    EXPECT_EQ(open(3), PLAT_INVALID_PORT);  // in use
    plat_VirtualPortSetPlugged(5, 0);
    EXPECT_EQ(open(5), PLAT_INVALID_PORT);
    EXPECT_EQ(OpenPortAsync(5, 12345, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT), PLAT_INVALID_PORT);
    ClosePortAsync(h3);
    ClosePortAsync(h12);
    // Both "not open" values may be passed to the close call.
    ClosePortAsync(0);
    ClosePortAsync(PLAT_INVALID_PORT);
    EXPECT_EQ(plat_VirtualPortIsOpen(3), 0);
}

TEST_F(VirtualSerial, ReadsTakeWhatWaitsAndAlwaysTerminate) {
    struct Case {
        // A read takes everything if it leaves room for the terminator, so 1023 bytes fit a buffer
        // of 1024. From 1024 waiting bytes on it takes size - 2: of 1500 it reads 1022 and leaves
        // 478 queued. A buffer of 1 holds just the terminator.
        int waiting, size, count;
    } cases[] = {
        {0, 1024, 0},       {5, 1024, 5},
        {1023, 1024, 1023}, {1024, 1024, 1022},  // no room for the terminator: read in part
        {1500, 1024, 1022}, {3, 1, 0},
    };
    hCalibratorPort = open(12);
    for (const Case &c : cases) {
        std::string sent(size_t(c.waiting), 'a');
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = char('A' + i % 26);
        // The previous case may have left bytes queued, which would falsify this one's counts.
        plat_PortPurge(hCalibratorPort);
        plat_VirtualPortSend(12, sent.data(), uint32_t(sent.size()));
        // The longest case, 1500 characters at 9600 baud, needs 1562.5 ms to arrive.
        plat_Advance(2000);
        // One byte longer than the size passed on; the 'x' in that last place reveals a write past
        // the end.
        std::vector<char> buf(size_t(c.size) + 1, 'x');
        ASSERT_EQ(ReadPortAsync(hCalibratorPort, buf.data(), c.size), c.count) << c.waiting;
        EXPECT_EQ(std::string(buf.data(), size_t(c.count)), sent.substr(0, size_t(c.count)));
        EXPECT_EQ(buf[size_t(c.count)], 0);
        EXPECT_EQ(buf[size_t(c.size)], 'x') << "nothing past the buffer";
        EXPECT_EQ(plat_PortBytesWaiting(hCalibratorPort), c.waiting - c.count);
    }
    // What stayed queued is discarded by the next write.
    ASSERT_EQ(WritePortAsyncStr("x", hCalibratorPort), 1);
    // The last case left its three bytes unread, so the zero here is the work of the write.
    EXPECT_EQ(plat_PortBytesWaiting(hCalibratorPort), 0);

    char buf[4] = "xyz";
    EXPECT_EQ(ReadPortAsync(0, buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 0);
    // Refilled so that the zero checked next comes from this call and not from the one before.
    buf[0] = 'x';
    EXPECT_EQ(ReadPortAsync(PLAT_INVALID_PORT, buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 0);
    plat_VirtualPortSetPlugged(12, 0);
    buf[0] = 'x';
    EXPECT_EQ(ReadPortAsync(hCalibratorPort, buf, sizeof buf), -2);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(VirtualSerial, WritesPurgeAndReportRefusals) {
    HANDLE_PORT h = open(12);
    plat_VirtualPortSend(12, "stale", 5);
    plat_Advance(10);
    ASSERT_EQ(plat_PortBytesWaiting(h), 5);
    // The zero byte in the middle shows that the length decides how much is sent, not a
    // terminator.
    const uint8_t bin[] = {0xFF, 0x00, 0x82};
    ASSERT_NE(WritePortAsyncBin(bin, 3, h), 0);
    EXPECT_EQ(plat_PortBytesWaiting(h), 0);
    plat_Advance(10);
    EXPECT_EQ(calibrator.frame, std::string("\xFF\x00\x82", 3));

    // Bad arguments are no transmission, and no error either.
    EXPECT_EQ(WritePortAsyncBin(nullptr, 3, h), 0);
    EXPECT_EQ(WritePortAsyncBin(bin, 0, h), 0);
    EXPECT_EQ(WritePortAsyncStr("", h), 0);
    EXPECT_EQ(WritePortAsyncStr(nullptr, h), 0);
    EXPECT_EQ(WritePortAsyncBin(bin, 3, 0), 0);
    EXPECT_EQ(WritePortAsyncBin(bin, 3, PLAT_INVALID_PORT), 0);
    EXPECT_EQ(errors_reported(), 0);

    plat_VirtualPortSetPlugged(12, 0);
    EXPECT_EQ(WritePortAsyncBin(bin, 3, h), 0);
    // A refusal by an open port is traced as an error, unlike the bad arguments above, which
    // return the same 0 silently.
    EXPECT_EQ(errors_reported(), 1);
}

TEST_F(VirtualSerial, ScanTxClosesPortsThatRefuse) {
    PortTable[3] = open(3);
    PortTable[12] = open(12);
    // Unplugged after opening, so the table still holds an open handle and the failure first shows
    // in the write.
    plat_VirtualPortSetPlugged(3, 0);
    ASSERT_EQ(ScanTxPorts(kProbe, PortTable), 1);
    EXPECT_EQ(PortTable[3], PLAT_INVALID_PORT);
    EXPECT_EQ(PortTable[1], PLAT_INVALID_PORT);
    EXPECT_TRUE(IsPortOpen(PortTable[12]));
    plat_VirtualPortSetPlugged(12, 0);
    EXPECT_EQ(ScanTxPorts(kProbe, PortTable), 0);
    EXPECT_EQ(PortTable[12], PLAT_INVALID_PORT);
}

TEST_F(VirtualSerial, LineModeSwitchesTheCalibratorPort) {
    hCalibratorPort = open(12);
    ASSERT_EQ(calibrator.settings.size(), 1u);
    EXPECT_EQ(RS_SetMode(0), 0);  // already UAIL: the port is not touched
    EXPECT_EQ(calibrator.settings.size(), 1u);

    // Input that arrived before the switch is purged with it.
    plat_VirtualPortSend(12, "late", 4);
    plat_Advance(10);
    ASSERT_EQ(RS_SetMode(1), 0);
    EXPECT_EQ(LineMode, 1);
    ASSERT_EQ(calibrator.settings.size(), 2u);
    EXPECT_TRUE(same(calibrator.settings[1], 1200, PLAT_ODDPARITY));
    EXPECT_EQ(plat_PortBytesWaiting(hCalibratorPort), 0);

    // A HART frame goes out at 1200 8O1: 11 bits of 833.33 us a character.
    uint64_t start = plat_NowUs() - T0;
    const uint8_t hart[] = {0xFF, 0xFF, 0x82};
    ASSERT_NE(WritePortAsyncBin(hart, 3, hCalibratorPort), 0);
    plat_Advance(100);
    ASSERT_EQ(calibrator.at.size(), 3u);
    // The first character takes 9166.67 us, rounded up to 9167; the third ends at exactly 3 *
    // 9166.67 = 27500 us.
    EXPECT_EQ(calibrator.at[0] - start, 9167u);
    EXPECT_EQ(calibrator.at[2] - start, 27500u);
    EXPECT_TRUE(same(calibrator.byte_lines[2], 1200, PLAT_ODDPARITY));

    EXPECT_EQ(RS_SetMode(1), 0);
    EXPECT_EQ(RS_SetMode(0), 0);
    EXPECT_EQ(RS_SetMode(0), 0);
    // The three calls add a single entry: mode 1 was already set, the first 0 switches the line,
    // and the second 0 finds it done.
    ASSERT_EQ(calibrator.settings.size(), 3u) << "the second switch to 0 touched nothing";
    EXPECT_TRUE(same(calibrator.settings[2], 9600, PLAT_NOPARITY));

    // Another mode keeps speed and parity but is applied and remembered.
    EXPECT_EQ(RS_SetMode(7), 0);
    EXPECT_EQ(LineMode, 7);
    ASSERT_EQ(calibrator.settings.size(), 4u);
    EXPECT_TRUE(same(calibrator.settings[3], 9600, PLAT_NOPARITY));

    // Without a usable calibrator port the switch is refused.
    HANDLE_PORT keep = hCalibratorPort;
    // The handle is put aside, not closed, and restored below so that TearDown finds the port as
    // it was.
    hCalibratorPort = PLAT_INVALID_PORT;
    EXPECT_EQ(RS_SetMode(1), -1);
    // A refused switch is not remembered; otherwise a later call for the same mode would be
    // skipped as already done.
    EXPECT_EQ(LineMode, 7);
    hCalibratorPort = keep;
}

}  // namespace
