// SPDX-License-Identifier: GPL-3.0-or-later
// The link after the simulator was told again and again to drop the
// calibrator's replies: once the last of them are used up the library finds
// the calibrator again and measures.
#include <string>

#include "support/verify_link.h"

namespace {

TEST_F(VerifyLink, CalibratorIsFoundAgainSoonAfterRepeatedDrops) {
    tvmsim_Sim *sim = sim_on(7);
    connect_and_measure();
    char err[128] = "";
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(tvmsim_Fault(sim, "drop count=8 address=1", err, sizeof err), 0) << err;
        run(6);
        EXPECT_NE(Dev.LinkState, LINK_FOUND) << "after fault " << k + 1;
    }
    // Searching, the library asks once every few seconds; eight requests
    // after the last fault it is answered.
    const uint64_t asked = status(sim).requests;
    ASSERT_TRUE(run_until(
        [] { return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE; }, 120));
    EXPECT_LE(status(sim).requests - asked, 9u + 4u) << "requests unanswered after the last fault";
}

}  // namespace
