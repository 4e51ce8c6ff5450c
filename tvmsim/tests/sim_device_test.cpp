// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated calibrator and CMU at byte level: hand-made request frames,
// replies checked byte for byte, line settings, garbage and timing.
#include "sim_harness.h"

#include <cmath>

using namespace simtest;

namespace {

struct Case {
    const char *request;  // payload, the CRC is added
    const char *reply;    // the whole reply frame
};

// Replies with fixed contents (default scenario, nothing changed yet).
const Case kTable[] = {
    // calibrator
    {"1;0;", "!1;$0;84;2709\r"},
    {"1;9;", "!1;$0;12K-0457;14.03.2023;0000C8C2;00401C45;61880\r"},
    {"1;11;", "!1;$0;2;5;17;63685\r"},
    {"1;16;", "!1;$0;2;0;3;0;1;0;00000000;CDCC4C3D;0AD7A33C;23131\r"},
    {"1;99;", "!1;$1;43072\r"},          // unknown command
    {"1;0;5;", "!1;$2;22592\r"},         // argument where none belongs
    {"1;x;", "!1;$2;22592\r"},           // command not a number
    {"1;2;1000;", "!1;$2;22592\r"},      // set point not 8 hex digits
    {"1;2;00803B45;", "!1;$6;38978\r"},  // 3000 kPa, above the range
    {"1;2;0000807F;", "!1;$6;38978\r"},  // infinity
    {"1;3;3;", "!1;$6;38978\r"},
    {"1;3;a;", "!1;$2;22592\r"},
    {"1;8;2;", "!1;$6;38978\r"},
    {"1;17;1;0;3;0;1;0;00000000;CDCC4C3D;", "!1;$2;22592\r"},            // eight fields
    {"1;17;1;9;3;0;1;0;00000000;CDCC4C3D;0AD7A33C;", "!1;$6;38978\r"},   // units 9
    {"1;17;1;0;3;0;31;0;00000000;CDCC4C3D;0AD7A33C;", "!1;$6;38978\r"},  // averaging 31
    {"1;17;1;0;3;0;1;0;00803B45;CDCC4C3D;0AD7A33C;", "!1;$6;38978\r"},   // set point 3000
    {"1;17;1;0;3;0;1;0;00000000;CDCC4C3D;0AD7A3;", "!1;$2;22592\r"},     // short float
    // CMU
    {"3;40;2;", "!3;$7;51258\r"},     // only file 1 exists
    {"3;41;16;0;", "!3;$5;43067\r"},  // no file open
    {"3;42;16;", "!3;$5;43067\r"},
    {"3;1;10;", "!3;$0;255;42180\r"},  // no contact active at 0 kPa
    {"3;1;11;", "!3;$3;2104\r"},
    {"3;1;", "!3;$2;38969\r"},
    {"3;5;4;", "!3;$6;22587\r"},
    {"3;5;2;", "!3;$0;63544\r"},
    {"3;77;", "!3;$1;26681\r"},
};

TEST(SimDevice, CommandTableByteForByte) {
    Harness h;
    for (const Case &c : kTable) EXPECT_EQ(h.Exchange(c.request), c.reply) << "request " << c.request;
}

TEST(SimDevice, SettingsWrittenAreReadBackAndRangeFollows) {
    Harness h;
    std::string fields = "0;6;2;1;10;1;" + HexFloat(250.0f) + ";" + HexFloat(1.5f) + ";" + HexFloat(0.5f) + ";";
    // Storing takes the device a while: no reply within the first 100 ms.
    h.Send(Frame("1;17;" + fields));
    plat_Advance(100);
    EXPECT_EQ(h.Take(), "");
    plat_Advance(1000);
    EXPECT_EQ(ParseReply(h.Take()).status, 0);
    Parsed r = h.Ask("1;16;");
    ASSERT_TRUE(r.ok);
    std::string back;
    for (const std::string &f : r.fields) back += f + ";";
    EXPECT_EQ(back, fields);
    // Set point out of the calibrator's range: refused, the old one kept.
    EXPECT_EQ(h.Ask("1;2;" + HexFloat(-100.5f) + ";").status, 6);
    EXPECT_EQ(h.Ask("1;2;" + HexFloat(-100.0f) + ";").status, 0);
    EXPECT_EQ(h.Ask("1;16;").fields[6], HexFloat(-100.0f));
}

TEST(SimDevice, IdentityCodeIsConfigurable) {
    Harness h("[simulator]\nidentity = 12\n");
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;12;43078\r");
    tvmsim_SetIdentityCode(h.sim, 84);
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;84;2709\r");
}

TEST(SimDevice, MeasurementAtRest) {
    Harness h;
    Parsed r = h.Ask("1;1;");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_NEAR(FromHexFloat(r.fields[0]), 0.0, 0.05);   // gauge, vented
    EXPECT_NEAR(FromHexFloat(r.fields[1]), 101.3, 0.5);  // barometric
}

TEST(SimDevice, OnlyRequestsAtTheRightLineSettingsAreAnswered) {
    Harness h;
    const plat_Line wrong[] = {
        {9600, 8, PLAT_EVENPARITY, PLAT_ONESTOPBIT, 0}, {9600, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0},
        {19200, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0},  {1200, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0},  // HART settings
        {9600, 7, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0},
    };
    for (const plat_Line &l : wrong) {
        h.Send(Frame("1;0;"), l);
        plat_Advance(200);
        EXPECT_EQ(h.Take(), "") << l.baud << " parity " << int(l.parity);
    }
    // A frame whose first half came at other settings is lost as a whole.
    std::string f = Frame("1;0;");
    h.Send(f.substr(0, 4), wrong[0]);
    h.Send(f.substr(4));
    plat_Advance(100);
    EXPECT_EQ(h.Take(), "");
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;84;2709\r");
}

TEST(SimDevice, GarbageAndBrokenFramesAreIgnored) {
    Harness h;
    std::string good = Frame("1;0;");
    const std::string bad[] = {
        ":1;0;50730\r",                                    // no lead-in
        "\xFF:1;0;50731\r",                                // CRC wrong by one
        "\xFF:1;0;\r",                                     // no CRC
        "\xFF:2;0;" + std::to_string(Crc("2;0;")) + "\r",  // nobody at address 2
        "\xFF:1;0; 50730\r",                               // control character inside
        "\xFF:1;0;99999\r",
        "\xFF:;;" + std::to_string(Crc(";;")) + "\r",
        std::string("\xFF:1;0", 6) + std::string(600, '7') + "\r",
    };
    for (const std::string &b : bad) {
        h.Send(b);
        plat_Advance(1000);
        EXPECT_EQ(h.Take(), "") << b;
    }
    // Random bytes, then a good frame: only the good frame is answered.
    uint32_t x = 12345;
    std::string noise;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += char(x >> 24);
    }
    h.Send(noise);
    plat_Advance(4000);
    h.Take();
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;84;2709\r");
    // Noise right before a frame does not hide it.
    h.Send("abc;12\r\x01" + good);
    plat_Advance(150);
    EXPECT_EQ(h.Take(), "!1;$0;84;2709\r");
}

// Every request with a correct CRC to address 1 or 3 gets exactly one
// well-formed reply, whatever its command and arguments; noise at the HART
// settings reaches a transmitter's receiver without harm.
TEST(SimDevice, AnyWellFormedRequestGetsOneWellFormedReply) {
    Harness h("[simulator]\ncmu_frames = off\n[channel1]\ntype = hart\n");
    uint32_t x = 99;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    const std::string chars = "0123456789ABCDEF-.xyz";
    for (int i = 0; i < 1500; ++i) {
        std::string payload = (next(2) ? "1;" : "3;") + std::to_string(next(50)) + ";";
        for (uint32_t a = next(11); a > 0; --a) {
            for (uint32_t k = next(10); k > 0; --k) payload += chars[next(uint32_t(chars.size()))];
            payload += ';';
        }
        std::string r = h.Exchange(payload, 700);
        Parsed p = ParseReply(r);
        ASSERT_TRUE(p.ok) << payload << " -> " << r;
        EXPECT_EQ(r.find('!', 1), std::string::npos) << payload;
        EXPECT_EQ(std::to_string(p.address), payload.substr(0, 1));
    }
    h.Ask("3;5;0;");
    std::string noise;
    for (int i = 0; i < 4000; ++i) noise += char(next(3) ? next(256) : 0xFF);
    h.Send(noise, kHart);
    plat_Advance(60000);
    h.Take();
    h.Send(std::string(5, '\xFF') + std::string("\x02\x80\x00\x00\x82", 5), kHart);
    plat_Advance(1000);
    EXPECT_EQ(h.Take().substr(5, 1), "\x06");
}

// The request takes 10 bits a character at 9600 baud to arrive, the reply
// starts after the turnaround and takes the same character time; it is
// handed over whole when its last character has left the wire.
TEST(SimDevice, RepliesLeaveAtTheCharacterTime) {
    Harness h;
    h.Take();
    std::string rq = Frame("1;0;");
    uint64_t t0 = plat_NowUs();
    h.Send(rq);
    plat_Advance(100);
    const double char_us = 10e6 / 9600;
    std::string r = h.out;
    ASSERT_EQ(r, "!1;$0;84;2709\r");
    double request_end = t0 + rq.size() * char_us;
    EXPECT_EQ(h.at_us.front(), h.at_us.back());             // one handover
    double arrived = double(h.at_us.back()) - request_end;  // turnaround + the reply's characters
    EXPECT_NEAR(arrived, 2000 + r.size() * char_us, 2.0);
}

// The same at the HART settings: 11 bits a character at 1200 baud, the
// transmitter's turnaround (25 ms); the first character is handed over as
// soon as it has arrived (a host hears the carrier then), the rest whole.
TEST(SimDevice, HartRepliesLeaveAtTheCharacterTime) {
    Harness h("[simulator]\ncmu_frames = off\n[channel1]\ntype = hart\n");
    ASSERT_EQ(h.Ask("3;5;0;").status, 0);
    const std::string rq = std::string(5, '\xFF') + std::string("\x02\x80\x00\x00\x82", 5);
    const uint64_t t0 = plat_NowUs();
    h.Send(rq, kHart);
    plat_Advance(1000);
    const double char_us = 11e6 / 1200;
    const std::string r = h.out;
    ASSERT_GT(r.size(), 10u);
    EXPECT_EQ(r.substr(5, 1), "\x06");
    const double request_end = double(t0) + double(rq.size()) * char_us;
    EXPECT_NEAR(double(h.at_us.front()) - request_end, 25000 + char_us, 2.0);
    for (size_t i = 1; i < h.at_us.size(); ++i) EXPECT_EQ(h.at_us[i], h.at_us.back()) << i;
    EXPECT_NEAR(double(h.at_us.back()) - request_end, 25000 + double(r.size()) * char_us, 2.0);
}

TEST(SimDevice, RunsRepeatExactly) {
    auto run = [] {
        Harness h;
        std::string all;
        all += h.Exchange("1;2;" + HexFloat(500.0f) + ";");
        all += h.Exchange("1;3;1;");
        for (int i = 0; i < 20; ++i) {
            plat_Advance(400);
            all += h.Exchange("1;1;");
            all += h.Exchange("3;40;1;") + h.Exchange("3;41;16;0;") + h.Exchange("3;42;16;");
        }
        return all;
    };
    std::string a = run(), b = run();
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 1000u);
}

}  // namespace
