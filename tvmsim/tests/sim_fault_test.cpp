// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted faults, HART pass-through and the virtual port binding.
#include "sim_harness.h"

#include <cmath>

using namespace simtest;

namespace {

// Drives a simulator through its scripted faults and checks the exact bytes that come back. Most
// tests build a Harness, set faults by direct calls, by fault words or by a timed scenario, then
// send requests while the virtual clock is moved by hand; nothing arrives unless time advances.
// HART tests first route the modem with a "3;5;n;" request sent at 9600 baud, then send raw frames
// at 1200 baud with odd parity and take the replies apart with SlaveFrame. The last test goes
// through the platform's port calls instead of the harness.
const std::string kIdentity = "!1;$0;84;2709\r";

TEST(SimFault, DropRepliesOfOneAddressOrCommand) {
    Harness h;
    // The arguments are count, address and command. Replies from address 1 pass without using up
    // the count of two, so it is spent by the two requests to address 3.
    ASSERT_EQ(tvmsim_DropReplies(h.sim, 2, 3, TVMSIM_ANY), 0);
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    EXPECT_EQ(h.Exchange("3;1;10;"), "");
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    EXPECT_EQ(h.Exchange("3;5;1;"), "");
    EXPECT_EQ(h.Exchange("3;1;10;"), "!3;$0;255;42180\r");
    ASSERT_EQ(tvmsim_DropReplies(h.sim, 1, 1, 1), 0);
    // This reply matches the address but not command 1, so the rule stays armed for the next
    // request.
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    EXPECT_EQ(h.Exchange("1;1;"), "");
    EXPECT_TRUE(h.Ask("1;1;").ok);
    EXPECT_EQ(tvmsim_DropReplies(h.sim, 0, 1, 1), -1);
}

// "drop count=8" given three times, a few requests apart: the drops
// overlap, so the calibrator answers right after the last eight, and the
// CMU at its own address answers all along.
TEST(SimFault, RepeatedDropsOverlapInsteadOfPilingUp) {
    Harness h;
    char err[128] = "";
    int dropped = 0;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(tvmsim_Fault(h.sim, "drop count=8 address=1", err, sizeof err), 0) << err;
        // The third drop is left untouched here, so its full count of eight is still there for the
        // loop below.
        if (k == 2) break;
        for (int i = 0; i < 3; ++i) dropped += h.Exchange("1;0;").empty();
        EXPECT_EQ(h.Exchange("3;1;10;"), "!3;$0;255;42180\r");
    }
    // Two rounds of three. Each repeat brings the remaining 5 back to 8; if the counts added up,
    // 24 - 6 = 18 replies would still be lost instead of 8.
    EXPECT_EQ(dropped, 6);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.Exchange("1;0;"), "") << "request " << i + 1;
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    // Rules of other filters still count on their own.
    ASSERT_EQ(tvmsim_Fault(h.sim, "drop count=2 address=1 command=0", err, sizeof err), 0) << err;
    ASSERT_EQ(tvmsim_Fault(h.sim, "drop count=1 address=any", err, sizeof err), 0) << err;
    // This one lost reply counts against both rules: "any" is used up and the command 0 rule has
    // one left. Two requests fail in total, not three.
    EXPECT_EQ(h.Exchange("1;0;"), "");
    EXPECT_EQ(h.Exchange("1;0;"), "");
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
}

TEST(SimFault, CorruptedCrcAndNoiseBeforeTheFrame) {
    Harness h;
    tvmsim_CorruptReplies(h.sim, 1, TVMSIM_ANY, TVMSIM_ANY);
    std::string bad = h.Exchange("1;0;");
    // Only the checksum is changed, from 2709 to 2710; the fields stay readable, so a receiver
    // notices only by computing the CRC itself.
    EXPECT_EQ(bad, "!1;$0;84;2710\r");
    EXPECT_FALSE(ParseReply(bad).ok);
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);

    tvmsim_NoiseBeforeReplies(h.sim, 1, 1, 0, 12);
    std::string noisy = h.Exchange("1;0;");
    ASSERT_EQ(noisy.size(), 12 + kIdentity.size());
    EXPECT_EQ(noisy.substr(12), kIdentity);
    // The noise holds no '!', so a parser that looks for the first '!' still finds the true start
    // of the frame.
    EXPECT_EQ(noisy.find('!'), 12u);
    EXPECT_EQ(noisy.substr(0, 12).find('\xFF'), std::string::npos);
}

TEST(SimFault, DelayedAndTricklingReplies) {
    Harness h;
    tvmsim_DelayReplies(h.sim, 1, 1, TVMSIM_ANY, 300);
    EXPECT_EQ(h.Exchange("1;0;", 250), "");
    // 250 + 200 ms is past the 300 ms delay. Take is used because another Exchange would throw
    // away the late reply and send a new request.
    plat_Advance(200);
    EXPECT_EQ(h.Take(), kIdentity);

    tvmsim_TrickleReplies(h.sim, 1, TVMSIM_ANY, TVMSIM_ANY, 20);
    // Sent without Exchange, which would clear at_us on its way out; the arrival times are needed
    // below.
    h.Send(Frame("1;0;"));
    plat_Advance(1000);
    ASSERT_EQ(h.out, kIdentity);
    // The gap is the 20 ms trickle plus one character of 10 bits at 9600 baud (1042 us), about
    // 21042 us.
    for (size_t i = 1; i < h.at_us.size(); ++i)
        EXPECT_NEAR(double(h.at_us[i] - h.at_us[i - 1]), 20000 + 1e7 / 9600, 2.0);
}

TEST(SimFault, UnpluggedDeviceHearsNothingUntilBack) {
    Harness h;
    ASSERT_EQ(tvmsim_Unplug(h.sim, 2000), 0);
    tvmsim_Status st;
    tvmsim_GetStatus(h.sim, &st);
    EXPECT_EQ(st.plugged, 0);
    EXPECT_EQ(h.Exchange("1;0;", 1000), "");
    plat_Advance(1000);
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    tvmsim_GetStatus(h.sim, &st);
    EXPECT_EQ(st.plugged, 1);
}

TEST(SimFault, ScenarioSchedulesFaultsAndConsoleWordsApplyThem) {
    Harness h(
        "[channel1]\ntype = plain\n"
        "[fault]\nat = 1\naction = drop\naddress = 1\n"
        "[fault 2]\nat = 2\naction = channel_state\nchannel = 1\nvalue = 3\n");
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    plat_Advance(1000);
    EXPECT_EQ(h.Exchange("1;0;"), "");
    EXPECT_EQ(h.Exchange("1;0;"), kIdentity);
    plat_Advance(1000);
    tvmsim_Status st;
    tvmsim_GetStatus(h.sim, &st);
    EXPECT_EQ(st.state[0], 3);

    char err[200] = "";
    EXPECT_EQ(tvmsim_Fault(h.sim, "channel_state channel=1 value=auto", err, sizeof err), 0) << err;
    EXPECT_EQ(tvmsim_Fault(h.sim, "identity value=12", err, sizeof err), 0) << err;
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;12;43078\r");
    EXPECT_EQ(tvmsim_Fault(h.sim, "drop count=1 command=1", err, sizeof err), 0) << err;
    EXPECT_EQ(h.Exchange("1;1;"), "");
    const struct {
        const char *text, *error;
    } bad[] = {
        {"explode", "'explode' is not one of"},
        {"flip channel=5 contact=1", "'5' out of range"},
        {"flip channel=2", "flip needs channel and contact"},
        {"delay count=2", "needs ms"},
        {"drop count", "expected key=value"},
        {"", "no fault given"},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(tvmsim_Fault(h.sim, b.text, err, sizeof err), -1) << b.text;
        EXPECT_NE(std::string(err).find(b.error), std::string::npos) << b.text << ": " << err;
    }
    tvmsim_GetStatus(h.sim, &st);
    EXPECT_EQ(st.state[0], 0);
}

// ---- HART through the CMU's modem -----------------------------------------

std::string Hex(const std::string &s) {
    std::string r;
    // Two digits, a space and the terminating zero fill the four bytes exactly.
    char b[4];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X ", c), r += b;
    return r;
}

std::string HartRequest(std::string frame) {  // delimiter .. data; adds preambles, checksum
    char sum = 0;
    for (char c : frame) sum = char(sum ^ c);
    return std::string(5, '\xFF') + frame + sum;
}

// The explicit length keeps the zero bytes, at which a plain literal would end. With five
// preambles and the checksum the request is 10 characters.
const std::string kShort0 = HartRequest(std::string("\x02\x80\x00\x00", 4));

// Checks the slave frame: preambles, ACK delimiter, byte count, parity.
// Returns delimiter .. checksum, empty when malformed.
std::string SlaveFrame(const std::string &r) {
    size_t i = r.find_first_not_of('\xFF');
    if (i == std::string::npos || i < 2) return "";
    std::string f = r.substr(i);
    // The top bit of the delimiter marks a five-byte address instead of one byte.
    size_t adr = (uint8_t(f[0]) & 0x80) ? 5 : 1;
    // Delimiter, command, byte count and checksum make the 4. The first test guards the read of
    // the count at adr + 2. A short reply with count 24 must be 1 + 4 + 24 = 29 bytes.
    if (f.size() < adr + 4 || f.size() != adr + 4 + uint8_t(f[adr + 2])) return "";
    char sum = 0;
    for (size_t k = 0; k + 1 < f.size(); ++k) sum = char(sum ^ f[k]);
    return sum == f.back() ? f : "";
}

TEST(SimHart, FramesPassThroughToTheRoutedChannel) {
    Harness h;
    EXPECT_EQ(h.Exchange("3;5;0;"), "!3;$0;63544\r");
    uint64_t t0 = plat_NowUs();
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    std::string f = SlaveFrame(h.out);
    ASSERT_FALSE(f.empty()) << Hex(h.out);
    EXPECT_EQ(uint8_t(f[0]), 0x06);  // short ACK
    EXPECT_EQ(uint8_t(f[2]), 0x00);  // command 0
    EXPECT_EQ(uint8_t(f[3]), 24);    // revision 7: 22 bytes + 2 status
    EXPECT_EQ(uint8_t(f[6]), 254);
    EXPECT_EQ(f.substr(7, 2), "\xE0\xCB");  // expanded device type
    // At 1200 baud, 11 bits a character, after the request and a turnaround;
    // the first character handed over when it has arrived, the rest whole
    // when the last has left the wire.
    const double char_us = 11e6 / 1200;
    double request_end = double(t0) + kShort0.size() * char_us;
    EXPECT_NEAR(double(h.at_us.front()), request_end + 25000 + char_us, 2);
    EXPECT_EQ(h.at_us[1], h.at_us.back());
    EXPECT_GE(double(h.at_us.back()), request_end + 25000 + h.out.size() * char_us - 2);
    h.Take();

    // The older model on channel 2 answers with revision 5 data and refuses
    // the output trim.
    EXPECT_EQ(h.Ask("3;5;1;").status, 0);
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    f = SlaveFrame(h.Take());
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(uint8_t(f[3]), 14);
    EXPECT_EQ(f.substr(7, 2), "\x99\x7F");
    std::string long45 = HartRequest(std::string("\x82\x99\x7F\x00\xD4\x31\x2D\x04", 8) +
                                     std::string("\x40\x80\x00\x00", 4));  // 4.0 mA
    h.Send(long45, kHart);
    plat_Advance(1000);
    f = SlaveFrame(h.Take());
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(uint8_t(f[6]), 0x2D);
    EXPECT_EQ(uint8_t(f[8]), 64);  // command not implemented
}

TEST(SimHart, NoAnswerWithoutRouteSettingsLoopOrDevice) {
    Harness h;
    h.Send(kShort0, kHart);  // modem not connected yet
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    h.Ask("3;5;0;");
    h.Send(kShort0, kUail);  // at 9600 baud
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    h.Send(kShort0, plat_Line{1200, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0});
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    tvmsim_SetChannelState(h.sim, 0, 1);  // open loop
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    tvmsim_SetChannelState(h.sim, 0, -1);
    tvmsim_SetHartSilent(h.sim, 0, 1);
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    tvmsim_SetHartSilent(h.sim, 0, 0);
    h.Ask("3;5;2;");  // plain transmitter
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    h.Ask("3;5;0;");
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_FALSE(SlaveFrame(h.Take()).empty());
}

TEST(SimHart, ReplyFaultsApplyToHartReplies) {
    Harness h;
    h.Ask("3;5;0;");
    // TVMSIM_HART stands in the address position, and the command filter then matches the HART
    // command number.
    tvmsim_CorruptReplies(h.sim, 1, TVMSIM_HART, 0);
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    std::string bad = h.Take();
    EXPECT_FALSE(bad.empty());
    // Bytes do arrive, but SlaveFrame rejects them; a dropped reply, below, leaves nothing at all.
    EXPECT_TRUE(SlaveFrame(bad).empty());
    tvmsim_DropReplies(h.sim, 1, TVMSIM_HART, TVMSIM_ANY);
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_EQ(h.Take(), "");
    h.Send(kShort0, kHart);
    plat_Advance(1000);
    EXPECT_FALSE(SlaveFrame(h.Take()).empty());
}

// ---- bound to a virtual port --------------------------------------------

TEST(SimVirtualPort, AnswersOnTheVirtualPortAndUnplugs) {
    plat_UseVirtualTime(1, 5000);
    tvmsim_Sim *sim = tvmsim_Create(nullptr, nullptr, 0);
    ASSERT_EQ(tvmsim_AttachVirtual(sim, 9), 0);
    plat_Port p = plat_PortOpen(9, &kUail);
    ASSERT_NE(p, PLAT_INVALID_PORT);
    std::string rq = Frame("1;8;1;");
    plat_PortWrite(p, rq.data(), uint32_t(rq.size()));
    plat_Advance(100);
    plat_PortPurge(p);
    rq = Frame("1;0;");
    plat_PortWrite(p, rq.data(), uint32_t(rq.size()));
    plat_Advance(20);  // request 14 ms, reply 2 ms + 14 ms
    EXPECT_LT(plat_PortBytesWaiting(p), int(kIdentity.size()));
    plat_Advance(30);
    char buf[64] = {};
    int n = plat_PortRead(p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), kIdentity);

    tvmsim_Unplug(sim, 3000);
    EXPECT_EQ(plat_PortBytesWaiting(p), -1);
    plat_PortClose(p);
    EXPECT_EQ(plat_PortOpen(9, &kUail), PLAT_INVALID_PORT);
    plat_Advance(3000);
    p = plat_PortOpen(9, &kUail);
    ASSERT_NE(p, PLAT_INVALID_PORT);
    plat_PortWrite(p, rq.data(), uint32_t(rq.size()));
    plat_Advance(100);
    n = plat_PortRead(p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), kIdentity);
    plat_PortClose(p);
    tvmsim_Destroy(sim);
    plat_UseVirtualTime(0, 0);
}

}  // namespace
