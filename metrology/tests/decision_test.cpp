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
    double korr;
    double err, u;
    Verdict want;
};

const Case kCases[] = {
    // guarded: w = U = 0.25 %, T = 0.5 %
    {"well inside T - w", Rule::Guarded, 0.8, 0.10, 0.25, Verdict::Pass},
    {"exactly T - w", Rule::Guarded, 0.8, 0.25, 0.25, Verdict::Pass},
    {"just past T - w", Rule::Guarded, 0.8, 0.2501, 0.25, Verdict::ConditionalPass},
    {"on the tolerance", Rule::Guarded, 0.8, -0.5, 0.25, Verdict::ConditionalPass},
    {"just past the tolerance", Rule::Guarded, 0.8, 0.5001, 0.25, Verdict::ConditionalFail},
    {"exactly T + w", Rule::Guarded, 0.8, 0.75, 0.25, Verdict::ConditionalFail},
    {"just outside T + w", Rule::Guarded, 0.8, -0.7501, 0.25, Verdict::Fail},
    {"no error value", Rule::Guarded, 0.8, kNoValue, 0.25, Verdict::Fail},
    {"error not a number", Rule::Guarded, 0.8, NAN, 0.25, Verdict::Fail},
    {"no uncertainty, within T", Rule::Guarded, 0.8, 0.1, kNoValue, Verdict::ConditionalPass},
    {"no uncertainty, beyond T", Rule::Guarded, 0.8, 0.51, kNoValue, Verdict::Fail},
    {"guard band wider than T", Rule::Guarded, 0.8, 0.0, 0.75, Verdict::ConditionalPass},
    // guarded by k_Korr: w = (1 - 0.8) * 0.5 = 0.1 %, U does not count
    {"k_Korr: on k T", Rule::GuardedKorr, 0.8, 0.4, 5.0, Verdict::Pass},
    {"k_Korr: past k T", Rule::GuardedKorr, 0.8, 0.45, 0.25, Verdict::ConditionalPass},
    {"k_Korr: on T", Rule::GuardedKorr, 0.8, -0.5, 0.25, Verdict::ConditionalPass},
    {"k_Korr: past T", Rule::GuardedKorr, 0.8, 0.52, 0.25, Verdict::ConditionalFail},
    {"k_Korr: on T + w", Rule::GuardedKorr, 0.8, 0.6, 0.25, Verdict::ConditionalFail},
    {"k_Korr: past T + w", Rule::GuardedKorr, 0.8, 0.6001, kNoValue, Verdict::Fail},
    {"k_Korr 1: no band", Rule::GuardedKorr, 1.0, 0.5, 0.25, Verdict::Pass},
    {"k_Korr 1: past T", Rule::GuardedKorr, 1.0, 0.5001, 0.25, Verdict::Fail},
    // simple: T itself, whatever the analysis coefficient
    {"simple, on T", Rule::Simple, 0.8, 0.5, 0.25, Verdict::Pass},
    {"simple, past T", Rule::Simple, 0.8, -0.5001, 0.25, Verdict::Fail},
    {"simple, past k T", Rule::Simple, 0.8, 0.48, 0.25, Verdict::Pass},
    {"simple ignores U", Rule::Simple, 0.8, 0.49, 5.0, Verdict::Pass},
    {"simple, no value", Rule::Simple, 0.8, kNoValue, 0.25, Verdict::Fail},
    // the TUR rule: the simple rule at 4:1 or more (U 0.125 %)...
    {"tur 4:1, on T", Rule::Tur, 0.8, 0.5, 0.125, Verdict::Pass},
    {"tur 4:1, past T", Rule::Tur, 0.8, 0.5001, 0.125, Verdict::Fail},
    // ...below it the guarded rule with w = U (TUR 2:1, U 0.25 %)
    {"tur 2:1, inside T - w", Rule::Tur, 0.8, 0.25, 0.25, Verdict::Pass},
    {"tur 2:1, on T", Rule::Tur, 0.8, 0.5, 0.25, Verdict::ConditionalPass},
    {"tur 2:1, past T", Rule::Tur, 0.8, 0.6, 0.25, Verdict::ConditionalFail},
    {"tur 2:1, past T + w", Rule::Tur, 0.8, 0.76, 0.25, Verdict::Fail},
    {"tur, no uncertainty, within T", Rule::Tur, 0.8, 0.1, kNoValue, Verdict::ConditionalPass},
};

}  // namespace

TEST(DecisionRule, TableOfCases) {
    for (const Case &c : kCases) {
        RuleParams p;
        p.rule = c.rule;
        p.k_korr = c.korr;
        const PointJudgement j = JudgePoint(p, c.err, c.u, 200.0, 0.5);
        EXPECT_EQ(int(j.verdict), int(c.want)) << c.what;
    }
}

// The four outcomes have one set of words, used by every document.
TEST(DecisionRule, VerdictWordsAndKeys) {
    const struct {
        Verdict v;
        const char *name, *key;
        int code;
    } cases[] = {
        {Verdict::Pass, "соответствует", "pass", 1},
        {Verdict::ConditionalPass, "условно соответствует", "conditional_pass", 3},
        {Verdict::ConditionalFail, "условно не соответствует", "conditional_fail", 4},
        {Verdict::Fail, "не соответствует", "fail", 0},
        {Verdict::None, "", "none", 2},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(VerdictName(c.v), c.name);
        EXPECT_STREQ(VerdictKey(c.v), c.key);
        EXPECT_EQ(VerdictFromCode(c.code), c.v);
    }
    EXPECT_EQ(VerdictFromCode(7), Verdict::None);
    EXPECT_TRUE(Conforms(Verdict::ConditionalPass));
    EXPECT_FALSE(Conforms(Verdict::ConditionalFail));
}

TEST(DecisionRule, ParametersThatCannotBeJudgedAreNamed) {
    const struct {
        Rule rule;
        double tur, korr;
        const char *field;  // "" : fine
    } cases[] = {
        {Rule::Tur, 0, 0.8, "предел TUR"},
        {Rule::Tur, -1, 0.8, "предел TUR"},
        {Rule::Tur, 4, 0.8, ""},
        {Rule::GuardedKorr, 4, 0, "защитная полоса шире допуска"},
        {Rule::GuardedKorr, 4, -0.2, "защитная полоса шире допуска"},
        {Rule::GuardedKorr, 4, 1.2, "коэффициент анализа"},
        {Rule::GuardedKorr, 4, 1.0, ""},
        {Rule::Simple, 0, 0, ""},  // neither parameter is used
    };
    for (const auto &c : cases) {
        const std::string why = RuleProblem({c.rule, c.tur, c.korr});
        if (!*c.field) EXPECT_EQ(why, "") << int(c.rule);
        else EXPECT_NE(why.find(c.field), std::string::npos) << why;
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
        {0.25, 4, 2.0, true},    // U 0.25 %: 0.5 / 0.25
        {0.125, 4, 4.0, false},  // exactly 4:1 is not below
        {0.1, 4, 5.0, false},
        {0.1, 10, 5.0, true},  // a stricter lab limit
    };
    for (const auto &c : cases) {
        RuleParams p{Rule::Tur, c.limit};
        const PointJudgement j = JudgePoint(p, 0.1, c.u, 200.0, 0.5);
        EXPECT_DOUBLE_EQ(j.tur, c.tur) << c.u;
        EXPECT_EQ(j.tur_low, c.low) << c.u << " " << c.limit;
    }
    // Without an uncertainty the ratio is unknown, which is no assurance.
    const PointJudgement none = JudgePoint({Rule::Tur, 4}, 0.1, kNoValue, 200.0, 0.5);
    EXPECT_TRUE(std::isnan(none.tur));
    EXPECT_TRUE(none.tur_low);
    // Other rules show the ratio and never flag it.
    EXPECT_FALSE(JudgePoint({Rule::Simple, 4}, 0.1, 0.25, 200.0, 0.5).tur_low);
}

TEST(DecisionRule, WorseVerdictOfAChannel) {
    using V = Verdict;
    EXPECT_EQ(Worse(V::Pass, V::ConditionalPass), V::ConditionalPass);
    EXPECT_EQ(Worse(V::ConditionalFail, V::ConditionalPass), V::ConditionalFail);
    EXPECT_EQ(Worse(V::ConditionalFail, V::Fail), V::Fail);
    EXPECT_EQ(Worse(V::Fail, V::Pass), V::Fail);
    EXPECT_EQ(Worse(V::None, V::Pass), V::Pass);
    EXPECT_EQ(Worse(V::None, V::None), V::None);
}

TEST(DecisionRule, KeysReadBack) {
    for (Rule r : {Rule::Simple, Rule::Guarded, Rule::Tur, Rule::GuardedKorr}) {
        Rule back = Rule::Simple;
        ASSERT_TRUE(RuleFromKey(RuleKey(r), back));
        EXPECT_EQ(back, r);
    }
    Rule r = Rule::Guarded;
    EXPECT_FALSE(RuleFromKey("strict", r));
    EXPECT_EQ(r, Rule::Guarded);
}
