// SPDX-License-Identifier: GPL-3.0-or-later
// Switch contacts against their tolerances, by each rule, with limits worked
// out by hand: set point 150 kPa, tolerance 2 kPa, nominal reset difference
// 10 kPa with 1 kPa tolerance, u = 0.25 kPa (U = 0.5 kPa; the reset
// difference, two readings, U = 0.707 kPa).
#include <gtest/gtest.h>

#include <cmath>

#include "metrology/contact.h"

namespace {

using metrology::Rule;
using metrology::Verdict;

const metrology::ContactLimits kLimits{150, 10, 2, 1};
constexpr double kU = 0.25;
constexpr double kNone = -9.9e31;

TEST(Contact, TableOfCases) {
    struct Case {
        Rule rule;
        double on, off;
        Verdict switching, reset;
    };
    const Case cases[] = {
        // simple: |e| <= T
        {Rule::Simple, 152.0, 142.0, Verdict::Pass, Verdict::Pass},
        {Rule::Simple, 152.01, 142.01, Verdict::Fail, Verdict::Pass},
        {Rule::Simple, 148.0, 137.0, Verdict::Pass, Verdict::Pass},  // reset 11: at the limit
        {Rule::Simple, 148.0, 136.9, Verdict::Pass, Verdict::Fail},
        // guarded: pass to T - U = 1.5, conditional pass to T, conditional
        // fail to T + U = 2.5
        {Rule::Guarded, 151.49, 141.49, Verdict::Pass, Verdict::Pass},
        {Rule::Guarded, 151.51, 141.51, Verdict::ConditionalPass, Verdict::Pass},
        {Rule::Guarded, 152.0, 142.0, Verdict::ConditionalPass, Verdict::Pass},
        {Rule::Guarded, 152.01, 142.01, Verdict::ConditionalFail, Verdict::Pass},
        {Rule::Guarded, 152.49, 142.49, Verdict::ConditionalFail, Verdict::Pass},
        {Rule::Guarded, 152.51, 142.51, Verdict::Fail, Verdict::Pass},
        // reset 10.25: within 1 - 0.707 = 0.293; 10.5 conditional pass,
        // 11.5 conditional fail; 11.8 fails
        {Rule::Guarded, 150.0, 139.75, Verdict::Pass, Verdict::Pass},
        {Rule::Guarded, 150.0, 139.68, Verdict::Pass, Verdict::ConditionalPass},
        {Rule::Guarded, 150.0, 139.5, Verdict::Pass, Verdict::ConditionalPass},
        {Rule::Guarded, 150.0, 138.5, Verdict::Pass, Verdict::ConditionalFail},
        {Rule::Guarded, 150.0, 138.2, Verdict::Pass, Verdict::Fail},
        // TUR judges as simple
        {Rule::Tur, 151.9, 141.9, Verdict::Pass, Verdict::Pass},
        // a contact that did not switch, or did not reset
        {Rule::Simple, kNone, kNone, Verdict::Fail, Verdict::Fail},
        {Rule::Guarded, 150.0, NAN, Verdict::Pass, Verdict::Fail},
    };
    for (const Case &c : cases) {
        const metrology::ContactJudgement j = metrology::JudgeContact(c.rule, kLimits, c.on, c.off, kU);
        EXPECT_EQ(j.switching, c.switching) << int(c.rule) << " on " << c.on << " off " << c.off;
        EXPECT_EQ(j.reset, c.reset) << int(c.rule) << " on " << c.on << " off " << c.off;
        EXPECT_EQ(j.verdict, metrology::Worse(c.switching, c.reset));
    }
}

// k_Korr 0.75 as the guard band: w = 0.25 T, 0.5 kPa of the switching
// tolerance, 0.25 kPa of the reset tolerance, whatever the uncertainty.
TEST(Contact, AnalysisCoefficientAsGuardBand) {
    metrology::RuleParams p;
    p.rule = Rule::GuardedKorr;
    p.k_korr = 0.75;
    const struct {
        double on, off;
        Verdict switching, reset;
    } cases[] = {
        {151.5, 141.5, Verdict::Pass, Verdict::Pass},
        {151.6, 141.6, Verdict::ConditionalPass, Verdict::Pass},
        {152.4, 142.4, Verdict::ConditionalFail, Verdict::Pass},
        {152.6, 142.6, Verdict::Fail, Verdict::Pass},
        {150.0, 139.2, Verdict::Pass, Verdict::ConditionalPass},  // reset 10.8
        {150.0, 138.9, Verdict::Pass, Verdict::ConditionalFail},  // reset 11.1
        {150.0, 138.7, Verdict::Pass, Verdict::Fail},             // reset 11.3
    };
    for (const auto &c : cases) {
        const metrology::ContactJudgement j = metrology::JudgeContact(p, kLimits, c.on, c.off, 5.0);
        EXPECT_EQ(j.switching, c.switching) << c.on;
        EXPECT_EQ(j.reset, c.reset) << c.on << " " << c.off;
    }
}

TEST(Contact, WithoutToleranceNothingIsJudged) {
    const metrology::ContactLimits bare{150, 10, 0, 0};
    const metrology::ContactJudgement j = metrology::JudgeContact(Rule::Guarded, bare, 180.0, 100.0, kU);
    EXPECT_EQ(j.verdict, Verdict::None);
    EXPECT_NEAR(j.switch_err_kPa, 30.0, 1e-9);
    EXPECT_NEAR(j.reset_err_kPa, 70.0, 1e-9);
    // Only the switching pressure has a tolerance: the reset is not judged.
    const metrology::ContactLimits switching{150, 10, 2, 0};
    EXPECT_EQ(metrology::JudgeContact(Rule::Simple, switching, 151.0, 100.0, kU).verdict, Verdict::Pass);
}

TEST(Contact, UncertaintyIsTheReferencesTypeBPart) {
    EXPECT_NEAR(metrology::ContactUncertainty(2500), 2500 * 1e-4 / 3, 1e-12);
    EXPECT_TRUE(std::isnan(metrology::ContactUncertainty(NAN)));
}

}  // namespace
