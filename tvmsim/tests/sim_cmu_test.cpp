// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated CMU: file 1, channel states, switch inputs, and the frames
// it sends on its own while the calibrator is not under PC control.
#include "sim_harness.h"

using namespace simtest;

namespace {

std::vector<uint8_t> ReadBlock(Harness &h, int offset, int count) {
    EXPECT_EQ(h.Ask("3;40;1;").status, 0);
    EXPECT_EQ(h.Ask("3;41;" + std::to_string(offset) + ";0;").status, 0);
    Parsed r = h.Ask("3;42;" + std::to_string(count) + ";");
    EXPECT_EQ(r.status, 0);
    std::vector<uint8_t> b;
    if (r.fields.size() == 1)
        for (size_t i = 0; i + 1 < r.fields[0].size(); i += 2)
            b.push_back(uint8_t(std::stoul(r.fields[0].substr(i, 2), nullptr, 16)));
    return b;
}

std::vector<float> Currents(Harness &h) {
    std::vector<uint8_t> b = ReadBlock(h, 16, 16);
    std::vector<float> f(4);
    if (b.size() == 16) std::memcpy(f.data(), b.data(), 16);
    return f;
}

int StatusWord(Harness &h) {
    std::vector<uint8_t> b = ReadBlock(h, 56, 2);
    return b.size() == 2 ? b[0] | (b[1] << 8) : -1;
}

TEST(SimCmu, FileOneHoldsCurrentsAndChannelStates) {
    Harness h;
    std::vector<float> i = Currents(h);
    EXPECT_NEAR(i[0], 4.0, 0.01);  // HART transmitter at 0 kPa
    EXPECT_NEAR(i[1], 4.0, 0.01);
    EXPECT_NEAR(i[2], 4.0, 0.01);    // plain transmitter
    EXPECT_EQ(i[3], 0.0f);           // pressure switch: no loop
    EXPECT_EQ(StatusWord(h), 0x40);  // channel 4 (index 3) state 1
    // The read position moves on; past the end is refused.
    EXPECT_EQ(ReadBlock(h, 60, 4).size(), 4u);
    EXPECT_EQ(h.Ask("3;42;1;").status, 12);
    EXPECT_EQ(h.Ask("3;41;65;0;").status, 12);
    EXPECT_EQ(h.Ask("3;41;8;1;").status, 12);
    EXPECT_EQ(h.Ask("3;41;0;0;").status, 0);
    EXPECT_EQ(h.Ask("3;42;0;").status, 12);
    EXPECT_EQ(h.Ask("3;42;64;", 300).fields.at(0).size(), 128u);  // 150 ms on the line
    // Opening a file that does not exist closes the open one.
    EXPECT_EQ(h.Ask("3;40;3;").status, 7);
    EXPECT_EQ(h.Ask("3;41;0;0;").status, 5);
}

TEST(SimCmu, ChannelStateFromFaultShowsInStatusWordAndCurrent) {
    Harness h;
    ASSERT_EQ(tvmsim_SetChannelState(h.sim, 1, 2), 0);
    ASSERT_EQ(tvmsim_SetChannelState(h.sim, 3, 0), 0);
    EXPECT_EQ(StatusWord(h), 0x08);
    std::vector<float> i = Currents(h);
    EXPECT_EQ(i[1], 0.0f);
    EXPECT_NEAR(i[0], 4.0, 0.01);
    tvmsim_SetChannelState(h.sim, 1, -1);
    tvmsim_SetChannelState(h.sim, 3, -1);
    EXPECT_EQ(StatusWord(h), 0x40);
    EXPECT_EQ(tvmsim_SetChannelState(h.sim, 4, 0), -1);
}

TEST(SimCmu, ContactsCanBeForcedAndReleased) {
    Harness h;
    EXPECT_EQ(h.Ask("3;1;10;").fields[0], "255");
    tvmsim_SetContact(h.sim, 3, 1, TVMSIM_TOGGLE);  // channel 4, contact 2
    EXPECT_EQ(h.Ask("3;1;10;").fields[0], "127");
    tvmsim_SetContact(h.sim, 0, 0, 1);  // channel 1, contact 1
    EXPECT_EQ(h.Ask("3;1;10;").fields[0], "126");
    tvmsim_SetContact(h.sim, 3, 1, TVMSIM_FOLLOW);
    tvmsim_SetContact(h.sim, 0, 0, TVMSIM_TOGGLE);
    EXPECT_EQ(h.Ask("3;1;10;").fields[0], "255");
    EXPECT_EQ(tvmsim_SetContact(h.sim, 0, 2, 1), -1);
}

// Not under PC control, the CMU sends a frame of address 3 about every
// 0.5 s; command 8 turns that off and on.  The frames come back at the
// instants they had (every 0.5 s from the start at 1 s), however long the
// PC had the control.
TEST(SimCmu, FramesOnItsOwnFollowPcMode) {
    Harness h(nullptr, false);
    plat_Advance(1100);
    std::string got = h.Take();
    size_t first = got.find('\r');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(got.rfind("!3;", 0), 0u);
    Parsed f = ParseReply(got.substr(0, first + 1));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.status, -1);  // no status part
    ASSERT_EQ(f.fields.size(), 3u);
    EXPECT_EQ(f.fields[0].size(), 32u);                       // the four currents
    EXPECT_EQ(f.fields[1], "64");                             // status word
    EXPECT_EQ(ParseReply(got.substr(first + 1)).address, 3);  // the second one
    EXPECT_EQ(h.Exchange("1;8;1;"), "!1;$0;14401\r");
    plat_Advance(2000);
    EXPECT_EQ(h.Take(), "");
    EXPECT_EQ(h.Exchange("1;8;0;"), "!1;$0;14401\r");
    ASSERT_EQ(plat_NowUs(), 4'400'000u);
    plat_Advance(600);
    ASSERT_FALSE(h.at_us.empty());
    const uint64_t arrived = h.at_us.front();
    const std::string frame = h.Take();
    EXPECT_EQ(frame.rfind("!3;", 0), 0u);
    // handed over whole when its last character has left the wire (8N1)
    EXPECT_EQ(arrived, 4'500'000u + (frame.size() * 10 * 1'000'000 + 4800) / 9600);
}

TEST(SimCmu, SilentCalibratorSendsNothingUntilAsked) {
    Harness h("[simulator]\ncmu_frames = off\n", false);
    plat_Advance(3000);
    EXPECT_EQ(h.Take(), "");
    EXPECT_EQ(h.Exchange("1;0;"), "!1;$0;84;2709\r");
    tvmsim_SetCmuFrames(h.sim, 1);
    plat_Advance(600);
    EXPECT_EQ(h.Take().rfind("!3;", 0), 0u);
}

}  // namespace
