// SPDX-License-Identifier: GPL-3.0-or-later
// A run's results judged once from the record.
#include "procedure/results.h"

#include <tvm/tvm_const.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "procedure/store.h"

namespace procedure {

namespace {

using metrology::Verdict;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double ValueOf(float v) { return std::isfinite(v) && !(v < TVM_NOVALUE_LIMIT) ? double(v) : kNaN; }

bool TakesPart(const TDev &dev, const RunRules &rules, int c) {
    if (rules.channels) return (rules.channels >> c) & 1u;
    return dev.Sens[c].IsOn && dev.Sens[c].IsUsed;
}

metrology::RuleParams ParamsOf(const RunRules &rules) {
    metrology::RuleParams p;
    p.rule = rules.rule;
    p.tur_limit = rules.turLimit;
    p.k_korr = rules.kKorr;
    return p;
}

// The verdict v, and why, when it makes the channel worse.
void Worsen(ChannelResult &ch, Verdict v, const std::string &why) {
    if (metrology::Worse(ch.verdict, v) == ch.verdict) return;
    ch.verdict = v;
    ch.why = v == Verdict::Pass ? std::string() : why;
}

std::string Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    for (char &c : buf)
        if (c == ',') c = '.';   // whatever the C library's locale
    return buf;
}

void JudgePoints(ChannelResult &ch, const TDev &dev, const RunResults &run, const metrology::RuleParams &p) {
    const TSensor &s = dev.Sens[ch.channel];
    const bool hasTol = std::isfinite(ValueOf(s.ErrOk));
    const double warnAt = std::fabs(ch.tol_pct) * run.rules.kKorr;
    for (const RunResults::Row &row : run.rows) {
        const TResultCh &m = dev.Result[row.index].Ch[ch.channel];
        PointResult pt;
        pt.current_mA = ValueOf(m.I);
        pt.value = ValueOf(m.P_I);
        pt.value_kPa = ValueOf(m.P_I_kPa);
        pt.err_pct = ValueOf(m.Err_pct);
        pt.u_kPa = ValueOf(m.U);
        const metrology::PointJudgement j = metrology::JudgePoint(p, pt.err_pct, pt.u_kPa, run.span_kPa, ch.tol_pct);
        pt.expanded_pct = j.expanded_pct;
        pt.tur = j.tur;
        pt.turLow = j.tur_low;
        // A tolerance without a value passes nothing.
        pt.verdict = hasTol ? j.verdict : Verdict::Fail;
        pt.earlyWarning = !std::isfinite(pt.err_pct) || std::fabs(pt.err_pct) > warnAt;
        if (std::isfinite(pt.err_pct) && !(std::fabs(pt.err_pct) <= std::fabs(ch.maxErr_pct))) ch.maxErr_pct = pt.err_pct;
        Worsen(ch, pt.verdict,
               "error " + Fixed(pt.err_pct, 3) + " % at " + Fixed(row.setPct, 0) + " % against " +
                   Fixed(std::fabs(ch.tol_pct), 3) + " %");
        ch.points.push_back(pt);
    }
    if (run.rows.empty() && run.complete) Worsen(ch, Verdict::Fail, "no point recorded");
}

// The pairs over the listed rows (Points[i].Prc, i < nPoints), as the
// history keeps them.
void JudgeHysteresis(ChannelResult &ch, const TDev &dev, const RunResults &run, const metrology::RuleParams &p) {
    const float limit = run.rules.hystLimit[size_t(ch.channel)];
    ch.hystLimit_pct = limit > 0 ? double(limit) : std::fabs(ch.tol_pct);
    std::vector<metrology::MeasuredPoint> points;
    std::vector<int> index;
    const int n = std::clamp<int32_t>(dev.nPoints, 0, TDEV_POINTS);
    for (size_t r = 0; r < run.rows.size(); ++r) {
        if (run.rows[r].index >= n) continue;
        points.push_back({double(dev.Points[run.rows[r].index].Prc), ch.points[r].err_pct, ch.points[r].u_kPa});
        index.push_back(run.rows[r].index);
    }
    ch.hysteresis = metrology::Hysteresis(points, p, run.span_kPa, ch.hystLimit_pct);
    for (metrology::HysteresisPoint &h : ch.hysteresis) {
        h.up = index[size_t(h.up)];
        h.down = index[size_t(h.down)];
        Worsen(ch, h.verdict,
               "hysteresis " + Fixed(h.hyst_pct, 3) + " % at " + Fixed(h.nominal, 0) + " % beyond " +
                   Fixed(ch.hystLimit_pct, 3) + " %");
    }
}

// A checked contact that did not switch both ways fails; one without
// tolerances that did is judged by having switched; one with tolerances
// by the rule.
void JudgeContacts(ChannelResult &ch, const TDev &dev, const RunRules &rules, const metrology::RuleParams &p) {
    const TRelayPar &par = dev.RelayPar;
    const TRelay &r = dev.Relay[ch.channel];
    double largest = kNaN;
    for (int k = 0; k < 2; ++k) {
        ContactResult &c = ch.contacts[size_t(k)];
        c.checked = k == 0 ? par.On1 : par.On2;
        if (!c.checked) continue;
        c.on_kPa = ValueOf(k == 0 ? r.P1_on : r.P2_on);
        c.off_kPa = ValueOf(k == 0 ? r.P1_off : r.P2_off);
        c.tol_kPa = rules.relayTol[k] > 0 ? rules.relayTol[k] : 0;
        c.resetTol_kPa = rules.relayResetTol[k] > 0 ? rules.relayResetTol[k] : 0;
        const metrology::ContactLimits limits{k == 0 ? par.P1 : par.P2, k == 0 ? par.Hyst1 : par.Hyst2, c.tol_kPa,
                                              c.resetTol_kPa};
        c.judged = metrology::JudgeContact(p, limits, c.on_kPa, c.off_kPa, metrology::ContactUncertainty(dev.P_max));
        const std::string name = "contact " + std::to_string(k + 1);
        if (!std::isfinite(c.on_kPa) || !std::isfinite(c.off_kPa)) {
            c.judged.verdict = Verdict::Fail;
            Worsen(ch, Verdict::Fail, name + " did not switch both ways");
        } else if (c.judged.verdict == Verdict::None) {
            c.judged.verdict = Verdict::Pass;
            Worsen(ch, Verdict::Pass, "");
        } else {
            const bool bySwitching = c.judged.switching == c.judged.verdict;
            Worsen(ch, c.judged.verdict,
                   bySwitching ? name + " switched at " + Fixed(c.on_kPa, 3) + " kPa, set " + Fixed(limits.set_kPa, 3) +
                                     " ± " + Fixed(c.tol_kPa, 3)
                               : name + " reset difference " + Fixed(std::fabs(c.on_kPa - c.off_kPa), 3) +
                                     " kPa, nominal " + Fixed(limits.reset_kPa, 3) + " ± " + Fixed(c.resetTol_kPa, 3));
        }
        for (double d : {c.judged.switch_err_kPa, c.judged.reset_err_kPa})
            if (std::isfinite(d) && !(std::fabs(d) <= std::fabs(largest))) largest = d;
    }
    // The channel's range, else the calibrator's, gives the deviation in %.
    const TSensor &s = dev.Sens[ch.channel];
    double span = double(s.P_hi_kPa) - double(s.P_lo_kPa);
    if (!(span > 0)) span = double(dev.P_max) - double(dev.P_min);
    ch.maxErr_pct = std::isfinite(largest) && span > 0 ? largest * 100.0 / span : kNaN;
}

}  // namespace

RunRules RulesOf(const LabRun &lab, bool relay, uint32_t channels) {
    RunRules r;
    r.rule = lab.rule;
    r.turLimit = lab.turLimit;
    r.relay = relay;
    r.channels = channels;
    r.hystLimit = lab.hystLimit;
    for (int k = 0; k < 2; ++k) {
        r.relayTol[k] = lab.relayTol[k];
        r.relayResetTol[k] = lab.relayResetTol[k];
    }
    return r;
}

RunResults JudgeRun(const TDev &dev, const RunRules &rules, bool complete) {
    RunResults run;
    run.rules = rules;
    if (std::isnan(run.rules.kKorr)) run.rules.kKorr = double(dev.Cond.k_Korr);
    run.complete = complete;
    run.span_kPa = ValueOf(dev.Pov_Span);
    const metrology::RuleParams p = ParamsOf(run.rules);
    const int listed = std::clamp<int32_t>(dev.nPoints, 0, TDEV_POINTS);
    if (!rules.relay)
        for (int i = 0; i < TDEV_POINTS; ++i)
            if (dev.Result[i].IsValid)
                run.rows.push_back({i, i < listed ? ValueOf(dev.Points[i].Prc) : kNaN, ValueOf(dev.Result[i].P_etl)});
    for (int c = 0; c < 4; ++c) {
        if (!TakesPart(dev, rules, c)) continue;
        ChannelResult ch;
        ch.channel = c;
        ch.tol_pct = std::fabs(ValueOf(dev.Sens[c].ErrOk));
        if (rules.relay) {
            JudgeContacts(ch, dev, rules, p);
        } else if (!(dev.Sens[c].IsOn && dev.Sens[c].IsUsed)) {
            Worsen(ch, Verdict::Fail, "no working current loop");
        } else {
            JudgePoints(ch, dev, run, p);
            JudgeHysteresis(ch, dev, run, p);
        }
        // An unfinished run proves no conformity: only its failures stand.
        if (!complete && ch.verdict != Verdict::Fail && ch.verdict != Verdict::ConditionalFail) {
            ch.verdict = Verdict::None;
            ch.why = "the run did not end complete";
        }
        run.verdict = metrology::Worse(run.verdict, ch.verdict);
        run.channels.push_back(std::move(ch));
    }
    return run;
}

std::string CheckRunRules(const TDev &dev, const RunRules &rules) {
    metrology::RuleParams p = ParamsOf(rules);
    if (std::isnan(p.k_korr)) p.k_korr = double(dev.Cond.k_Korr);
    if (std::string why = metrology::RuleProblem(p); !why.empty()) return why;
    if (rules.relay) return {};
    for (int c = 0; c < 4; ++c) {
        if (!TakesPart(dev, rules, c)) continue;
        const double t = ValueOf(dev.Sens[c].ErrOk);
        if (!(std::fabs(t) > 0)) return "датчик " + std::to_string(c + 1) + ": допуск не задан";
    }
    return {};
}

const ChannelResult *RunResults::Channel(int c) const {
    for (const ChannelResult &ch : channels)
        if (ch.channel == c) return &ch;
    return nullptr;
}

Verdict RunResults::ChannelVerdict(int c) const {
    const ChannelResult *ch = Channel(c);
    return ch ? ch->verdict : Verdict::None;
}

const PointResult *RunResults::Point(int c, int idx) const {
    const ChannelResult *ch = Channel(c);
    if (!ch) return nullptr;
    for (size_t r = 0; r < rows.size() && r < ch->points.size(); ++r)
        if (rows[r].index == idx) return &ch->points[r];
    return nullptr;
}

const metrology::HysteresisPoint *RunResults::PairClosing(int c, int idx) const {
    const ChannelResult *ch = Channel(c);
    if (!ch) return nullptr;
    for (const metrology::HysteresisPoint &h : ch->hysteresis)
        if (h.down == idx) return &h;
    return nullptr;
}

}  // namespace procedure
