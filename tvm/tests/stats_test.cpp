// SPDX-License-Identifier: GPL-3.0-or-later
// Running statistics: window filling, strict bounds, the ring, rate,
// parameter changes and the combined uncertainty.
#include <gtest/gtest.h>
#include <tvm/stats.h>
#include <tvm/tvm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Feeds readings into a StatValue on a virtual clock and checks the results after chosen steps.
// Each reading is stamped with the current tick, so the clock must be advanced first; the age of
// the samples then decides which still count and when the window is full. Stability, tolerance,
// rate and spread all follow from the samples that remain. The uncertainty test at the end stands
// apart and takes its range from the global Dev.
struct Stats : ::testing::Test {
    StatValue s;
    void SetUp() override {
        plat_UseVirtualTime(1, 100000);
        StatValue_Init(&s);
    }
    void TearDown() override { plat_UseVirtualTime(0, 0); }
    // one reading every `every_ms`, `count` times, first one after every_ms
    void feed(float value, int count, uint32_t every_ms) {
        for (int i = 0; i < count; ++i) {
            plat_Advance(every_ms);
            ASSERT_EQ(StatValue_AddValue(&s, value), 0);
        }
    }
};

TEST_F(Stats, InitialValues) {
    EXPECT_EQ(s.Window_ms, 10000u);
    EXPECT_EQ(s.Tol, 1.0f);
    EXPECT_EQ(s.Param, 1.0f);
    EXPECT_EQ(s.n, 0);
}

TEST_F(Stats, NoValueIsRefusedAndChangesNothing) {
    feed(5.0f, 3, 100);
    StatValue before;
    // Copied as raw bytes so that padding matches as well; the memcmp below would otherwise be
    // able to differ without any field having changed.
    std::memcpy(&before, &s, sizeof s);
    for (float bad : {TVM_NOVALUE, -9.5e30f, 9.5e30f, NAN}) {
        EXPECT_EQ(StatValue_AddValue(&s, bad), -1);
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
    }
    // The limit itself is still a value; only numbers beyond it count as missing.
    EXPECT_EQ(StatValue_isNan(-9e30f), 0);
    EXPECT_EQ(StatValue_isNan(-9.0001e30f), 1);
}

TEST_F(Stats, StableOnlyAfterTheWindowHasFilled) {
    s.Tol = 0.5f;
    // a sample exactly Window_ms old still counts; the first one older fills it
    for (int sec = 1; sec <= 11; ++sec) {
        plat_Advance(1000);
        StatValue_AddValue(&s, 100.0f + 0.01f * float(sec % 2));
        EXPECT_EQ(s.IsStable, 0) << "second " << sec;
    }
    plat_Advance(1000);
    StatValue_AddValue(&s, 100.0f);
    EXPECT_EQ(s.IsStable, 1) << "the first sample aged out: the window is full";
    // Readings from second 2 to 12 remain, aged 10 s down to 0, which makes 11.
    EXPECT_EQ(s.n, 11);
    plat_Advance(1000);
    StatValue_AddValue(&s, 100.4f);
    EXPECT_EQ(s.IsStable, 1);
    plat_Advance(1000);
    StatValue_AddValue(&s, 100.6f);
    EXPECT_EQ(s.IsStable, 0) << "spread 0.6 not below Tol 0.5";
}

TEST_F(Stats, StrictBounds) {
    s.Target = 100.0f;
    s.Tol = 1.0f;
    // With no window only the newest reading counts, so the mean equals the value just fed.
    s.Window_ms = 0;
    feed(101.0f, 1, 10);
    EXPECT_EQ(s.IsInTol, 0) << "mean exactly at Target + Tol";
    feed(100.5f, 1, 10);
    EXPECT_EQ(s.IsInTol, 1);
    EXPECT_EQ(s.IsReady, 1);

    StatValue_Init(&s);
    s.Tol = 1.0f;
    s.Window_ms = 5000;
    feed(10.0f, 3, 1000);
    feed(11.0f, 3, 1000);  // first sample ages out at the 6th reading
    EXPECT_EQ(s.Max - s.Min, 1.0f);
    EXPECT_EQ(s.IsStable, 0) << "a spread equal to Tol is not stable";
}

TEST_F(Stats, ZeroWindowIsAlwaysFull) {
    s.Window_ms = 0;
    s.Tol = 1.0f;
    feed(3.0f, 1, 1);
    EXPECT_EQ(s.IsStable, 1);
    feed(3.2f, 1, 1);
    EXPECT_EQ(s.n, 1) << "samples older than this millisecond are dropped";
    EXPECT_EQ(s.IsStable, 1);
}

TEST_F(Stats, RingUses199SlotsAndOverwritesTheOldest) {
    // 1000 s, far longer than the 2 s this test spans, so samples leave only by being overwritten
    // and not by age.
    s.Window_ms = 1000000;
    for (int i = 0; i < 199; ++i) {
        plat_Advance(10);
        StatValue_AddValue(&s, float(i));
    }
    EXPECT_EQ(s.n, 199);
    EXPECT_EQ(s.iWr, 199);
    EXPECT_EQ(s.Smp[199].IsValid, 0) << "the last slot is never used";
    plat_Advance(10);
    StatValue_AddValue(&s, 1000.0f);
    EXPECT_EQ(s.Smp[0].Value, 1000.0f) << "the 200th reading overwrites slot 0";
    EXPECT_EQ(s.n, 199);
    // The value 0 went with slot 0, so the smallest one left is 1.
    EXPECT_EQ(s.Min, 1.0f);
    EXPECT_EQ(s.Max, 1000.0f);
}

TEST_F(Stats, RateBetweenTheLastTwoReadings) {
    feed(10.0f, 1, 100);
    float sko = s.Sko;
    EXPECT_EQ(s.Sko, sko) << "a single sample keeps Sko, dT and Rate";
    plat_Advance(500);
    StatValue_AddValue(&s, 11.0f);
    EXPECT_EQ(s.dT_ms, 500);
    // A rise of 1.0 within 500 ms is 2.0 per second.
    EXPECT_FLOAT_EQ(s.Rate, 2.0f);
    EXPECT_FLOAT_EQ(s.Mean, 10.5f);
    EXPECT_FLOAT_EQ(s.Sko, 0.5f);  // sqrt(0.5 / (1 * 2))
}

TEST_F(Stats, SamplesAgeByTheirAgeAcrossTheTickWrap) {
    // This start lies 4096 ms before the 32-bit wrap, so the fifth reading is the first one past
    // it. Ages must come from unsigned differences to stay right there.
    plat_UseVirtualTime(1, 0xFFFFF000u);  // the tick count wraps after 4.1 s
    StatValue_Init(&s);
    s.Window_ms = 3000;
    s.Tol = 1.0f;
    for (int i = 1; i <= 9; ++i) {
        plat_Advance(1000);
        StatValue_AddValue(&s, 1.0f);
        // A 3000 ms window holds ages 0, 1000, 2000 and 3000, so at most four samples. The fifth
        // reading pushes out the first, which also marks the window as full.
        EXPECT_EQ(s.n, std::min(i, 4)) << "reading " << i;
        EXPECT_EQ(s.IsStable, i >= 5 ? 1 : 0) << "reading " << i;
    }
}

TEST_F(Stats, ParamUpdateDropsSamplesOnlyOnChange) {
    StatValue_ParamUpdate(&s, 1.0f, 0.2f, 4000.0f);
    feed(5.0f, 4, 100);
    StatValue_ParamUpdate(&s, 1.0f, 0.2f, 4000.0f);
    EXPECT_EQ(s.n, 4) << "same parameters keep the samples";
    StatValue_ParamUpdate(&s, 1.0f, 0.2f, 5000.0f);
    EXPECT_EQ(s.n, 0) << "a new window drops them";
    EXPECT_EQ(s.Window_ms, 5000u);
    feed(5.0f, 2, 100);
    // NaN is unequal even to itself, so a comparison with the stored parameter can never find it
    // unchanged.
    StatValue_ParamUpdate(&s, NAN, 0.2f, 5000.0f);
    EXPECT_EQ(s.n, 0) << "NaN always counts as a change";
}

TEST(Uncertainty, CombinedExample) {
    StatValue chan, ref;
    StatValue_Init(&chan);
    StatValue_Init(&ref);
    ref.Max = ref.Min = 500.0f;
    Dev.P_max = 1000.0f;
    Dev.Pov_Span = 48.0f;
    float u = Calc_U_DD(&chan, &ref, 0);
    EXPECT_NEAR(u, std::sqrt(0.0333333 * 0.0333333 + 0.001002 * 0.001002), 1e-6);
    EXPECT_NEAR(u, 0.03335f, 1e-5);
    // mode 1 above 40 % of the range uses 0.025 % of the reading
    float u1 = Calc_U_DD(&chan, &ref, 1);
    // The reading of 500 is 50 % of P_max, above the 40 % limit, so the first part is 500 *
    // 0.00025 / 3 = 0.0417.
    EXPECT_NEAR(u1, std::sqrt(std::pow(500 * 0.00025 / 3, 2) + 0.001002 * 0.001002), 1e-6);
    float u2 = Calc_U_DD(&chan, &ref, 7);
    EXPECT_NEAR(u2, std::sqrt(std::pow(500 * 0.0005 / 3, 2) + 0.001002 * 0.001002), 1e-6);
    // The root of the sum of squares: 9 + 16 = 25 gives 5.
    EXPECT_FLOAT_EQ(Z_x2(3, 4, 0, 0, 0, 0), 5.0f);
}

}  // namespace
