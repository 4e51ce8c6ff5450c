// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated HART transmitter driven with hand-built master frames; replies
// are checked byte for byte against frames built here independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "../src/hart_device.h"

using tvmsim::HartConfig;
using tvmsim::HartDevice;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks HartDevice from the master's side: addressing, read and write commands, error codes, loop
// current, trims and packed texts. Master and Slave build request and reply frames from the same
// small helpers, so an expected reply never comes from the device's own code. Bench owns a device,
// its long address and a clock that moves on with each exchange; Raw returns the reply bytes, and
// Ask also checks the framing and takes the reply apart. Device state carries over between
// exchanges, so the order of steps within a test matters, and tables of independent cases make a
// new Bench for each row.
uint8_t Xor(const Bytes &b, size_t from) {
    uint8_t x = 0;
    for (size_t i = from; i < b.size(); ++i) x ^= b[i];
    return x;
}

// Most significant byte first, as HART sends floats; going through the integer makes this
// independent of the host's byte order. F(12) is 41 40 00 00.
Bytes F(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// The reverse of F; b must hold four bytes from at on.
float ToF(const Bytes &b, size_t at) {
    uint32_t u = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Master frame, delimiter .. checksum.
Bytes Master(const Bytes &addr, uint8_t cmd, const Bytes &data = {}) {
    // The address length picks the delimiter: five bytes make a long frame (0x82), anything else a
    // short one (0x02).
    Bytes f{uint8_t(addr.size() == 5 ? 0x82 : 0x02)};
    f.insert(f.end(), addr.begin(), addr.end());
    f.push_back(cmd);
    f.push_back(uint8_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // Taken before it is appended, so it covers the delimiter up to the last data byte.
    f.push_back(Xor(f, 0));
    return f;
}

// Slave reply as on the wire, 5 preambles.
Bytes Slave(const Bytes &addr, uint8_t cmd, uint8_t rc, uint8_t status, const Bytes &data = {}) {
    Bytes f(5, 0xFF);
    f.push_back(addr.size() == 5 ? 0x86 : 0x06);
    f.insert(f.end(), addr.begin(), addr.end());
    f.push_back(cmd);
    // The count includes the response code and the status byte, so a reply without data has count
    // 2.
    f.push_back(uint8_t(data.size() + 2));
    f.push_back(rc);
    f.push_back(status);
    f.insert(f.end(), data.begin(), data.end());
    // Starts at index 5 because the preambles are not part of the checksum.
    f.push_back(Xor(f, 5));
    return f;
}

// The last three bytes are the device id: 0x01E240 is 123456.
const Bytes kLong{0xE0, 0xCB, 0x01, 0xE2, 0x40};  // default device, master bit set
const Bytes kOldLong{0x99, 0x7F, 0x00, 0xD4, 0x31};

struct Reply {
    uint8_t rc, status;
    Bytes data;
};

// A device on the bench: long-frame exchanges at a running clock.
struct Bench {
    explicit Bench(const HartConfig &c = {}, bool clear_cold_start = true)
        : dev(c), addr(c.revision >= 7 ? kLong : kOldLong) {
        // Only a non-default type needs its address worked out: the type's high byte with the
        // master bit, its low byte, then the 24-bit id, high byte first.
        if (c.expanded_device_type != tvmsim::kHartTypeDefault && c.revision >= 7)
            addr = {uint8_t((c.expanded_device_type >> 8) | 0x80), uint8_t(c.expanded_device_type),
                    uint8_t(c.device_id >> 16), uint8_t(c.device_id >> 8), uint8_t(c.device_id)};
        // The first reply carries the cold-start bit 0x20. Spending it here lets the tests expect
        // a plain status of 0x00 afterwards.
        if (clear_cold_start) Raw(addr, 0);
    }
    Bytes Raw(const Bytes &a, uint8_t cmd, const Bytes &data = {}) {
        // The clock is in microseconds, so exchanges are half a second apart.
        now += 500'000;
        return dev.HandleFrame(Master(a, cmd, data), now);
    }
    // Checks the framing and returns response code, status and data.
    Reply Ask(uint8_t cmd, const Bytes &data = {}) {
        Bytes r = Raw(addr, cmd, data);
        // Smallest long reply: 5 preambles, delimiter, 5 address bytes, command, count, response
        // code, status and checksum, 16 in all.
        EXPECT_GE(r.size(), 5u + 11u) << "command " << int(cmd);
        // EXPECT does not stop the test, so this keeps the fixed indexes below within the reply.
        if (r.size() < 16) return {0xFF, 0xFF, {}};
        Bytes head(r.begin(), r.begin() + 12);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), Cat({Bytes(5, 0xFF), {0x86}}));
        EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 11), addr);
        EXPECT_EQ(r[11], cmd);
        // 13 bytes up to and including the count, then the counted bytes, then the checksum.
        // Command 1 returns 5 data bytes: count 7, size 21.
        EXPECT_EQ(size_t(r[12]) + 14, r.size());  // count = data + 2
        EXPECT_EQ(Xor(Bytes(r.begin(), r.end() - 1), 5), r.back());
        return {r[13], r[14], Bytes(r.begin() + 15, r.end() - 1)};
    }
    // Reads the output at the present clock without moving it or sending a frame.
    float Current(double p) { return float(dev.LoopCurrent_mA(p, now)); }
    HartDevice dev;
    Bytes addr;
    uint64_t now = 0;
};

HartConfig Multidrop() {
    HartConfig c;
    c.poll_address = 5;
    return c;
}

}  // namespace

TEST(HartDevice, ShortCommandZeroByRevision) {
    struct Case {
        HartConfig cfg;
        Bytes reply;
    };
    // Written out as literals rather than built with Slave, so these rows also hold the frame
    // layout itself.
    const Case cases[] = {
        {HartConfig{},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x80, 0x00, 0x18, 0x00, 0x20, 0xFE, 0xE0, 0xCB, 0x05, 0x07, 0x01,
          0x03, 0x10, 0x00, 0x01, 0xE2, 0x40, 0x05, 0x02, 0x00, 0x00, 0x00, 0x60, 0x2A, 0x60, 0x2A, 0x01, 0xDE}},
        {tvmsim::HartOlderModelConfig(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x80, 0x00, 0x0E, 0x00, 0x20, 0xFE,
                                          0x99, 0x7F, 0x05, 0x05, 0x01, 0x03, 0x10, 0x00, 0x00, 0xD4, 0x31, 0x47}},
    };
    for (const auto &c : cases) {
        HartDevice dev(c.cfg);
        EXPECT_EQ(dev.HandleFrame({0x02, 0x80, 0x00, 0x00, 0x82}, 0), c.reply);
        // The cold-start bit goes with the first reply only.
        Bytes again = c.reply;
        // Index 10 is the status byte of a short reply: 5 preambles, delimiter, one address byte,
        // command, count and response code come before it.
        again[10] = 0x00;
        // The checksum is an XOR, so clearing bit 0x20 in the status flips the same bit here.
        again.back() ^= 0x20;
        EXPECT_EQ(dev.HandleFrame({0x02, 0x80, 0x00, 0x00, 0x82}, 1), again);
    }
}

TEST(HartDevice, AnswersOnlyItsAddresses) {
    struct Case {
        const char *what;
        Bytes frame;
        bool answered;
    };
    // One flipped bit is enough to spoil the checksum; the truncated case below is cut from the
    // same frame.
    Bytes bad_sum = Master(kLong, 1);
    bad_sum.back() ^= 0x01;
    const Case cases[] = {
        {"short 0 at address 5", Master({0x85}, 0), true},
        {"short 0 at address 5, no master bit", Master({0x05}, 0), true},
        {"short 0 at address 0", Master({0x80}, 0), false},
        {"short command 1", Master({0x85}, 1), false},
        {"long", Master(kLong, 1), true},
        {"long, secondary master", Master({0x60, 0xCB, 0x01, 0xE2, 0x40}, 1), true},
        {"long, other device id", Master({0xE0, 0xCB, 0x01, 0xE2, 0x41}, 1), false},
        {"long, other device type", Master({0xE0, 0xCC, 0x01, 0xE2, 0x40}, 1), false},
        {"long, other type high bits", Master({0xE1, 0xCB, 0x01, 0xE2, 0x40}, 1), false},
        {"bad checksum", bad_sum, false},
        {"truncated", Bytes(bad_sum.begin(), bad_sum.end() - 2), false},
        {"slave delimiter", {0x06, 0x85, 0x00, 0x00, 0x83}, false},
        {"empty", {}, false},
    };
    // One device serves all rows, so a refused frame must not keep it from answering a later one.
    HartDevice dev(Multidrop());
    uint64_t t = 0;
    for (const auto &c : cases) EXPECT_EQ(!dev.HandleFrame(c.frame, t += 1000).empty(), c.answered) << c.what;
    // The address is echoed as received.
    Bytes r = dev.HandleFrame(Master({0x05}, 0), t);
    ASSERT_GT(r.size(), 7u);
    EXPECT_EQ(r[6], 0x05);
}

TEST(HartDevice, ReadCommandsByteForByte) {
    Bench b;
    b.dev.SetPressure(800);
    struct Case {
        uint8_t cmd;
        Bytes data;
        uint8_t rc;
        Bytes reply;
    };
    // At 800 of 0..1600 kPa the range is half used: 50 % and 4 + 16 * 0.5 = 12 mA. In the refused
    // rows 64 answers a command the device does not have and 5 a request with too few data bytes;
    // neither carries data.
    const Case cases[] = {
        {1, {}, 0, Cat({{12}, F(800)})},
        {2, {}, 0, Cat({F(12), F(50)})},
        {3, {}, 0, Cat({F(12), {12}, F(800), {32}, F(23)})},
        {7, {}, 0, {0, 1}},
        {8, {}, 0, {65, 64, 0, 0}},
        {14, {}, 0, Cat({{0x01, 0xE2, 0x40, 12}, F(2500), F(-100), F(25)})},
        {15, {}, 0, Cat({{0, 0, 12}, F(1600), F(0), F(0.5f), {0, 0x2A, 0}})},
        {80, {0}, 0, Cat({{0, 12}, F(-100), F(2500)})},
        {81, {246}, 0, Cat({{246, 3, 12}, F(-100), F(2500), F(-100), F(2500), F(25)})},
        {122, {}, 0, Cat({F(1), F(0)})},
        {128, {}, 0, Cat({{1, 0}, F(3.8f), F(20.5f)})},
        {9, {}, 64, {}},
        {200, {}, 64, {}},
        {80, {5}, 17, {}},
        {81, {1}, 19, {}},
        {80, {}, 5, {}},
        {34, {0x3F, 0, 0}, 5, {}},
        {35, Cat({{12}, F(1)}), 5, {}},
        {40, {0x41}, 5, {}},
        {82, {246, 1, 12}, 5, {}},
        {123, F(1), 5, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(b.Raw(b.addr, c.cmd, c.data), Slave(b.addr, c.cmd, c.rc, 0x00, c.reply)) << "command " << int(c.cmd);
}

TEST(HartDevice, WritesTakeEffectAndReadBack) {
    Bench b;
    b.dev.SetPressure(800);
    struct Case {
        uint8_t cmd;
        Bytes data;
        Bytes reply;
        uint8_t read_cmd;
        Bytes read_back;
    };
    // The rows build on each other and must stay in this order. Unit code 12 is kPa and 7 is bar,
    // so the range 1000 / -50 written in the second row reads back as 10 / -0.5 after the third.
    const Case cases[] = {
        {34, F(2.5f), F(2.5f), 15, Cat({{0, 0, 12}, F(1600), F(0), F(2.5f), {0, 0x2A, 0}})},
        {35, Cat({{12}, F(1000), F(-50)}), Cat({{12}, F(1000), F(-50)}), 15,
         Cat({{0, 0, 12}, F(1000), F(-50), F(2.5f), {0, 0x2A, 0}})},
        // New units convert the range and the readings.
        {44, {7}, {7}, 15, Cat({{0, 0, 7}, F(10), F(-0.5f), F(2.5f), {0, 0x2A, 0}})},
        {44, {7}, {7}, 1, Cat({{7}, F(8)})},
        // A range written in other units than the PV's is converted.
        {35, Cat({{12}, F(1600), F(0)}), Cat({{12}, F(1600), F(0)}), 15,
         Cat({{0, 0, 7}, F(16), F(0), F(2.5f), {0, 0x2A, 0}})},
        {47, {1}, {1}, 15, Cat({{0, 1, 7}, F(16), F(0), F(2.5f), {0, 0x2A, 0}})},
        {123, Cat({F(1.25f), F(-0.5f)}), Cat({F(1.25f), F(-0.5f)}), 122, Cat({F(1.25f), F(-0.5f)})},
        {18,
         Cat({{0x40, 0x10, 0x41, 0x20, 0x82, 0x08}, Bytes(12, 0x82), {1, 2, 120}}),
         {},
         13,
         Cat({{0x40, 0x10, 0x41, 0x20, 0x82, 0x08}, Bytes(12, 0x82), {1, 2, 120}})},
    };
    for (const auto &c : cases) {
        Reply w = b.Ask(c.cmd, c.data);
        EXPECT_EQ(w.rc, 0) << "command " << int(c.cmd);
        // Stays set from the first write on, since only command 38 further down clears it.
        EXPECT_EQ(w.status, 0x40) << "configuration changed, command " << int(c.cmd);
        // The table leaves the reply to command 18 empty; its effect is checked through command 13
        // instead.
        if (c.cmd != 18) {
            EXPECT_EQ(w.data, c.reply) << "command " << int(c.cmd);
        }
        EXPECT_EQ(b.Ask(c.read_cmd).data, c.read_back) << "after command " << int(c.cmd);
    }
    // Command 38 clears the flag once the counter matches (8 writes so far).
    EXPECT_EQ(b.Ask(38, {0, 7}).rc, 9);
    Reply r = b.Ask(38, {0, 8});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, Bytes({0, 8}));
    EXPECT_EQ(b.Ask(1).status, 0x00);
    // Command 38 clears the flag but not the counter, which still stands at 8.
    EXPECT_EQ(b.Ask(0).data[15], 8) << "configuration change counter in command 0";
}

TEST(HartDevice, PollingAddressWriteMovesShortAddressAndFixesOutput) {
    Bench b;
    // 400 of 1600 kPa is a quarter of the range: 4 + 16 * 0.25 = 8 mA.
    EXPECT_NEAR(b.Current(400), 8.0, 1e-6);
    // Mode 0 parks the output at 4 mA whatever the pressure. The long address does not change, so
    // Ask goes on working.
    Reply r = b.Ask(6, {7, 0});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, Bytes({7, 0}));
    EXPECT_EQ(b.Ask(7).data, Bytes({7, 0}));
    EXPECT_TRUE(b.dev.HandleFrame(Master({0x80}, 0), b.now += 1000).empty());
    EXPECT_FALSE(b.dev.HandleFrame(Master({0x87}, 0), b.now += 1000).empty());
    EXPECT_NEAR(b.Current(400), 4.0, 1e-6);
    EXPECT_NEAR(ToF(b.Ask(2).data, 0), 4.0f, 1e-6);
    // With the loop current parked, commands that would drive or rescale the output are refused
    // with 11.
    EXPECT_EQ(b.Ask(40, F(12)).rc, 11);
    EXPECT_EQ(b.Ask(123, Cat({F(1), F(0)})).rc, 11);
    // Back to address 0 (mode derived from the address when it is left out).
    EXPECT_EQ(b.Ask(6, {0}).data, Bytes({0, 1}));
    EXPECT_NEAR(b.Current(400), 8.0, 1e-6);
    struct Bad {
        Bytes data;
        uint8_t rc;
    };
    // 64 is above the highest address, 2 is no valid mode, and an empty request is too short.
    for (const Bad &c : {Bad{{64, 0}, 2}, Bad{{3, 2}, 12}, Bad{{}, 5}}) EXPECT_EQ(b.Ask(6, c.data).rc, c.rc);
    // A revision 5 device knows addresses 0..15 only.
    Bench old(tvmsim::HartOlderModelConfig());
    EXPECT_EQ(old.Ask(6, {16}).rc, 2);
    EXPECT_EQ(old.Ask(6, {15}).rc, 0);
}

TEST(HartDevice, WriteProtectedRefusesEveryWrite) {
    HartConfig c;
    c.write_protected = true;
    Bench b(c);
    // Every payload has its full length, so the refusal comes from the write protection and not
    // from the length check.
    const std::pair<uint8_t, Bytes> writes[] = {{6, {1, 0}},
                                                {17, Bytes(24, 0)},
                                                {18, Bytes(21, 0)},
                                                {34, F(1)},
                                                {35, Cat({{12}, F(100), F(0)})},
                                                {38, {}},
                                                {40, F(12)},
                                                {44, {7}},
                                                {45, F(4)},
                                                {46, F(20)},
                                                {47, {1}},
                                                {82, Cat({{0, 1, 12}, F(0)})},
                                                {123, Cat({F(1), F(0)})}};
    for (const auto &[cmd, data] : writes) {
        Reply r = b.Ask(cmd, data);
        EXPECT_EQ(r.rc, 7) << "command " << int(cmd);
        EXPECT_EQ(r.status, 0x00) << "nothing changed, command " << int(cmd);
    }
    // Index 15 follows three leading bytes and three floats; unprotected it reads 0.
    EXPECT_EQ(b.Ask(15).data[15], 1) << "write-protect code in command 15";
    EXPECT_EQ(b.Ask(7).data, Bytes({0, 1}));
    EXPECT_FALSE(b.dev.FixedCurrent());
}

TEST(HartDevice, RangeWriteErrors) {
    struct Case {
        uint8_t units;
        float urv, lrv;
        uint8_t rc;
    };
    // The sensor covers -100..2500 kPa with a minimum span of 25, as command 14 reports. 110 to
    // 100 spans only 10 and gives 29, while 25 and -1 bar lie exactly on the limits and are
    // accepted.
    const Case cases[] = {
        {12, 1600, -200, 10},                    // LRV below the sensor
        {12, 1600, 3000, 9},                     // LRV above the sensor
        {12, 3000, 0, 11},                       // URV above the sensor
        {12, -200, 0, 12},                       // URV below the sensor
        {12, 3000, -200, 13},                    // both out of limits
        {12, 110, 100, 29},                      // span below the minimum
        {12, 100, 110, 29},                      // reversed and too narrow
        {32, 100, 0, 18},                        // not a pressure unit
        {12, NAN, 0, 12},                        // not a number is refused
        {7, 26, 0, 11},                          // 2600 kPa
        {7, 25, -1, 0},       {12, 0, 1600, 0},  // reversed range is allowed
    };
    for (const auto &c : cases) {
        Bench b;
        // The upper range value goes first in the request, then the lower one.
        Reply r = b.Ask(35, Cat({{c.units}, F(c.urv), F(c.lrv)}));
        EXPECT_EQ(r.rc, c.rc) << c.urv << " " << c.lrv;
        if (c.rc != 0) {
            // A refused write must leave units, range and damping as they were.
            EXPECT_EQ(b.Ask(15).data, Cat({{0, 0, 12}, F(1600), F(0), F(0.5f), {0, 0x2A, 0}}));
        }
    }
}

TEST(HartDevice, ValueChecksOfOtherWrites) {
    struct Case {
        uint8_t cmd;
        Bytes data;
        uint8_t rc;
    };
    // Too high gives 3 and too low 4 for damping, fixed current and trim values; NaN is refused as
    // too low. Command 82 has its own codes for units, variable and trim point.
    const Case cases[] = {
        {34, F(-1), 4},
        {34, F(33), 3},
        {34, F(NAN), 4},
        {34, F(0), 0},
        {40, F(2), 4},
        {40, F(21), 3},
        {40, F(-4), 4},
        {40, F(3.8f), 0},
        {44, {32}, 2},
        {44, {237}, 0},
        {47, {2}, 2},
        {45, F(5.5f), 3},
        {45, F(2), 4},
        {46, F(21.5f), 3},
        {46, F(-9e31f), 4},
        {123, Cat({F(0), F(0)}), 4},
        {123, Cat({F(11), F(0)}), 3},
        {123, Cat({F(1), F(25)}), 3},
        {82, Cat({{0, 3, 12}, F(0)}), 2},
        {82, Cat({{0, 1, 32}, F(0)}), 18},
        {82, Cat({{1, 1, 12}, F(0)}), 19},
        {82, Cat({{7, 1, 12}, F(0)}), 17},
        {82, Cat({{0, 1, 12}, F(3000)}), 9},
        {82, Cat({{0, 1, 12}, F(-150)}), 10},
        {82, Cat({{0, 1, 12}, F(400)}), 11},  // more than a tenth of the sensor off
    };
    for (const auto &c : cases) {
        // A new device for each row, since the accepted writes would change what later rows see.
        Bench b;
        EXPECT_EQ(b.Ask(c.cmd, c.data).rc, c.rc) << "command " << int(c.cmd);
    }
}

TEST(HartDevice, LoopCurrentFollowsRangeAndTransferFunction) {
    struct Case {
        uint8_t fn;
        float lrv, urv;
        double p, mA;
    };
    // The share of the range is (p - lrv) / (urv - lrv), which also serves a reversed range: (400
    // - 1600) / (0 - 1600) = 0.75 gives 16 mA. 2400 kPa would be 28 mA and -100 kPa 3 mA, so they
    // stop at 20.5 and 3.8. Below the cutoff the root gives way to a straight line: 0.32 kPa is
    // half of 0.64 and yields half of 0.02.
    const Case cases[] = {
        {0, 0, 1600, 0, 4},
        {0, 0, 1600, 400, 8},
        {0, 0, 1600, 1600, 20},
        {0, 0, 1600, 2400, 20.5},
        {0, 0, 1600, -100, 3.8},
        {0, 1600, 0, 400, 16},  // reversed range
        {0, -100, 100, 0, 12},
        {1, 0, 1600, 400, 12},           // sqrt(0.25) = 0.5
        {1, 0, 1600, 16, 4 + 16 * 0.1},  // sqrt(0.01)
        {1, 0, 1600, 0, 4},
        {1, 0, 1600, 0.64, 4 + 16 * 0.02},  // cutoff: sqrt(0.0004)
        {1, 0, 1600, 0.32, 4 + 16 * 0.01},  // linear below it
    };
    for (const auto &c : cases) {
        HartConfig cfg;
        cfg.transfer_fn = c.fn;
        cfg.lrv = c.lrv;
        cfg.urv = c.urv;
        HartDevice dev(cfg);
        EXPECT_NEAR(dev.LoopCurrent_mA(c.p, 0), c.mA, 1e-9) << int(c.fn) << " " << c.p;
    }
    // Saturation shows in the status byte, the device's own current in command 2.
    Bench b;
    b.dev.SetPressure(2000);
    Reply r = b.Ask(2);
    EXPECT_EQ(r.status, 0x04);
    // The current stops at its limit but the percentage does not: 2000 / 1600 = 125 %.
    EXPECT_EQ(r.data, Cat({F(20.5f), F(125)}));
    b.dev.SetPressure(3000);
    // 3000 kPa is above the sensor's 2500, which adds bit 0x01 to the saturation bit 0x04.
    EXPECT_EQ(b.Ask(1).status, 0x05) << "PV beyond the sensor limit";
}

TEST(HartDevice, FixedCurrentModeAndReset) {
    Bench b;
    Reply r = b.Ask(40, F(12));
    EXPECT_EQ(r.rc, 0);
    // The reply to the command that fixes the current already carries the fixed-current bit.
    EXPECT_EQ(r.status, 0x08);
    EXPECT_EQ(r.data, F(12));
    EXPECT_TRUE(b.dev.FixedCurrent());
    EXPECT_NEAR(b.Current(1500), 12, 1e-9);
    // Current(1500) also left its pressure in the device: the percentage follows it while the
    // current stays at 12 mA.
    EXPECT_EQ(b.Ask(2).data, Cat({F(12), F(1500 / 16.f)}));
    // 0 leaves.
    r = b.Ask(40, F(0));
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ(r.data, F(0));
    EXPECT_NEAR(b.Current(800), 12, 1e-9);
    // Reset: answered, then silent for a second, fixed current gone.
    EXPECT_EQ(b.Ask(40, F(20)).rc, 0);
    // The frames below need exact distances from the reset, so they are timed from t and not by
    // Raw.
    uint64_t t = b.now + 1000;
    // The status is already 0x00: the fixed-current bit is gone in the reply to the reset itself.
    EXPECT_EQ(b.dev.HandleFrame(Master(kLong, 42), t), Slave(kLong, 42, 0, 0x00));
    EXPECT_FALSE(b.dev.FixedCurrent());
    EXPECT_NEAR(b.Current(400), 8, 1e-9);
    EXPECT_TRUE(b.dev.HandleFrame(Master(kLong, 1), t + 100'000).empty());
    EXPECT_TRUE(b.dev.HandleFrame(Master({0x80}, 0), t + 999'000).empty());
    // The silence ends at exactly one second; 999 ms was still too early.
    Bytes back = b.dev.HandleFrame(Master(kLong, 1), t + 1'000'000);
    // Stops here on an unexpected size, because the next line reads the status at index 14.
    ASSERT_EQ(back.size(), 5u + 10u + 5u + 1u);
    EXPECT_EQ(back[14], 0x20) << "cold start after the restart";
}

TEST(HartDevice, SilentDeviceDoesNotAnswer) {
    Bench b;
    b.dev.SetSilent(true);
    EXPECT_TRUE(b.Raw(b.addr, 0).empty());
    EXPECT_TRUE(b.dev.HandleFrame(Master({0x80}, 0), 0).empty());
    b.dev.SetSilent(false);
    // Silence is only a switch: once it is lifted the device answers at the same address.
    EXPECT_EQ(b.Ask(0).rc, 0);
}

// The library's current trim: fix 4 and 20 mA, read the loop, then send the
// readings with 45 and 46 while the output still sits at 20 mA.
TEST(HartDevice, OutputTrimWith45And46) {
    HartConfig c;
    c.dac_gain = 1.004f;
    c.dac_offset_mA = 0.06f;
    Bench b(c);
    b.Ask(40, F(4));
    float i4 = b.Current(0);
    b.Ask(40, F(20));
    float i20 = b.Current(0);
    // Makes sure there is an error to trim, or the checks below would pass without any trim.
    EXPECT_GT(std::fabs(i4 - 4), 0.05);
    EXPECT_EQ(b.Ask(45, F(i4)).data, F(i4));
    EXPECT_EQ(b.Ask(46, F(i20)).data, F(i20));
    // 12 mA was not a trim point, so it shows that gain and offset are both right.
    for (float point : {4.f, 12.f, 20.f}) {
        b.Ask(40, F(point));
        EXPECT_NEAR(b.Current(0), point, 1e-3) << point;
    }
    // Leaves fixed-current mode so that the output follows the pressure again: 1200 of 1600 kPa is
    // 16 mA.
    b.Ask(40, F(0));
    EXPECT_NEAR(b.Current(1200), 16, 1e-3) << "the trim holds for the measured output";
}

// The older model refuses 45/46; the library then rewrites the output
// coefficients read with 122 and written with 123.
TEST(HartDevice, OlderModelTrimsThroughCoefficients) {
    HartConfig c = tvmsim::HartOlderModelConfig();
    c.dac_gain = 0.995f;
    c.dac_offset_mA = -0.04f;
    Bench b(c);
    b.Ask(40, F(4));
    float i4 = b.Current(0);
    b.Ask(40, F(20));
    float i20 = b.Current(0);
    // Both must fail with 64, the answer to a command the device lacks, before the coefficients
    // are touched.
    EXPECT_EQ(b.Ask(45, F(i4)).rc, 64);
    EXPECT_EQ(b.Ask(46, F(i20)).rc, 64);
    Reply k = b.Ask(122);
    // Without this a refused command 122 would leave no data for ToF to read.
    ASSERT_EQ(k.rc, 0);
    float a = ToF(k.data, 0), bb = ToF(k.data, 4);
    // a2 stretches the measured span to 16 mA and b2 moves the upper point onto 20. With a = 1, bb
    // = 0 and readings of 3.94 and 19.86, a2 is 16 / 15.92 = 1.00503 and b2 is 20 - 19.86 * a2 =
    // 0.0402, which takes 3.94 to 4.
    float a2 = std::fabs(20.f - 4.f) / (i20 - i4) * a;
    float b2 = 20 * a - i20 * a2 + bb;
    EXPECT_EQ(b.Ask(123, Cat({F(a2), F(b2)})).rc, 0);
    for (float point : {4.f, 12.f, 20.f}) {
        b.Ask(40, F(point));
        EXPECT_NEAR(b.Current(0), point, 1e-4) << point;
    }
}

TEST(HartDevice, SensorTrimMakesPvReadTheReference) {
    HartConfig c;
    c.sensor_gain = 1.002f;
    c.sensor_offset_kPa = 1.5f;
    Bench b(c);
    // Applies a pressure and returns the PV from command 1, whose data is a unit code followed by
    // the float.
    auto pv = [&](double p) {
        b.dev.SetPressure(p);
        return ToF(b.Ask(1).data, 1);
    };
    // 100 * 1.002 + 1.5 = 101.7.
    EXPECT_NEAR(pv(100), 101.7, 1e-3);
    b.dev.SetPressure(100);
    // The lower trim point takes away the 1.7 kPa of error seen at 100.
    EXPECT_EQ(b.Ask(82, Cat({{246, 1, 12}, F(100)})).data, Cat({{246, 1, 12}, F(100)}));
    EXPECT_NEAR(pv(100), 100, 1e-3);
    // 1500 * 1.002 + 1.5 - 1.7 = 1502.8: one trim point cannot correct the gain.
    EXPECT_NEAR(pv(1500), 1502.8, 1e-2) << "zero shifted, slope kept";
    // Upper point too close to the lower one.
    b.dev.SetPressure(110);
    EXPECT_EQ(b.Ask(82, Cat({{0, 2, 12}, F(110)})).rc, 13);
    b.dev.SetPressure(1500);
    // 15 bar is 1500 kPa. This point goes to variable 0 and the lower one went to 246, yet both
    // act on the same trim, as the readings below show.
    EXPECT_EQ(b.Ask(82, Cat({{0, 2, 7}, F(15)})).rc, 0) << "upper point in bar";
    EXPECT_NEAR(pv(1500), 1500, 1e-3);
    EXPECT_NEAR(pv(100), 100, 1e-3);
    EXPECT_NEAR(pv(800), 800, 1e-3);
    EXPECT_NEAR(b.Current(800), 12, 1e-5);
    // Both points are reported in kPa, also the one written in bar.
    EXPECT_EQ(b.Ask(80, {0}).data, Cat({{0, 12}, F(100), F(1500)}));
}

TEST(HartDevice, PackedAsciiTexts) {
    HartConfig c;
    c.tag = "pt-7a";
    c.descriptor = "Line 2 ~ inlet";
    c.message = "HELLO";
    Bench b(c);
    Reply r = b.Ask(13);
    ASSERT_EQ(r.data.size(), 21u);
    // 'P' 'T' '-' '7' -> 010000 010100 101101 110111
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 3), Bytes({0x41, 0x4B, 0x77}));
    // The date follows 6 bytes of tag and 12 of descriptor.
    EXPECT_EQ(Bytes(r.data.begin() + 18, r.data.end()), Bytes({15, 3, 121}));
    // Three bytes hold four 6-bit characters. Codes below 32 stand for '@' to '_' and get 64 back,
    // so 16 becomes 'P'; the others are plain ASCII, such as 45 for '-'.
    auto unpack = [](const Bytes &d, size_t from, size_t n) {
        std::string s;
        for (size_t i = from; i + 3 <= from + n; i += 3) {
            uint32_t g = uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8 | d[i + 2];
            for (int sh = 18; sh >= 0; sh -= 6) {
                int v = (g >> sh) & 0x3F;
                s.push_back(char(v < 32 ? v + 64 : v));
            }
        }
        return s;
    };
    // Lower case is sent as upper case and the text is padded with blanks to its 8 characters.
    EXPECT_EQ(unpack(r.data, 0, 6), "PT-7A   ");
    // '~' has no 6-bit code and is sent as '?'.
    EXPECT_EQ(unpack(r.data, 6, 12), "LINE 2 ? INLET  ");
    r = b.Ask(12);
    ASSERT_EQ(r.data.size(), 24u);
    // 24 bytes hold 32 characters: the five of the text and 27 blanks.
    EXPECT_EQ(unpack(r.data, 0, 24), "HELLO" + std::string(27, ' '));
    // Written texts come back as sent.
    Bytes msg = r.data;
    // 04 10 41 is four times 000001, the code of 'A'. These three bytes replace "HELL" and leave
    // the 'O' in place.
    msg[0] = 0x04;
    msg[1] = 0x10;
    msg[2] = 0x41;  // "AAAA"
    EXPECT_EQ(b.Ask(17, msg).rc, 0);
    EXPECT_EQ(unpack(b.Ask(12).data, 0, 24), "AAAAO" + std::string(27, ' '));
}
