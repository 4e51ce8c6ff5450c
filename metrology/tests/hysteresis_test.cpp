// SPDX-License-Identifier: GPL-3.0-or-later
// Hysteresis pairs of up-and-down point lists against values worked out by
// hand, and their verdicts against the limit.
#include <gtest/gtest.h>

#include <cmath>

#include "metrology/hysteresis.h"

namespace {

using metrology::MeasuredPoint;
using metrology::Rule;
using metrology::Verdict;

// 0..100..0 % of a 400 kPa span: each pressure on the way down reads 0.2 %
// higher than on the way up, but 50 % which reads 0.6 % higher.
std::vector<MeasuredPoint> UpAndDown() {
    const double nominal[] = {0, 25, 50, 75, 100, 75, 50, 25, 0};
    const double err[] = {0.05, 0.1, -0.1, 0.0, 0.1, 0.2, 0.5, 0.3, 0.25};
    std::vector<MeasuredPoint> p;
    for (int i = 0; i < 9; ++i) p.push_back({nominal[i], err[i], 0.01});
    return p;
}

TEST(Hysteresis, PairsEachPressureOfTheWayUpWithItsWayDown) {
    const auto h = metrology::Hysteresis(UpAndDown(), Rule::Simple, 400, 0.5);
    ASSERT_EQ(h.size(), 4u) << "100 % is visited once";
    const struct {
        double nominal;
        int up, down;
        double hyst;
        Verdict verdict;
    } expected[] = {{0, 0, 8, 0.2, Verdict::Pass},
                    {25, 1, 7, 0.2, Verdict::Pass},
                    {50, 2, 6, 0.6, Verdict::Fail},
                    {75, 3, 5, 0.2, Verdict::Pass}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(h[k].nominal, expected[k].nominal);
        EXPECT_EQ(h[k].up, expected[k].up);
        EXPECT_EQ(h[k].down, expected[k].down);
        EXPECT_NEAR(h[k].hyst_pct, expected[k].hyst, 1e-12);
        EXPECT_EQ(h[k].verdict, expected[k].verdict) << expected[k].nominal;
    }
}

TEST(Hysteresis, GuardBandAndMissingValues) {
    // U of the difference: 2 * sqrt(2) * 0.5 kPa = 1.414 kPa, 0.354 % of
    // 400 kPa: 0.2 % is a conditional pass against 0.5 % (0.146 < 0.2 <= 0.5).
    std::vector<MeasuredPoint> p = UpAndDown();
    for (MeasuredPoint &m : p) m.u_kPa = 0.5;
    p[7].err_pct = NAN;
    const auto h = metrology::Hysteresis(p, Rule::Guarded, 400, 0.5);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].verdict, Verdict::ConditionalPass);
    EXPECT_TRUE(std::isnan(h[1].hyst_pct));
    EXPECT_EQ(h[1].verdict, Verdict::Fail) << "a point without a value fails";
}

TEST(Hysteresis, ListsWithoutAWayBackHaveNone) {
    const std::vector<MeasuredPoint> up = {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}};
    EXPECT_TRUE(metrology::Hysteresis(up, Rule::Simple, 100, 0.5).empty());
    const std::vector<MeasuredPoint> down = {{100, 0, 0}, {50, 0, 0}, {0, 0, 0}};
    EXPECT_TRUE(metrology::Hysteresis(down, Rule::Simple, 100, 0.5).empty());
    EXPECT_TRUE(metrology::Hysteresis({}, Rule::Simple, 100, 0.5).empty());
    // A pressure held twice on the way up is not a way down.
    const std::vector<MeasuredPoint> held = {{0, 0, 0}, {50, 0.1, 0}, {50, 0.3, 0}, {0, 0.2, 0}};
    const auto h = metrology::Hysteresis(held, Rule::Simple, 100, 0.5);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].nominal, 0);
}

}  // namespace
