// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual time, thread timers and events.
#include <gtest/gtest.h>
#include <tvmplat/platform.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> trace;

void rec_timer(uint32_t, void *ctx) {
    trace.push_back(std::string(static_cast<const char *>(ctx)) + "@" +
                    std::to_string(plat_GetTickCount()));
}
void rec_event(void *ctx) {
    trace.push_back(std::string(static_cast<const char *>(ctx)) + "@" +
                    std::to_string(plat_GetTickCount()));
}

struct VirtualClock : ::testing::Test {
    void SetUp() override {
        plat_UseVirtualTime(1, 1000);
        trace.clear();
    }
    void TearDown() override { plat_UseVirtualTime(0, 0); }
};

TEST_F(VirtualClock, TimersAndEventsRunInTimeOrder) {
    uint32_t a = plat_SetTimer(55, rec_timer, (void *)"A");
    uint32_t b = plat_SetTimer(100, rec_timer, (void *)"B");
    plat_PostEvent(110000, rec_event, (void *)"E");  // same ms as A's 2nd tick
    plat_Advance(170);
    EXPECT_EQ(trace, (std::vector<std::string>{"A@1055", "B@1100", "A@1110", "E@1110", "A@1165"}));
    EXPECT_EQ(plat_GetTickCount(), 1170u);
    EXPECT_EQ(plat_KillTimer(a), 1);
    EXPECT_EQ(plat_KillTimer(a), 0);
    EXPECT_EQ(plat_KillTimer(b), 1);
    EXPECT_EQ(plat_SetTimer(0, rec_timer, nullptr), 0u);
}

TEST_F(VirtualClock, TickCountWrapsAt32Bits) {
    plat_UseVirtualTime(1, 0xFFFFFFF0u);
    plat_Advance(0x20);
    EXPECT_EQ(plat_GetTickCount(), 0x10u);
}

TEST_F(VirtualClock, SleepRunsEventsButNotTimers) {
    uint32_t t = plat_SetTimer(10, rec_timer, (void *)"T");
    plat_PostEvent(5000, rec_event, (void *)"E");
    plat_Sleep(20);
    EXPECT_EQ(trace, (std::vector<std::string>{"E@1005"}));
    plat_KillTimer(t);
}

uint32_t self_killing = 0;
int runs = 0;
void kill_self(uint32_t id, void *) {
    ++runs;
    EXPECT_EQ(id, self_killing);
    plat_KillTimer(id);
}

TEST_F(VirtualClock, TimerMayKillItselfFromItsCallback) {
    runs = 0;
    self_killing = plat_SetTimer(10, kill_self, nullptr);
    plat_Advance(100);
    EXPECT_EQ(runs, 1);
}

TEST(RealClock, DispatchRunsDueTimerThroughDescriptor) {
    trace.clear();
    uint32_t t = plat_SetTimer(20, rec_timer, (void *)"R");
    int stopped = plat_RunLoop(2000, [](void *) { return trace.empty() ? 0 : 1; }, nullptr);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(trace.size(), 1u);
    plat_KillTimer(t);
}

}  // namespace
