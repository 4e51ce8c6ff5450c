// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual time, thread timers and events.
#include <gtest/gtest.h>
#include <tvmplat/platform.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exercises the platform clock in its two modes. The VirtualClock tests start simulated time at
// tick 1000, move it themselves with plat_Advance or plat_Sleep and compare the exact order and
// tick of the callbacks. The RealClock tests pump plat_RunLoop until a condition holds, so they
// check mainly lower bounds on time. The callbacks report through the globals trace, runs and ran,
// which a test or its fixture must reset before use, as they outlive a single test.
std::vector<std::string> trace;

// The context is a C string used as a label, so an entry reads "A@1055": who ran, then the
// millisecond tick it ran at.
void rec_timer(uint32_t, void *ctx) {
    trace.push_back(std::string(static_cast<const char *>(ctx)) + "@" + std::to_string(plat_GetTickCount()));
}
void rec_event(void *ctx) {
    trace.push_back(std::string(static_cast<const char *>(ctx)) + "@" + std::to_string(plat_GetTickCount()));
}

struct VirtualClock : ::testing::Test {
    void SetUp() override {
        plat_UseVirtualTime(1, 1000);
        trace.clear();
    }
    // Without the switch back, the RealClock tests in the same process would wait on a clock that
    // moves only by hand.
    void TearDown() override { plat_UseVirtualTime(0, 0); }
};

TEST_F(VirtualClock, TimersAndEventsRunInTimeOrder) {
    uint32_t a = plat_SetTimer(55, rec_timer, (void *)"A");
    uint32_t b = plat_SetTimer(100, rec_timer, (void *)"B");
    plat_PostEvent(110000, rec_event, (void *)"E");  // same ms as A's 2nd tick
    plat_Advance(170);
    // A is due at 1055, 1110 and 1165, B at 1100, and E after 110000 us, which is tick 1110 as
    // well. On that tie the timer is expected ahead of the event.
    EXPECT_EQ(trace, (std::vector<std::string>{"A@1055", "B@1100", "A@1110", "E@1110", "A@1165"}));
    EXPECT_EQ(plat_GetTickCount(), 1170u);
    EXPECT_EQ(plat_KillTimer(a), 1);
    // The first kill already removed the id, so a repeated one reports 0.
    EXPECT_EQ(plat_KillTimer(a), 0);
    EXPECT_EQ(plat_KillTimer(b), 1);
    EXPECT_EQ(plat_SetTimer(0, rec_timer, nullptr), 0u);
}

TEST_F(VirtualClock, TickCountWrapsAt32Bits) {
    plat_UseVirtualTime(1, 0xFFFFFFF0u);
    plat_Advance(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits are 0x10.
    EXPECT_EQ(plat_GetTickCount(), 0x10u);
}

TEST_F(VirtualClock, SleepRunsEventsButNotTimers) {
    uint32_t t = plat_SetTimer(10, rec_timer, (void *)"T");
    plat_PostEvent(5000, rec_event, (void *)"E");
    plat_Sleep(20);
    // T falls due at 1010 and again at 1020, inside the sleep, yet only E may appear in the trace.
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
    // The advance spans ten periods of 10 ms; a timer that survived its own kill would have run
    // again.
    EXPECT_EQ(runs, 1);
}

TEST(RealClock, DispatchRunsDueTimerThroughDescriptor) {
    trace.clear();
    uint32_t t = plat_SetTimer(20, rec_timer, (void *)"R");
    int stopped = plat_RunLoop(
        2000, [](void *) { return trace.empty() ? 0 : 1; }, nullptr);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(trace.size(), 1u);
    plat_KillTimer(t);
}

// The descriptor repeats a periodic timer on its own; what is set or
// removed between its ticks still runs at its own time, and the ticks keep
// theirs.  (Lower bounds only, and one upper bound with a wide margin: the
// machine may be busy.)
std::vector<std::pair<char, uint64_t>> ran;
// Keeps the microsecond time, as the checks below compare against plat_NowUs; ctx points to a
// single letter, not to a string.
void rec_run(uint32_t, void *ctx) { ran.push_back({*static_cast<const char *>(ctx), plat_NowUs()}); }
void rec_run_event(void *ctx) { rec_run(0, ctx); }
size_t runs_of(char who) {
    return size_t(std::count_if(ran.begin(), ran.end(), [who](const auto &r) { return r.first == who; }));
}
std::vector<uint64_t> times_of(char who) {
    std::vector<uint64_t> t;
    for (const auto &r : ran)
        if (r.first == who) t.push_back(r.second);
    return t;
}

TEST(RealClock, PeriodicTimerKeepsItsTicksWhileOthersComeAndGo) {
    ran.clear();
    static char a = 'A', b = 'B', e = 'E';
    const uint64_t period_a = 150000, period_b = 30000;
    // Read before the timer is set, so tick k (from 0) cannot rightly come before t_a + (k + 1) *
    // 150000.
    const uint64_t t_a = plat_NowUs();
    const uint32_t ta = plat_SetTimer(150, rec_run, &a);
    plat_RunLoop(
        5000, [](void *) { return runs_of('A') >= 2 ? 1 : 0; }, nullptr);
    ASSERT_EQ(runs_of('A'), 2u);

    // A's second tick has just run, so the event falls due about 10 ms into A's third period.
    const uint64_t t_e = plat_NowUs() + 10000, t_b = plat_NowUs();
    plat_PostEvent(10000, rec_run_event, &e);
    const uint32_t tb = plat_SetTimer(30, rec_run, &b);
    plat_RunLoop(
        5000, [](void *) { return runs_of('B') >= 3 ? 1 : 0; }, nullptr);
    EXPECT_EQ(plat_KillTimer(tb), 1);
    plat_RunLoop(
        5000, [](void *) { return runs_of('A') >= 5 ? 1 : 0; }, nullptr);
    EXPECT_EQ(plat_KillTimer(ta), 1);
    plat_RunLoop(100, nullptr, nullptr);

    const std::vector<uint64_t> ticks = times_of('A'), b_ticks = times_of('B'), event = times_of('E');
    ASSERT_EQ(ticks.size(), 5u) << "no tick after the timer is killed";
    for (size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k], t_a + (k + 1) * period_a) << "tick " << k;
    EXPECT_EQ(b_ticks.size(), 3u) << "no tick after the timer is killed";
    for (size_t k = 0; k < b_ticks.size(); ++k) EXPECT_GE(b_ticks[k], t_b + (k + 1) * period_b) << "B tick " << k;
    ASSERT_EQ(event.size(), 1u);
    EXPECT_GE(event[0], t_e);
    // A's third tick is due at 450 ms and the event at about 310 ms, which leaves some 140 ms for
    // a busy machine.
    EXPECT_LT(event[0], t_a + 3 * period_a) << "the event waited for the periodic timer's next tick";
}

}  // namespace
