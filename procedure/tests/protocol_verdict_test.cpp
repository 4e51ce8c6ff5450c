// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's conclusion states the run's verdict as the results record
// holds it, over every point the run took, with the rule it was judged by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <procedure/report.h>
#include <tvmplat/platform.h>

namespace {

struct Point {
    float prc, err;
};

// A record of channel 1 (0..400 kPa, tolerance 0.5 %) with these points.
const TDev &Record(const std::vector<Point> &points) {
    static TDev d;
    std::memset(&d, 0, sizeof d);
    d.Pov_Span = 400;
    d.Sens[0].ErrOk = 0.5f;
    d.nPoints = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        d.Points[i].Prc = points[i].prc;
        d.Result[i].IsValid = 1;
        d.Result[i].Ch[0].Err_pct = points[i].err;
    }
    return d;
}

// `up` points rising by 2 % from 0, then `down` falling back by 2 %; every
// error 0.1 % but the one at index `bad`, 0.45 % (within the tolerance, and
// 0.35 % of hysteresis against its rising twin: beyond a 0.2 % limit).
std::vector<Point> UpAndDown(int up, int down, int bad) {
    std::vector<Point> p;
    for (int i = 0; i < up; ++i) p.push_back({2.0f * i, 0.1f});
    for (int i = 1; i <= down; ++i) p.push_back({2.0f * (up - 1 - i), 0.1f});
    p[size_t(bad)].err = 0.45f;
    return p;
}

std::string Conclusion(TDev &d, const procedure::RunResults &results, const procedure::LabNote &note = {}) {
    static TAllTextToExcel rec;
    procedure::AssembleReport(rec, d, XLR_KIND_VERIFICATION, nullptr, results, note);
    std::string out(std::strlen(rec.Chan[0].Conclusion) * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(rec.Chan[0].Conclusion, size_t(-1), out.data(), out.size()));
    return out;
}

// A failing pair past the 40 rows a protocol shows still fails the run:
// the history and tvmrun judge every point, and so does the conclusion.
TEST(ProtocolVerdict, TheConclusionIsTheRunsVerdictOverEveryPoint) {
    struct Case {
        const char *what;
        int up, down, bad;
        const char *want;
    } cases[] = {
        {"the failing pair's way down on row 26", 20, 19, 25, ": не соответствует установленным требованиям."},
        {"the failing pair's way down on row 46, past the 40 rows shown", 45, 5, 45,
         ": не соответствует установленным требованиям."},
        {"no failing pair", 45, 5, 0, ": соответствует установленным требованиям."},
    };
    static_assert(XLR_MAX_ROWS == 40 && TDEV_POINTS == 50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TDev d = Record(UpAndDown(c.up, c.down, c.bad));
        d.Sens[0].IsOn = d.Sens[0].IsUsed = 1;
        procedure::RunRules rules;
        rules.hystLimit[0] = 0.2f;
        const std::string text = Conclusion(d, procedure::JudgeRun(d, rules, true));
        EXPECT_NE(text.find(c.want), std::string::npos) << text;
        EXPECT_NE(text.find("Правило принятия решения: простая приёмка."), std::string::npos) << text;
    }
}

// Every outcome has its words; the rule is named under every rule; an
// unfinished run that did not fail is not finished.
TEST(ProtocolVerdict, WordsOfEachOutcomeAndTheRule) {
    struct Case {
        metrology::Rule rule;
        float err;
        bool complete;
        const char *want;
    } cases[] = {
        {metrology::Rule::Simple, 0.45f, true,
         ": соответствует установленным требованиям. Правило принятия решения: простая приёмка."},
        {metrology::Rule::GuardedKorr, 0.45f, true,
         ": условно соответствует установленным требованиям. Правило принятия решения: приёмка с защитной полосой w = (1 - k)·T."},
        {metrology::Rule::GuardedKorr, 0.52f, true, ": условно не соответствует установленным требованиям."},
        {metrology::Rule::GuardedKorr, 0.7f, true, ": не соответствует установленным требованиям."},
        {metrology::Rule::Simple, 0.45f, false, " не завершена. Правило принятия решения: простая приёмка."},
        {metrology::Rule::Simple, 0.7f, false, ": не соответствует установленным требованиям."},
    };
    for (const Case &c : cases) {
        TDev d = Record({{0, 0.1f}, {50, c.err}, {100, 0.1f}});
        d.Sens[0].IsOn = d.Sens[0].IsUsed = 1;
        d.Cond.k_Korr = 0.8f;
        procedure::RunRules rules;
        rules.rule = c.rule;
        procedure::LabNote note;
        note.rule = c.rule;
        const std::string text = Conclusion(d, procedure::JudgeRun(d, rules, c.complete), note);
        EXPECT_NE(text.find(c.want), std::string::npos) << text;
    }
}

}  // namespace
