// SPDX-License-Identifier: GPL-3.0-or-later
// HART on the real serial path and the real clock: the tvmsim program on a
// pseudo-terminal; the line really switches between 9600 8N1 for the
// calibrator and 1200 8O1 for the transmitter's frames.
#include <tvm/hart.h>

#include "support/pty_link.h"

namespace {

struct HartPty : PtyLink {
    HartPty() {
        use_scenario(R"(
[calibrator]
[channel2]
type = hart
lrv = 0
urv = 1600
dac_offset = 0.016
)");
    }
    static bool cycle_again() { return Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE; }
    static void run_until_cycle(uint32_t ms) {
        plat_RunLoop(
            ms, [](void *) { return cycle_again() ? 1 : 0; }, nullptr);
    }
};

TEST_F(HartPty, SearchAndCurrentCheckInRealTime) {
    SetTask(TASK_CONNECT, nullptr);
    plat_RunLoop(
        15000, [](void *) { return Dev.LinkState == LINK_FOUND && Dev.Cmu_nActive ? 1 : 0; }, nullptr);
    ASSERT_EQ(Dev.LinkState, LINK_FOUND);
    plat_RunLoop(
        3000, [](void *) { return 0; }, nullptr);  // a whole CMU read
    ASSERT_EQ(Dev.Cmu_ChState[1], 0);

    SetTask(TASK_HART_SEARCH, nullptr);
    run_until_cycle(30000);
    ASSERT_TRUE(cycle_again());
    EXPECT_EQ(Dev.HartFirstCh, 1);
    const DeviceInfo &h = Dev.Hart[1];
    EXPECT_EQ(h.IsOn, 1u);
    EXPECT_EQ(h.PollAdr, 0);
    EXPECT_EQ(h.URV, 1600.0f);
    EXPECT_EQ(Dev.Sens[1].P_hi_kPa, 1600.0f);

    SetTask(TASK_HART_CHECK_I, nullptr);
    run_until_cycle(40000);
    ASSERT_TRUE(cycle_again());
    const float points[3] = {4, 12, 20};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(Dev.HartCh[1].I_meas[k], points[k] + 0.016f, 0.01f) << k;
        EXPECT_NEAR(Dev.HartCh[1].I_err[k], 0.1f, 0.06f) << k;
    }
}

}  // namespace
