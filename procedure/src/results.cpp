// SPDX-License-Identifier: GPL-3.0-or-later
// A run's results judged once from the record.
#include "procedure/results.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "procedure/store.h"

namespace procedure {

namespace {

using metrology::Verdict;
// Turns a device record into a RunResults value. JudgeRun completes a copy of the rules, collects
// the valid rows and judges up to four channels, by their contacts in a relay run, otherwise by
// points and then hysteresis. Points go first, because the hysteresis step reads the errors and
// budgets they leave in ChannelResult. Within these steps a verdict can only get worse, through
// Worsen, and the run takes the worst of its channels. NaN marks a missing value throughout, so
// many comparisons are written negated to catch it as well.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A switch's tolerance holds at least this many steps of the ramp.
constexpr double kRampStepsPerTolerance = 4;

// NaN spreads through later arithmetic, so a missing reading can't pass for a real zero. A value
// exactly at the limit still counts as a reading.
double ValueOf(float v) { return std::isfinite(v) && !(v < TVM_NOVALUE_LIMIT) ? double(v) : kNaN; }

// The record's texts are Windows-1251.
std::string Utf8Of(const std::string &cp1251) {
    // A Windows-1251 character needs at most three bytes in UTF-8. The buffer is sized for that
    // plus one spare byte, then cut to the length the conversion returns.
    std::string out(cp1251.size() * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251.c_str(), cp1251.size(), out.data(), out.size()));
    return out;
}

// A nonzero mask decides alone, even for a channel the record has switched off: mask 5 picks
// channels 0 and 2. A zero mask leaves the choice to the record's flags.
bool TakesPart(const TDev &dev, const RunRules &rules, int c) {
    if (rules.channels) return (rules.channels >> c) & 1u;
    return dev.Sens[c].IsOn && dev.Sens[c].IsUsed;
}

// k_korr may still be NaN here. JudgeRun fills it before this call, CheckRunRules after it.
metrology::RuleParams ParamsOf(const RunRules &rules) {
    metrology::RuleParams p;
    p.rule = rules.rule;
    p.tur_limit = rules.turLimit;
    p.k_korr = rules.kKorr;
    return p;
}

// The verdict v, and why, when it makes the channel worse.
void Worsen(ChannelResult &ch, Verdict v, const std::string &why) {
    // An equal verdict also returns here, so the reason kept is that of the first finding to reach
    // this level.
    if (metrology::Worse(ch.verdict, v) == ch.verdict) return;
    ch.verdict = v;
    // A pass carries no reason, even though JudgePoints hands over a text for every row.
    ch.why = v == Verdict::Pass ? std::string() : why;
}

std::string Fixed(double v, int decimals) {
    // A missing number shows as a dash in the reason texts.
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    for (char &c : buf)
        if (c == ',') c = '.';  // whatever the C library's locale
    return buf;
}

// The transmitter's span in kPa (the error's own), else the run's.
double ErrorSpan(const TSensor &s, double runSpan) {
    // Factor brings the transmitter's own unit to kPa, and the absolute value makes a reversed
    // range usable. Percent errors are turned into kPa with this span.
    const double span = std::fabs(double(s.Factor) * (double(s.P_hi) - double(s.P_lo)));
    return std::isfinite(span) && span > 0 ? span : runSpan;
}

// kPa of the transmitter's pressure per mA of its current at current i
// (NaN when the characteristic is not known).
double PressurePerCurrent(const TSensor &s, double i) {
    const double dP = double(s.P_hi) - double(s.P_lo), dI = double(s.I_hi) - double(s.I_lo);
    // The negated tests refuse NaN as well as zero, so the division below always has a nonzero
    // divisor.
    if (!(std::fabs(dI) > 0) || !(std::fabs(dP) > 0) || !std::isfinite(i)) return kNaN;
    const double slope = double(s.Factor) * dP / dI;
    if (s.TransferFn != 1) return slope;
    // The slope of dP·x² is 2x times the linear one. For 0..1600 kPa on 4..20 mA the linear slope
    // is 100 kPa/mA. At 12 mA x is 0.5 and the result is 100 again, at 20 mA it is 200 and at 4 mA
    // it is 0.
    const double x = (i - double(s.I_lo)) / dI;  // P = dP·x² (square-root output)
    return slope * 2.0 * std::fabs(x);
}

// The scatter of the errors (kPa) of the visits of row r's pressure on the
// same way.
metrology::WindowStat Repeatability(const std::vector<PointResult> &points, const std::vector<double> &nominal,
                                    const std::vector<int> &way, size_t r, double span) {
    // Row r counts among its own visits. Exact comparison of the nominals groups only rows with
    // identical percentages, and a NaN nominal joins no group. An error of 0.05 % on a span of
    // 1600 kPa enters as 0.8 kPa.
    std::vector<double> e;
    for (size_t k = 0; k < points.size(); ++k)
        if (std::isfinite(nominal[k]) && nominal[k] == nominal[r] && way[k] == way[r] &&
            std::isfinite(points[k].err_pct))
            e.push_back(points[k].err_pct * span / 100.0);
    metrology::WindowStat w;
    w.n = int(e.size());
    // One visit shows no scatter and would make the divisor n - 1 zero, so only the count is
    // returned and s stays as constructed.
    if (w.n < 2) return w;
    double mean = 0, ss = 0;
    for (double v : e) mean += v / double(e.size());
    for (double v : e) ss += (v - mean) * (v - mean);
    // Sample deviation: errors of 0.2 and 0.4 kPa have mean 0.3 and square sum 0.02, giving s of
    // about 0.141 kPa.
    w.s = std::sqrt(ss / double(w.n - 1));
    return w;
}

// Needs ch.points already filled with one entry per run row in the same order, since both are
// indexed by r.
void Budgets(ChannelResult &ch, const TDev &dev, const RunResults &run, const PointWindows *windows) {
    const TSensor &s = dev.Sens[ch.channel];
    const double span = ErrorSpan(s, run.span_kPa);
    const metrology::ReferenceSpec ref = ReferenceOf(dev, run.rules);
    std::vector<metrology::MeasuredPoint> visits;
    std::vector<double> nominal;
    for (size_t r = 0; r < run.rows.size(); ++r) {
        nominal.push_back(run.rows[r].setPct);
        visits.push_back({run.rows[r].setPct, ch.points[r].err_pct, 0});
    }
    // The ways are worked out from the whole sequence of visits, so the list must be complete
    // before the first budget.
    const std::vector<int> way = metrology::PointWays(visits);
    for (size_t r = 0; r < run.rows.size(); ++r) {
        PointResult &pt = ch.points[r];
        // Windows are kept by the record's row number, not by r, because invalid rows leave gaps:
        // with rows 0 and 2 valid, r = 1 must read window 2.
        const PointWindow *w = windows ? &(*windows)[size_t(run.rows[r].index)] : nullptr;
        // Without window statistics the row gets a budget that only states the reason. JudgePoints
        // still judges it.
        if (!w || !w->taken) {
            pt.budget = metrology::NoBudget("нет статистики окна удержания точки");
            continue;
        }
        metrology::PointInput in;
        in.p_ref_kPa = run.rows[r].pRef_kPa;
        in.span_kPa = span;
        in.reference = w->reference;
        in.reading = w->reading[size_t(ch.channel)];
        // The slope is taken at this point's own current, as it changes along a square-root
        // characteristic.
        in.dP_dI = PressurePerCurrent(s, pt.current_mA);
        in.repeat = Repeatability(ch.points, nominal, way, r, span);
        pt.budget = metrology::PointBudget(ref, run.rules.current, in);
    }
}

// The first loop fills ch.points in step with run.rows, Budgets adds the uncertainties and the
// second loop judges. JudgeHysteresis and RunResults::Point rely on the same pairing of rows and
// points.
void JudgePoints(ChannelResult &ch, const TDev &dev, const RunResults &run, const metrology::RuleParams &p,
                 const PointWindows *windows) {
    const TSensor &s = dev.Sens[ch.channel];
    // Only a missing tolerance clears this flag. Zero still counts as a value here, while
    // CheckRunRules refuses it before a run.
    const bool hasTol = std::isfinite(ValueOf(s.ErrOk));
    // The warning comes before the tolerance is used up when kKorr is below 1: with 0.5 % and 0.8
    // it starts above 0.4 %. kKorr has been completed by JudgeRun.
    const double warnAt = std::fabs(ch.tol_pct) * run.rules.kKorr;
    for (const RunResults::Row &row : run.rows) {
        const TResultCh &m = dev.Result[row.index].Ch[ch.channel];
        PointResult pt;
        pt.current_mA = ValueOf(m.I);
        pt.value = ValueOf(m.P_I);
        pt.value_kPa = ValueOf(m.P_I_kPa);
        pt.err_pct = ValueOf(m.Err_pct);
        pt.u_kPa = ValueOf(m.U);
        ch.points.push_back(pt);
    }
    // The repeatability of a point needs every visit's error first.
    Budgets(ch, dev, run, windows);
    for (size_t r = 0; r < run.rows.size(); ++r) {
        const RunResults::Row &row = run.rows[r];
        PointResult &pt = ch.points[r];
        // NaN tells the rule that no uncertainty is known, which differs from an uncertainty of
        // zero.
        const double U = pt.budget.valid ? pt.budget.U_pct : kNaN;
        const metrology::PointJudgement j = metrology::JudgePointU(p, pt.err_pct, U, ch.tol_pct);
        pt.expanded_pct = j.expanded_pct;
        pt.tur = j.tur;
        pt.turLow = j.tur_low;
        ch.turFallback = ch.turFallback || j.tur_low;
        // Negated so that the first finite ratio also replaces a NaN minimum.
        if (std::isfinite(pt.tur) && !(pt.tur >= ch.minTur)) ch.minTur = pt.tur;
        // largestU is a position in ch.points, not a record row number, and is negative until a
        // row has a usable uncertainty.
        if (std::isfinite(U) && (ch.largestU < 0 || U > ch.points[size_t(ch.largestU)].expanded_pct))
            ch.largestU = int(r);
        // A tolerance without a value passes nothing.
        pt.verdict = hasTol ? j.verdict : Verdict::Fail;
        // A missing error warns too, as nothing shows it to be within the limit.
        pt.earlyWarning = !std::isfinite(pt.err_pct) || std::fabs(pt.err_pct) > warnAt;
        // Keeps the sign of the error with the largest magnitude: after 0.10 an error of -0.25 is
        // stored as -0.25. The negation lets the first error replace a NaN.
        if (std::isfinite(pt.err_pct) && !(std::fabs(pt.err_pct) <= std::fabs(ch.maxErr_pct)))
            ch.maxErr_pct = pt.err_pct;
        Worsen(ch, pt.verdict,
               "error " + Fixed(pt.err_pct, 3) + " % at " + Fixed(row.setPct, 0) + " % against " +
                   Fixed(std::fabs(ch.tol_pct), 3) + " %" + (j.tur_low ? " (TUR below its limit: guarded)" : ""));
    }
    // With no rows the loop above judges nothing, so a complete run has to be failed explicitly.
    // An unfinished one is left to JudgeRun.
    if (run.rows.empty() && run.complete) Worsen(ch, Verdict::Fail, "no point recorded");
}

// The pairs over the listed rows (Points[i].Prc, i < nPoints), as the
// history keeps them.
void JudgeHysteresis(ChannelResult &ch, const TDev &dev, const RunResults &run, const metrology::RuleParams &p) {
    const float limit = run.rules.hystLimit[size_t(ch.channel)];
    // A limit that is zero, negative or NaN falls back to the channel's tolerance.
    ch.hystLimit_pct = limit > 0 ? double(limit) : std::fabs(ch.tol_pct);
    std::vector<metrology::MeasuredPoint> points;
    std::vector<int> index;
    // The clamp keeps an out-of-range count in the record from reaching beyond the point table.
    const int n = std::clamp<int32_t>(dev.nPoints, 0, TDEV_POINTS);
    for (size_t r = 0; r < run.rows.size(); ++r) {
        // A row past the listed points has no nominal, so it can't form a pair.
        if (run.rows[r].index >= n) continue;
        const metrology::Budget &b = ch.points[r].budget;
        points.push_back({double(dev.Points[run.rows[r].index].Prc), ch.points[r].err_pct, b.valid ? b.uc_kPa : kNaN});
        index.push_back(run.rows[r].index);
    }
    ch.hysteresis = metrology::Hysteresis(points, p, run.span_kPa, ch.hystLimit_pct);
    for (metrology::HysteresisPoint &h : ch.hysteresis) {
        // The pairs come back as positions in the local list, which skips rows. They are mapped to
        // record row numbers: with rows 0, 1 and 3 listed, position 2 becomes 3. PairClosing
        // depends on this.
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
    const metrology::ReferenceSpec ref = ReferenceOf(dev, rules);
    const double step = RampStep(dev, rules);
    // The channel's range, else the calibrator's, gives the deviation in %.
    const TSensor &s = dev.Sens[ch.channel];
    double span = double(s.P_hi_kPa) - double(s.P_lo_kPa);
    // The negated test also catches a NaN span, so a channel without a usable range takes the
    // calibrator's.
    if (!(span > 0)) span = double(dev.P_max) - double(dev.P_min);
    for (int k = 0; k < 2; ++k) {
        ContactResult &c = ch.contacts[size_t(k)];
        c.checked = k == 0 ? par.On1 : par.On2;
        if (!c.checked) continue;
        c.on_kPa = ValueOf(k == 0 ? r.P1_on : r.P2_on);
        c.off_kPa = ValueOf(k == 0 ? r.P1_off : r.P2_off);
        // Zero stands for "no tolerance given", so a negative or NaN setting is brought to it.
        c.tol_kPa = rules.relayTol[k] > 0 ? rules.relayTol[k] : 0;
        c.resetTol_kPa = rules.relayResetTol[k] > 0 ? rules.relayResetTol[k] : 0;
        const metrology::ContactLimits limits{k == 0 ? par.P1 : par.P2, k == 0 ? par.Hyst1 : par.Hyst2, c.tol_kPa,
                                              c.resetTol_kPa};
        metrology::PointInput on, off;
        on.p_ref_kPa = c.on_kPa;
        off.p_ref_kPa = c.off_kPa;
        // Both pressures are caught on a moving ramp, so each carries the step of one measurement
        // cycle. No hold window or current slope is supplied for a contact.
        on.ramp_step_kPa = off.ramp_step_kPa = step;
        on.span_kPa = off.span_kPa = span;
        c.switching = metrology::PointBudget(ref, rules.current, on);
        // The reset value is the difference of two measured pressures, so its budget is built from
        // both.
        c.reset = metrology::DifferenceBudget(c.switching, metrology::PointBudget(ref, rules.current, off));
        c.judged = metrology::JudgeContactU(p, limits, c.on_kPa, c.off_kPa,
                                            c.switching.valid ? c.switching.U_kPa : kNaN,
                                            c.reset.valid ? c.reset.U_kPa : kNaN);
        const std::string name = "contact " + std::to_string(k + 1);
        // A missing pressure overrides whatever the rule returned, so this test must come before
        // the one for Verdict::None.
        if (!std::isfinite(c.on_kPa) || !std::isfinite(c.off_kPa)) {
            c.judged.verdict = Verdict::Fail;
            Worsen(ch, Verdict::Fail, name + " did not switch both ways");
        } else if (c.judged.verdict == Verdict::None) {
            c.judged.verdict = Verdict::Pass;
            Worsen(ch, Verdict::Pass, "");
        } else {
            // The overall verdict matches at least one of its two parts in the text. When
            // switching and reset are equally bad, switching is named.
            const bool bySwitching = c.judged.switching == c.judged.verdict;
            Worsen(ch, c.judged.verdict,
                   bySwitching ? name + " switched at " + Fixed(c.on_kPa, 3) + " kPa, set " + Fixed(limits.set_kPa, 3) +
                                     " ± " + Fixed(c.tol_kPa, 3)
                               : name + " reset difference " + Fixed(std::fabs(c.on_kPa - c.off_kPa), 3) +
                                     " kPa, nominal " + Fixed(limits.reset_kPa, 3) + " ± " + Fixed(c.resetTol_kPa, 3));
        }
        // Looks for the largest deviation with its sign over both contacts and both kinds of
        // error. Missing ones are skipped.
        for (double d : {c.judged.switch_err_kPa, c.judged.reset_err_kPa})
            if (std::isfinite(d) && !(std::fabs(d) <= std::fabs(largest))) largest = d;
    }
    // A deviation of -1.5 kPa on a span of 600 kPa gives -0.25 %.
    ch.maxErr_pct = std::isfinite(largest) && span > 0 ? largest * 100.0 / span : kNaN;
}

}  // namespace

// kKorr and rampStep_kPa are not set from the settings here. JudgeRun and RampStep take them from
// the record when they are NaN.
RunRules RulesOf(const LabRun &lab, bool relay, uint32_t channels) {
    RunRules r;
    r.rule = lab.rule;
    r.turLimit = lab.turLimit;
    r.relay = relay;
    r.channels = channels;
    r.hystLimit = lab.hystLimit;
    r.reference = lab.reference;
    r.current = lab.current;
    for (int k = 0; k < 2; ++k) {
        r.relayTol[k] = lab.relayTol[k];
        r.relayResetTol[k] = lab.relayResetTol[k];
    }
    return r;
}

// Call it while the running statistics still belong to the point just recorded, as
// RunSession::ReportPoints does. All four channels are stored, used or not, and the taken flag
// lets Budgets tell this window from an empty one.
PointWindow WindowOf(const TDev &dev) {
    PointWindow w;
    w.taken = true;
    w.reference = metrology::SingleReadingScatter(ValueOf(dev.Stat_P_etl.Sko), dev.Stat_P_etl.n);
    for (int c = 0; c < 4; ++c)
        w.reading[size_t(c)] = metrology::SingleReadingScatter(ValueOf(dev.Ch[c].Stat_P.Sko), dev.Ch[c].Stat_P.n);
    return w;
}

metrology::ReferenceSpec ReferenceOf(const TDev &dev, const RunRules &rules) {
    metrology::ReferenceSpec ref = rules.reference;
    // Data given explicitly for the reference take precedence over the accuracy class in the
    // record. Only a missing upper range is then filled in.
    if (std::isfinite(ref.cert_U_kPa) || std::isfinite(ref.mpe_range) || ref.mpe_kPa > 0) {
        if (!std::isfinite(ref.p_max_kPa)) ref.p_max_kPa = std::fabs(ValueOf(dev.P_max));
        return ref;
    }
    // The class is a fixed-size field that may be full without a terminator, so the search for its
    // end is bounded.
    const std::string cls(dev.Cond.Class, strnlen(dev.Cond.Class, sizeof dev.Cond.Class));
    metrology::ClassSpec(Utf8Of(cls), ValueOf(dev.P_max), ref);  // an unknown class: no budget
    return ref;
}

// The pressure change during one measurement cycle: 2 kPa/s at 250 ms gives 0.5 kPa. A finite step
// in the rules wins, and without a measured cycle time the result is NaN.
double RampStep(const TDev &dev, const RunRules &rules) {
    if (std::isfinite(rules.rampStep_kPa)) return rules.rampStep_kPa;
    const double speed = std::fabs(ValueOf(dev.RelayPar.Speed)), dt = double(dev.Stat_P_etl.dT_ms) / 1000.0;
    return std::isfinite(speed) && dt > 0 ? speed * dt : kNaN;
}

RunResults JudgeRun(const TDev &dev, const RunRules &rules, bool complete, const PointWindows *windows) {
    RunResults run;
    run.rules = rules;
    // Only the copy in run is completed, and the parameters below must be built from it. The
    // caller's rules keep their NaN.
    if (std::isnan(run.rules.kKorr)) run.rules.kKorr = double(dev.Cond.k_Korr);
    run.complete = complete;
    run.span_kPa = ValueOf(dev.Pov_Span);
    const metrology::RuleParams p = ParamsOf(run.rules);
    const int listed = std::clamp<int32_t>(dev.nPoints, 0, TDEV_POINTS);
    // A relay run leaves the rows empty. Otherwise each valid row is kept, and one past the listed
    // points gets a NaN nominal.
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
            JudgePoints(ch, dev, run, p, windows);
            JudgeHysteresis(ch, dev, run, p);
        }
        // An unfinished run proves no conformity: only its failures stand.
        if (!complete && ch.verdict != Verdict::Fail && ch.verdict != Verdict::ConditionalFail) {
            ch.verdict = Verdict::None;
            ch.why = "the run did not end complete";
        }
        // Merged after the reset for unfinished runs, so a pass from such a run doesn't reach the
        // overall verdict.
        run.verdict = metrology::Worse(run.verdict, ch.verdict);
        run.channels.push_back(std::move(ch));
    }
    return run;
}

// Returns the first problem found as text for the operator, or an empty string. It looks only at
// enabled contacts.
std::string RampProblem(const TDev &dev, const RunRules &rules) {
    const double step = RampStep(dev, rules);
    if (!std::isfinite(step)) return {};  // no pass measured yet: nothing to compare
    for (int k = 0; k < 2; ++k) {
        if (!(k == 0 ? dev.RelayPar.On1 : dev.RelayPar.On2)) continue;
        for (const auto &[tol, what] : {std::pair{rules.relayTol[k], "допуска уставки"},
                                        std::pair{rules.relayResetTol[k], "допуска гистерезиса"}}) {
            // With a tolerance of 2 kPa a step of 0.5 kPa is just allowed and 0.6 is reported. A
            // tolerance that isn't set demands nothing of the speed.
            if (!(tol > 0) || step <= double(tol) / kRampStepsPerTolerance) continue;
            return "скорость развёртки " + Fixed(dev.RelayPar.Speed, 2) + " кПа/с: шаг давления за цикл измерения " +
                   Fixed(step, 2) + " кПа больше четверти " + what + " реле " + std::to_string(k + 1) + " (" +
                   Fixed(tol, 2) + " кПа): неопределённость точки срабатывания велика; уменьшите скорость";
        }
    }
    return {};
}

// Completes k_korr exactly as JudgeRun does, so the rule checked before the run is the one applied
// after it.
std::string CheckRunRules(const TDev &dev, const RunRules &rules) {
    metrology::RuleParams p = ParamsOf(rules);
    if (std::isnan(p.k_korr)) p.k_korr = double(dev.Cond.k_Korr);
    if (std::string why = metrology::RuleProblem(p); !why.empty()) return why;
    // Contacts are judged by the relay tolerances, so the sensors' error limits don't matter here.
    if (rules.relay) return {};
    for (int c = 0; c < 4; ++c) {
        if (!TakesPart(dev, rules, c)) continue;
        const double t = ValueOf(dev.Sens[c].ErrOk);
        // Refuses a missing tolerance as well as zero. A negative one is accepted, since judging
        // uses its magnitude.
        if (!(std::fabs(t) > 0)) return "датчик " + std::to_string(c + 1) + ": допуск не задан";
    }
    return {};
}

// The pointer leads into this object's own list, so it must not outlive it or a change to
// channels. It is null for a channel that took no part.
const ChannelResult *RunResults::Channel(int c) const {
    for (const ChannelResult &ch : channels)
        if (ch.channel == c) return &ch;
    return nullptr;
}

Verdict RunResults::ChannelVerdict(int c) const {
    const ChannelResult *ch = Channel(c);
    return ch ? ch->verdict : Verdict::None;
}

// idx is the record's row number. The bound on points matters because a relay channel, or one
// without a working loop, has rows or a channel entry but no points.
const PointResult *RunResults::Point(int c, int idx) const {
    const ChannelResult *ch = Channel(c);
    if (!ch) return nullptr;
    for (size_t r = 0; r < rows.size() && r < ch->points.size(); ++r)
        if (rows[r].index == idx) return &ch->points[r];
    return nullptr;
}

// A pair is found only by its down row. Asking for its up row returns null.
const metrology::HysteresisPoint *RunResults::PairClosing(int c, int idx) const {
    const ChannelResult *ch = Channel(c);
    if (!ch) return nullptr;
    for (const metrology::HysteresisPoint &h : ch->hysteresis)
        if (h.down == idx) return &h;
    return nullptr;
}

}  // namespace procedure
