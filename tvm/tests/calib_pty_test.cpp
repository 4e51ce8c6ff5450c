// SPDX-License-Identifier: GPL-3.0-or-later
// The real serial path, on the real clock: the tvmsim program on a
// pseudo-terminal linked as COM7, and the link library finding it,
// reading its settings and running a few measurement passes.
#include "support/pty_link.h"

namespace {

int passes = 0;
float last_p = 0;
void count_passes() {
    if (Dev.IsMeasValid && Dev.P_etl != last_p) {
        last_p = Dev.P_etl;
        ++passes;
    }
}

TEST_F(PtyLink, ConnectsAndMeasuresInRealTime) {
    ASSERT_FALSE(plat_IsVirtualTime());
    passes = 0;
    Dev.OnChange = count_passes;
    SetTask(TASK_CONNECT, nullptr);
    plat_RunLoop(
        15000, [](void *) { return Dev.LinkState == LINK_FOUND ? 1 : 0; }, nullptr);
    ASSERT_EQ(Dev.LinkState, LINK_FOUND);
    EXPECT_EQ(Dev.Port, 7);
    EXPECT_STREQ(Dev.ModelName, "TVM-12KM");

    plat_RunLoop(
        15000, [](void *) { return passes >= 3 && Dev.Cmu_IsValid ? 1 : 0; }, nullptr);
    EXPECT_GE(passes, 3) << "measurement passes arrive about every 1.6 s";
    EXPECT_EQ(Dev.Cmu_IsValid, 1);
    EXPECT_EQ(Dev.I_version, 205);
    EXPECT_NEAR(Dev.P_atm, 101.3, 2.0);
    EXPECT_GT(Dev.Cmu_nActive, 0);
    Dev.OnChange = nullptr;
}

}  // namespace
