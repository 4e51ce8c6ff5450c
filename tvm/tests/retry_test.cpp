// SPDX-License-Identifier: GPL-3.0-or-later
// The retry rules against a calibrator that never answers: how often a
// command goes out, how far apart, and where the chain goes then.
#include <string>
#include <vector>

#include "support/virtual_link.h"

namespace {

constexpr int kCom = 6;

struct Sent {
    std::string payload;
    uint32_t tick_ms;
};
std::vector<Sent> sent;
std::string line;

void silent_device(void *, uint8_t b, const plat_Line *) {
    if (b != '\r') {
        line.push_back(char(b));
        return;
    }
    sent.push_back({line.substr(2), plat_GetTickCount()});  // after FF ':'
    line.clear();
}

int error_step_runs = 0;
int error_step() { return ++error_step_runs; }

// The receiving steps under test.
int receive_with_control_rule() {
    if (!IsRxUailOk()) tvm_Control_repErr(" test ");
    return 0;
}
int receive_with_settings_rule() {
    if (!IsRxUailOk()) tvm_WriteSettings_repErr();
    return 0;
}
int receive_with_repeat_ok() {
    if (RepeatUailTxOk(error_step, 6)) ToNext(error_step, 0);
    return 0;
}

struct Retry : VirtualLink {
    void SetUp() override {
        VirtualLink::SetUp();
        plat_VirtualDevice d{};
        d.received = silent_device;
        plat_VirtualPortAttach(kCom, &d);
        open_calibrator_port(kCom);
        sent.clear();
        line.clear();
        error_step_runs = 0;
    }
    void TearDown() override {
        plat_VirtualPortDetach(kCom);
        VirtualLink::TearDown();
    }
    // Sends a command now and makes `step` read its reply after `delay` ticks.
    static void send_and_wait(TStep step, int delay) {
        Uail.adr = 1;
        Uail_txI(3, 1);
        ToNext(step, delay);
    }
};

TEST_F(Retry, ControlRuleResendsTwiceSixTicksApartThenGivesUp) {
    send_and_wait(receive_with_control_rule, 5);
    plat_Advance(25 * TVM_TICK_MS);
    ASSERT_EQ(sent.size(), 3u) << "one transmission and two repeats";
    EXPECT_EQ(Dev.LinkState, LINK_SEARCHING) << "gave up into a new search";
    for (const Sent &s : sent) EXPECT_EQ(s.payload.substr(0, 6), "1;3;1;");
    EXPECT_EQ(sent[1].payload, sent[0].payload) << "the same frame, CRC included";
    // the receive runs at tick 6; each repeat waits 5 more ticks: 6 ticks apart
    EXPECT_EQ(sent[2].tick_ms / TVM_TICK_MS - sent[1].tick_ms / TVM_TICK_MS, 6u);
}

TEST_F(Retry, SettingsRuleGoesToTheSettingsErrorStep) {
    TStep saved = SettingsErrorStep;
    SettingsErrorStep = error_step;
    send_and_wait(receive_with_settings_rule, 5);
    plat_Advance(30 * TVM_TICK_MS);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].tick_ms / TVM_TICK_MS - sent[1].tick_ms / TVM_TICK_MS, 8u);
    EXPECT_GT(error_step_runs, 0);
    SettingsErrorStep = saved;
}

TEST_F(Retry, RepeatUailTxOkSendsFourTimesThenSetsTheErrorCode) {
    send_and_wait(receive_with_repeat_ok, 0);
    plat_Advance(10 * TVM_TICK_MS);
    ASSERT_EQ(sent.size(), 4u) << "the first transmission and three repeats";
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].tick_ms / TVM_TICK_MS - sent[i - 1].tick_ms / TVM_TICK_MS, 1u);
    EXPECT_GT(error_step_runs, 0);
    EXPECT_EQ(Dev.ErrorCode, 6);
}

}  // namespace
