// SPDX-License-Identifier: GPL-3.0-or-later
// Decision rules against limits worked out by hand: T = 0.5 % of span,
// span 200 kPa, so u_c = 0.25 kPa gives U = 2 * 0.25 / 200 = 0.25 % and the
// guarded rule passes up to 0.25 %, fails above 0.75 %.
#include <metrology/decision.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace metrology;

namespace {

constexpr double kNoValue = -9e31;

struct Case {
    const char *what;
    Rule rule;
    double factor;
    double err, u;
    Verdict want;
};

const Case kCases[] = {
    // guarded: w = U = 0.25 %, T = 0.5 %
    {"well inside T - w", Rule::Guarded, 1, 0.10, 0.25, Verdict::Pass},
    {"exactly T - w", Rule::Guarded, 1, 0.25, 0.25, Verdict::Pass},
    {"just past T - w", Rule::Guarded, 1, 0.2501, 0.25, Verdict::Conditional},
    {"on the tolerance", Rule::Guarded, 1, -0.5, 0.25, Verdict::Conditional},
    {"exactly T + w", Rule::Guarded, 1, 0.75, 0.25, Verdict::Conditional},
    {"just outside T + w", Rule::Guarded, 1, -0.7501, 0.25, Verdict::Fail},
    {"no error value", Rule::Guarded, 1, kNoValue, 0.25, Verdict::Fail},
    {"error not a number", Rule::Guarded, 1, NAN, 0.25, Verdict::Fail},
    {"no uncertainty, within T", Rule::Guarded, 1, 0.1, kNoValue, Verdict::Conditional},
    {"no uncertainty, beyond T", Rule::Guarded, 1, 0.51, kNoValue, Verdict::Fail},
    {"guard band wider than T", Rule::Guarded, 1, 0.0, 0.75, Verdict::Conditional},
    // simple: T * f; the coefficient is the run screen's, 1 the protocol's
    {"simple, on T", Rule::Simple, 1, 0.5, 0.25, Verdict::Pass},
    {"simple, past T", Rule::Simple, 1, -0.5001, 0.25, Verdict::Fail},
    {"simple, on T * 0.8", Rule::Simple, 0.8, 0.4, 0.25, Verdict::Pass},
    {"simple, past T * 0.8", Rule::Simple, 0.8, 0.41, 0.25, Verdict::Fail},
    {"simple ignores U", Rule::Simple, 1, 0.49, 5.0, Verdict::Pass},
    {"simple, no value", Rule::Simple, 1, kNoValue, 0.25, Verdict::Fail},
    // the TUR rule judges like the simple one
    {"tur, on T", Rule::Tur, 1, 0.5, 0.25, Verdict::Pass},
    {"tur, past T", Rule::Tur, 1, 0.6, 0.25, Verdict::Fail},
};

}  // namespace

TEST(DecisionRule, TableOfCases) {
    for (const Case &c : kCases) {
        RuleParams p;
        p.rule = c.rule;
        p.simple_factor = c.factor;
        const PointJudgement j = JudgePoint(p, c.err, c.u, 200.0, 0.5);
        EXPECT_EQ(int(j.verdict), int(c.want)) << c.what;
    }
}

TEST(DecisionRule, ExpandedUncertaintyIsTwiceTheCombinedAsPercentOfSpan) {
    EXPECT_DOUBLE_EQ(ExpandedPct(0.25, 200), 0.25);
    EXPECT_DOUBLE_EQ(ExpandedPct(0.0333, 400), 2 * 0.0333 / 400 * 100);
    EXPECT_TRUE(std::isnan(ExpandedPct(0.25, 0)));
    EXPECT_TRUE(std::isnan(ExpandedPct(kNoValue, 200)));
    EXPECT_TRUE(std::isnan(ExpandedPct(0.25, -100)));
}

TEST(DecisionRule, TurPerPointAgainstItsLimit) {
    struct {
        double u, limit, tur;
        bool low;
    } cases[] = {
        {0.25, 4, 2.0, true},     // U 0.25 %: 0.5 / 0.25
        {0.125, 4, 4.0, false},   // exactly 4:1 is not below
        {0.1, 4, 5.0, false},
        {0.1, 10, 5.0, true},     // a stricter lab limit
    };
    for (const auto &c : cases) {
        RuleParams p{Rule::Tur, 1.0, c.limit};
        const PointJudgement j = JudgePoint(p, 0.1, c.u, 200.0, 0.5);
        EXPECT_DOUBLE_EQ(j.tur, c.tur) << c.u;
        EXPECT_EQ(j.tur_low, c.low) << c.u << " " << c.limit;
    }
    // Without an uncertainty the ratio is unknown, which is no assurance.
    const PointJudgement none = JudgePoint({Rule::Tur, 1.0, 4}, 0.1, kNoValue, 200.0, 0.5);
    EXPECT_TRUE(std::isnan(none.tur));
    EXPECT_TRUE(none.tur_low);
    // Other rules show the ratio and never flag it.
    EXPECT_FALSE(JudgePoint({Rule::Simple, 1.0, 4}, 0.1, 0.25, 200.0, 0.5).tur_low);
}

TEST(DecisionRule, WorseVerdictOfAChannel) {
    using V = Verdict;
    EXPECT_EQ(Worse(V::Pass, V::Conditional), V::Conditional);
    EXPECT_EQ(Worse(V::Conditional, V::Fail), V::Fail);
    EXPECT_EQ(Worse(V::Fail, V::Pass), V::Fail);
    EXPECT_EQ(Worse(V::None, V::Pass), V::Pass);
    EXPECT_EQ(Worse(V::None, V::None), V::None);
}

TEST(DecisionRule, KeysReadBack) {
    for (Rule r : {Rule::Simple, Rule::Guarded, Rule::Tur}) {
        Rule back = Rule::Simple;
        ASSERT_TRUE(RuleFromKey(RuleKey(r), back));
        EXPECT_EQ(back, r);
    }
    Rule r = Rule::Guarded;
    EXPECT_FALSE(RuleFromKey("strict", r));
    EXPECT_EQ(r, Rule::Guarded);
}
