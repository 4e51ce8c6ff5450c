// SPDX-License-Identifier: GPL-3.0-or-later
// The results of one run, judged once when it ends: per row and channel the
// values, the uncertainty, the TUR and the verdict; each channel's
// hysteresis pairs and switch contacts; the channel verdicts and the run's.
// The run screen, the protocol, the history, the certificate and tvmrun's
// output show these verdicts; none of them judges again.
#ifndef TVM_PROCEDURE_RESULTS_H
#define TVM_PROCEDURE_RESULTS_H

#include <metrology/budget.h>
#include <metrology/contact.h>
#include <metrology/decision.h>
#include <metrology/hysteresis.h>
#include <tvm/tdev.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace procedure {

struct LabRun;

// What a run is judged by.  kKorr is the run's analysis coefficient (the
// record's Cond.k_Korr when JudgeRun is given NaN): the guard band of the
// guarded_korr rule, and under every rule the run screen's early warning.
struct RunRules {
    metrology::Rule rule = metrology::Rule::Simple;
    double turLimit = metrology::kDefaultTurLimit;
    double kKorr = std::numeric_limits<double>::quiet_NaN();
    // A relay check judges contacts, other runs points.
    bool relay = false;
    // bit c: channel c took part; 0: those with Sens IsOn and IsUsed.  A
    // relay check must name its channels (the cycle clears both flags of a
    // channel without a working loop, which a switch is).
    uint32_t channels = 0;
    // Each channel's hysteresis limit, % of span (0: its tolerance).
    std::array<float, 4> hystLimit = {0, 0, 0, 0};
    // A relay check's tolerances of contact 1 and 2, kPa (0: not judged).
    float relayTol[2] = {0, 0}, relayResetTol[2] = {0, 0};
    // The reference standard of the budget (the register's entry of the
    // calibrator); without a certificate U or a class, the class chosen for
    // the run (Cond.Class) on the calibrator's range (P_max).
    metrology::ReferenceSpec reference;
    metrology::CurrentSpec current;
    // A relay check's ramp: the pressure's step between two measurement
    // passes (rate × pass period, kPa); NaN: the record's rate and the
    // cycle's period.
    double rampStep_kPa = std::numeric_limits<double>::quiet_NaN();
};

// The statistics of a point's hold window as they stood when its row was
// recorded (the session takes them at that change): the reference's and
// each channel's pressure.  Not taken: the point's budget cannot be made.
struct PointWindow {
    bool taken = false;
    metrology::WindowStat reference;
    std::array<metrology::WindowStat, 4> reading;
};
using PointWindows = std::array<PointWindow, TDEV_POINTS>;
// The record's windows now.
PointWindow WindowOf(const TDev &dev);

// The reference the rules stand for with the record's class and range.
metrology::ReferenceSpec ReferenceOf(const TDev &dev, const RunRules &rules);
// The ramp step of a relay check (kPa) by the rules or the record.
double RampStep(const TDev &dev, const RunRules &rules);

// The rules a run with the laboratory's part lab keeps.
RunRules RulesOf(const LabRun &lab, bool relay, uint32_t channels = 0);

// One channel at one row.
struct PointResult {
    double current_mA = 0, value = 0, value_kPa = 0;  // I, P_I (sensor unit), P_I_kPa
    double err_pct = 0;                               // no value: NaN
    double u_kPa = 0;                                 // the link library's own statistic U (no value: NaN)
    metrology::Budget budget;                         // what the laboratory states and decides by
    double expanded_pct = 0;                          // the budget's U, % of span (none: NaN)
    double tur = 0;                                   // T / U (no value: NaN)
    bool turLow = false;                              // the TUR rule and the ratio below its limit: judged guarded
    metrology::Verdict verdict = metrology::Verdict::None;
    // |e| beyond k_Korr * T: the operator's early warning on the run
    // screen, whatever the signed verdict is.
    bool earlyWarning = false;
};

struct ContactResult {
    bool checked = false;                 // the relay parameters check this contact
    double on_kPa = 0, off_kPa = 0;       // as measured (no value: NaN)
    float tol_kPa = 0, resetTol_kPa = 0;  // 0: that part not judged
    metrology::ContactJudgement judged;   // verdict none: no tolerance
    // The budgets of the switching pressure and of the reset difference
    // (U in kPa; not valid: no value).
    metrology::Budget switching, reset;
};

struct ChannelResult {
    int channel = 0;                                     // 0..3
    double tol_pct = 0;                                  // ErrOk, % of span
    std::vector<PointResult> points;                     // one per row of RunResults::rows
    std::vector<metrology::HysteresisPoint> hysteresis;  // up/down: Result indices
    double hystLimit_pct = 0;                            // the limit the pairs were judged by
    std::array<ContactResult, 2> contacts;
    // The signed verdict: the worst point, pair and contact; a channel of a
    // run that did not end complete is never a pass (none unless it fails).
    metrology::Verdict verdict = metrology::Verdict::None;
    // The error of largest magnitude, % of span (none: NaN); for a switch,
    // its largest contact deviation as % of the channel's range.
    double maxErr_pct = std::numeric_limits<double>::quiet_NaN();
    // Why the channel does not pass, for the operator (English, "" when it does).
    std::string why;
    // The smallest TUR of its points (none: NaN), and whether a point fell
    // back from the TUR rule to the guarded rule.
    double minTur = std::numeric_limits<double>::quiet_NaN();
    bool turFallback = false;
    // The row (index into RunResults::rows) of its largest U; -1: none.
    int largestU = -1;
};

struct RunResults {
    RunRules rules;  // with kKorr filled in
    bool complete = false;
    double span_kPa = 0;  // Pov_Span
    // The valid rows in record order: their Result index, the point list's
    // set pressure (% of span, NaN when not listed) and the reference (kPa).
    struct Row {
        int index = 0;
        double setPct = 0, pRef_kPa = 0;
    };
    std::vector<Row> rows;
    std::vector<ChannelResult> channels;  // those taking part, in channel order
    // fail if a channel fails, then conditional fail, conditional pass,
    // pass; none for a run not complete unless a channel fails, and for a
    // run without a judged channel.
    metrology::Verdict verdict = metrology::Verdict::None;

    // The channel c (0..3) or null when it did not take part.
    const ChannelResult *Channel(int c) const;
    // The verdict of channel c (none when it did not take part).
    metrology::Verdict ChannelVerdict(int c) const;
    // Point of channel c on the row whose Result index is idx; null if none.
    const PointResult *Point(int c, int idx) const;
    // The hysteresis pair of channel c whose way down is Result index idx.
    const metrology::HysteresisPoint *PairClosing(int c, int idx) const;
};

// Judges the run the record holds, once, by the rules.  complete: the run
// ended complete (a run stopped, lost or refused is not).
// Each point's budget takes the hold window the session kept for its row
// (windows null or the row's window not taken: no budget, "нет значения").
RunResults JudgeRun(const TDev &dev, const RunRules &rules, bool complete, const PointWindows *windows = nullptr);

// "" when a run with these rules and the record's parameters can be
// judged, else the first field that cannot, named for the operator
// (UTF-8): a channel taking part without a tolerance, a guard band as wide
// as the tolerance or wider, a TUR limit of 0.
std::string CheckRunRules(const TDev &dev, const RunRules &rules);
// The warning for a relay check whose ramp steps (its speed times the
// measurement pass, RampStep) by more than a quarter of a contact's
// tolerance: the switching pressure is resolved no better than that step,
// which its U then states.  "" when the ramp is fine or no pass was
// measured yet.
std::string RampProblem(const TDev &dev, const RunRules &rules);

}  // namespace procedure

#endif
