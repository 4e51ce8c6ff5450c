// SPDX-License-Identifier: GPL-3.0-or-later
// A run judged once into its results record: the four outcomes of the
// guarded rules, the simple rule without the analysis coefficient, the
// early warning beside the signed verdict, hysteresis pairs and contacts
// in the channel's verdict, and an unfinished run that never passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <procedure/results.h>

namespace {

using metrology::Rule;
using metrology::Verdict;

// Channel 1, 0..400 kPa on 4..20 mA, tolerance 0.5 %, k_Korr 0.8.  The
// budget has the reference alone (a certificate's U = 0.48 kPa): U = 0.12 %
// of span at every point, TUR 4.17.  The library's own U (u) is kept
// beside it and decides nothing.  Points at 0, 25, ... with these errors.
const TDev &Record(const std::vector<float> &errors, float u = 0.25f) {
    static TDev d;
    std::memset(&d, 0, sizeof d);
    d.Pov_Span = 400;
    d.P_max = 1000;
    d.Cond.k_Korr = 0.8f;
    d.Sens[0].IsOn = d.Sens[0].IsUsed = 1;
    d.Sens[0].ErrOk = 0.5f;
    d.Sens[0].P_hi = d.Sens[0].P_hi_kPa = 400;
    d.Sens[0].I_lo = 4;
    d.Sens[0].I_hi = 20;
    d.Sens[0].Factor = 1;
    d.nPoints = int32_t(errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
        d.Points[i].Prc = 25.0f * float(i);
        d.Result[i].IsValid = 1;
        d.Result[i].P_etl = 4.0f * d.Points[i].Prc;
        d.Result[i].Ch[0].Err_pct = errors[i];
        d.Result[i].Ch[0].U = u;
        d.Result[i].Ch[0].I = 4.0f + 0.16f * d.Points[i].Prc;
    }
    return d;
}

procedure::RunRules Rules(Rule rule) {
    procedure::RunRules r;
    r.rule = rule;
    r.reference.cert_U_kPa = 0.48;
    r.current.mpe_mA = r.current.resolution_mA = 0;
    return r;
}

// Every row's hold window taken, too short for a scatter.
const procedure::PointWindows *Windows() {
    static procedure::PointWindows w;
    for (procedure::PointWindow &p : w) p.taken = true;
    return &w;
}

procedure::RunResults Judge(const TDev &d, const procedure::RunRules &rules, bool complete) {
    return procedure::JudgeRun(d, rules, complete, Windows());
}

TEST(RunResults, ChannelVerdictByEachRule) {
    struct Case {
        const char *what;
        Rule rule;
        std::vector<float> errors;
        Verdict want;
    } cases[] = {
        // errors 0.45..0.48 %: beyond k T = 0.4 %, within T
        {"inside the k_Korr margin, simple", Rule::Simple, {0.1f, 0.45f, 0.48f, -0.46f}, Verdict::Pass},
        {"inside the k_Korr margin, guarded by k_Korr",
         Rule::GuardedKorr,
         {0.1f, 0.45f, 0.48f},
         Verdict::ConditionalPass},
        {"past T within T + w, guarded by k_Korr", Rule::GuardedKorr, {0.45f, 0.501f, 0.528f}, Verdict::ConditionalFail},
        {"past T + w, guarded by k_Korr", Rule::GuardedKorr, {0.45f, 0.61f}, Verdict::Fail},
        {"within T - U, guarded", Rule::Guarded, {0.1f, -0.38f}, Verdict::Pass},
        {"past T - U, guarded", Rule::Guarded, {0.1f, 0.4f}, Verdict::ConditionalPass},
        {"past T, guarded", Rule::Guarded, {0.1f, 0.4f, 0.6f}, Verdict::ConditionalFail},
        {"past T + U, guarded", Rule::Guarded, {0.621f}, Verdict::Fail},
        {"past T, simple", Rule::Simple, {0.1f, 0.501f}, Verdict::Fail},
        {"a point without a value", Rule::Simple, {0.1f, -9.9e31f}, Verdict::Fail},
        {"tur, within T", Rule::Tur, {0.49f}, Verdict::Pass},
        {"tur, past T", Rule::Tur, {0.1f, 0.501f}, Verdict::Fail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const procedure::RunResults r = Judge(Record(c.errors), Rules(c.rule), true);
        ASSERT_EQ(r.channels.size(), 1u);
        EXPECT_EQ(r.channels[0].verdict, c.want) << r.channels[0].why;
        EXPECT_EQ(r.verdict, c.want);
        EXPECT_EQ(r.ChannelVerdict(0), c.want);
        EXPECT_EQ(r.ChannelVerdict(1), Verdict::None) << "channel 2 did not take part";
        EXPECT_EQ(r.channels[0].points.size(), c.errors.size());
        EXPECT_EQ(c.want == Verdict::Pass, r.channels[0].why.empty()) << r.channels[0].why;
    }
}

// The k_Korr margin warns the operator under every rule; it never makes
// the signed verdict.
TEST(RunResults, EarlyWarningBesideTheVerdict) {
    const procedure::RunResults r = Judge(Record({0.1f, 0.45f, 0.52f}), Rules(Rule::Simple), true);
    const procedure::ChannelResult &ch = r.channels[0];
    EXPECT_FALSE(ch.points[0].earlyWarning);
    EXPECT_EQ(ch.points[0].verdict, Verdict::Pass);
    EXPECT_TRUE(ch.points[1].earlyWarning);
    EXPECT_EQ(ch.points[1].verdict, Verdict::Pass);
    EXPECT_TRUE(ch.points[2].earlyWarning);
    EXPECT_EQ(ch.points[2].verdict, Verdict::Fail);
    EXPECT_FLOAT_EQ(float(ch.maxErr_pct), 0.52f);
    EXPECT_NEAR(ch.points[0].expanded_pct, 0.12, 1e-9);
    EXPECT_NEAR(ch.points[0].tur, 0.5 / 0.12, 1e-6);
    EXPECT_NEAR(ch.points[0].budget.U_kPa, 0.48, 1e-9);
    EXPECT_TRUE(std::isfinite(ch.points[0].u_kPa)) << "the library's own U stays for the record";
    EXPECT_EQ(r.Point(0, 2), &ch.points[2]);
    EXPECT_EQ(r.Point(0, 3), nullptr);
    EXPECT_NEAR(r.rows[2].pRef_kPa, 200.0, 1e-9);
}

// Under the TUR rule a point whose ratio is below the limit is judged by
// the guarded rule w = U (TUR 0.5 / 0.24 = 2.1 against 4:1).
TEST(RunResults, ATurBelowItsLimitFallsBackToTheGuardedRule) {
    procedure::RunRules rules = Rules(Rule::Tur);
    rules.reference.cert_U_kPa = 0.96;  // U = 0.24 %
    const procedure::RunResults low = Judge(Record({0.1f, 0.3f}), rules, true);
    const procedure::ChannelResult &ch = low.channels[0];
    EXPECT_EQ(ch.points[0].verdict, Verdict::Pass) << "within T - U";
    EXPECT_EQ(ch.points[1].verdict, Verdict::ConditionalPass) << "within T, past T - U: no plain pass";
    EXPECT_TRUE(ch.points[1].turLow);
    EXPECT_TRUE(ch.turFallback);
    EXPECT_NEAR(ch.minTur, 0.5 / 0.24, 1e-9);
    EXPECT_EQ(low.verdict, Verdict::ConditionalPass);
    // The same point at 4.2:1 passes by the simple rule.
    const procedure::RunResults ok = Judge(Record({0.1f, 0.3f}), Rules(Rule::Tur), true);
    EXPECT_EQ(ok.verdict, Verdict::Pass);
    EXPECT_FALSE(ok.channels[0].turFallback);
}

// A point whose budget cannot be made has no U (never 0, never the
// library's U), no TUR, and cannot pass a guarded rule.
TEST(RunResults, APointWithoutABudgetCannotPassAGuardedRule) {
    procedure::RunRules unknownClass = Rules(Rule::Guarded);
    unknownClass.reference = {};  // no certificate; the record's class is empty
    for (const auto &[rules, windows] : {std::pair{Rules(Rule::Guarded), (const procedure::PointWindows *)nullptr},
                                         std::pair{unknownClass, Windows()}}) {
        const procedure::RunResults r = procedure::JudgeRun(Record({0.1f}), rules, true, windows);
        const procedure::PointResult &pt = r.channels[0].points[0];
        EXPECT_FALSE(pt.budget.valid);
        EXPECT_FALSE(pt.budget.why.empty());
        EXPECT_TRUE(std::isnan(pt.expanded_pct));
        EXPECT_TRUE(std::isnan(pt.tur));
        EXPECT_EQ(pt.verdict, Verdict::ConditionalPass);
        EXPECT_EQ(r.channels[0].largestU, -1);
    }
}

// Without a register entry the class chosen for the run (the record's
// Cond.Class) gives the reference: "А0" on 1000 kPa is 0.1 kPa, a/√3.
TEST(RunResults, TheRunsClassGivesTheReferenceWithoutACertificate) {
    TDev d = Record({0.1f});
    std::strcpy(d.Cond.Class, "\xC0\x30");  // "А0", Windows-1251
    procedure::RunRules rules = Rules(Rule::Guarded);
    rules.reference = {};
    const procedure::RunResults judged = Judge(d, rules, true);
    const procedure::PointResult &pt = judged.channels[0].points[0];
    ASSERT_TRUE(pt.budget.valid) << pt.budget.why;
    EXPECT_NEAR(pt.budget.components[0].u, 0.1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(pt.budget.U_kPa, 0.12, 1e-12);   // 0.11547
    EXPECT_NEAR(pt.expanded_pct, 0.029, 1e-12);  // 0.028868 % of 400 kPa
}

TEST(RunResults, AnUnfinishedRunNeverPasses) {
    const procedure::RunResults passing = Judge(Record({0.1f, 0.2f}), Rules(Rule::Simple), false);
    EXPECT_EQ(passing.channels[0].verdict, Verdict::None);
    EXPECT_EQ(passing.verdict, Verdict::None);
    const procedure::RunResults failing = Judge(Record({0.1f, 0.7f}), Rules(Rule::Simple), false);
    EXPECT_EQ(failing.verdict, Verdict::Fail) << "what failed stays failed";
    const procedure::RunResults empty = Judge(Record({}), Rules(Rule::Simple), false);
    EXPECT_EQ(empty.verdict, Verdict::None);
    const procedure::RunResults emptyDone = Judge(Record({}), Rules(Rule::Simple), true);
    EXPECT_EQ(emptyDone.verdict, Verdict::Fail) << "a complete run without points";
}

// 0, 25, 50, 25, 0: the pairs close on rows 3 and 4.
TEST(RunResults, HysteresisPairsJudgeTheChannel) {
    TDev d = Record({0.1f, 0.1f, 0.1f, 0.4f, 0.1f});
    d.Points[3].Prc = 25;
    d.Points[4].Prc = 0;
    procedure::RunRules rules = Rules(Rule::Simple);
    rules.hystLimit[0] = 0.2f;
    const procedure::RunResults r = Judge(d, rules, true);
    const procedure::ChannelResult &ch = r.channels[0];
    ASSERT_EQ(ch.hysteresis.size(), 2u);
    ASSERT_NE(r.PairClosing(0, 3), nullptr);
    EXPECT_EQ(r.PairClosing(0, 3)->up, 1);
    EXPECT_NEAR(r.PairClosing(0, 3)->hyst_pct, 0.3, 1e-6);
    EXPECT_EQ(r.PairClosing(0, 3)->verdict, Verdict::Fail);
    EXPECT_EQ(ch.verdict, Verdict::Fail) << "every point passes, the pair does not";
    EXPECT_NE(ch.why.find("hysteresis"), std::string::npos) << ch.why;
    rules.hystLimit[0] = 0;  // the tolerance, 0.5 %
    EXPECT_EQ(Judge(d, rules, true).verdict, Verdict::Pass);
}

// Contact 1 at 150 kPa with a reset difference of 10 kPa.
TEST(RunResults, ContactsJudgeASwitch) {
    static TDev d;
    std::memset(&d, 0, sizeof d);
    d.PovMode = 1;
    d.P_max = 2500;
    d.Sens[2].P_hi_kPa = 400;
    d.RelayPar.On1 = 1;
    d.RelayPar.P1 = 150;
    d.RelayPar.Hyst1 = 10;
    procedure::RunRules rules = Rules(Rule::Simple);
    rules.relay = true;
    rules.channels = 1u << 2;
    struct Case {
        float on, off, tol;
        Verdict want;
        double maxErr;
    } cases[] = {
        {151, 141, 2, Verdict::Pass, 0.25},
        {153, 143, 2, Verdict::Fail, 0.75},
        {151, 141, 0, Verdict::Pass, 0.25},       // no tolerance: it switched both ways
        {151, -9.9e31f, 0, Verdict::Fail, 0.25},  // it did not reset
    };
    for (const Case &c : cases) {
        d.Relay[2].P1_on = c.on;
        d.Relay[2].P1_off = c.off;
        rules.relayTol[0] = c.tol;
        const procedure::RunResults r = Judge(d, rules, true);
        ASSERT_EQ(r.channels.size(), 1u);
        EXPECT_EQ(r.channels[0].channel, 2);
        EXPECT_EQ(r.channels[0].contacts[0].judged.verdict, c.want) << c.on << " " << c.off;
        EXPECT_FALSE(r.channels[0].contacts[1].checked);
        EXPECT_EQ(r.verdict, c.want);
        EXPECT_NEAR(r.channels[0].maxErr_pct, c.maxErr, 1e-6) << "% of the channel's range";
    }
}

// A switch read on a ramp of 2 kPa/s with passes 1.2 s apart: each reading
// lies up to a step of 2.4 kPa from where the contact switched, so its U
// takes the step (rectangular) beside the reference's; a tolerance that does
// not hold four such steps is warned about before the run.
TEST(RunResults, TheRampsStepIsInTheSwitchsBudgetAndBoundsItsTolerance) {
    static TDev d;
    std::memset(&d, 0, sizeof d);
    d.PovMode = 1;
    d.P_max = 2500;
    d.Sens[2].P_hi_kPa = 400;
    d.RelayPar.On1 = 1;
    d.RelayPar.P1 = 150;
    d.RelayPar.Hyst1 = 10;
    d.RelayPar.Speed = 2;
    d.Stat_P_etl.dT_ms = 1200;
    d.Relay[2].P1_on = 151;
    d.Relay[2].P1_off = 141;
    procedure::RunRules rules = Rules(Rule::Guarded);
    rules.relay = true;
    rules.channels = 1u << 2;
    rules.relayTol[0] = 12;
    rules.relayResetTol[0] = 12;
    EXPECT_NEAR(procedure::RampStep(d, rules), 2.4, 1e-9);
    const procedure::RunResults judged = Judge(d, rules, true);
    const procedure::ContactResult &c = judged.channels[0].contacts[0];
    ASSERT_TRUE(c.switching.valid) << c.switching.why;
    // u = √(0.24² + (2.4/√3)²) = 1.4063 -> U = 2.8 kPa; the reset
    // difference of two readings: √2 · 1.4063 · 2 = 3.98 -> 4.0 kPa.
    EXPECT_NEAR(c.switching.U_kPa, 2.8, 1e-9);
    EXPECT_NEAR(c.reset.U_kPa, 4.0, 1e-9);
    EXPECT_EQ(c.judged.switching, Verdict::Pass) << "1 kPa off, within 12 - 2.8";
    EXPECT_EQ(procedure::RampProblem(d, rules), "");
    // 9 kPa holds fewer than four steps of 2.4 kPa.
    rules.relayTol[0] = 9;
    const std::string why = procedure::RampProblem(d, rules);
    EXPECT_NE(why.find("скорость развёртки 2.00 кПа/с"), std::string::npos) << why;
    EXPECT_NE(why.find("допуска уставки реле 1"), std::string::npos) << why;
    rules.relayTol[0] = 12;
    rules.relayResetTol[0] = 9;
    EXPECT_NE(procedure::RampProblem(d, rules).find("допуска гистерезиса реле 1"), std::string::npos);
    EXPECT_EQ(procedure::CheckRunRules(d, rules), "") << "a warning, not a refusal";
    // Before any pass is measured there is no step to compare.
    d.Stat_P_etl.dT_ms = 0;
    EXPECT_EQ(procedure::RampProblem(d, rules), "");
}

TEST(RunResults, ParametersThatCannotBeJudgedAreRefusedNamingTheField) {
    TDev d = Record({0.1f});
    d.Sens[1].IsOn = d.Sens[1].IsUsed = 1;
    d.Sens[1].ErrOk = 0;
    EXPECT_NE(procedure::CheckRunRules(d, Rules(Rule::Simple)).find("датчик 2: допуск не задан"), std::string::npos);
    d.Sens[1].ErrOk = 0.25f;
    EXPECT_EQ(procedure::CheckRunRules(d, Rules(Rule::Simple)), "");
    procedure::RunRules tur = Rules(Rule::Tur);
    tur.turLimit = 0;
    EXPECT_NE(procedure::CheckRunRules(d, tur).find("предел TUR"), std::string::npos);
    d.Cond.k_Korr = 0;
    EXPECT_NE(procedure::CheckRunRules(d, Rules(Rule::GuardedKorr)).find("защитная полоса шире допуска"),
              std::string::npos);
    EXPECT_EQ(procedure::CheckRunRules(d, Rules(Rule::Simple)), "") << "the simple rule has no band";
}

}  // namespace
