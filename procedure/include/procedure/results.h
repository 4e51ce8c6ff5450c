// SPDX-License-Identifier: GPL-3.0-or-later
// The results of one run, judged once when it ends: per row and channel the
// values, the uncertainty, the TUR and the verdict; each channel's
// hysteresis pairs and switch contacts; the channel verdicts and the run's.
// The run screen, the protocol, the history, the certificate and tvmrun's
// output show these verdicts; none of them judges again.
#ifndef TVM_PROCEDURE_RESULTS_H
#define TVM_PROCEDURE_RESULTS_H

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
};

// The rules a run with the laboratory's part lab keeps.
RunRules RulesOf(const LabRun &lab, bool relay, uint32_t channels = 0);

// One channel at one row.
struct PointResult {
    double current_mA = 0, value = 0, value_kPa = 0;   // I, P_I (sensor unit), P_I_kPa
    double err_pct = 0;                                // no value: NaN
    double u_kPa = 0;                                  // combined standard uncertainty (no value: NaN)
    double expanded_pct = 0;                           // U, % of span (no value: NaN)
    double tur = 0;                                    // T / U (no value: NaN)
    bool turLow = false;                               // the TUR rule and the ratio below its limit
    metrology::Verdict verdict = metrology::Verdict::None;
    // |e| beyond k_Korr * T: the operator's early warning on the run
    // screen, whatever the signed verdict is.
    bool earlyWarning = false;
};

struct ContactResult {
    bool checked = false;                    // the relay parameters check this contact
    double on_kPa = 0, off_kPa = 0;          // as measured (no value: NaN)
    float tol_kPa = 0, resetTol_kPa = 0;     // 0: that part not judged
    metrology::ContactJudgement judged;      // verdict none: no tolerance
};

struct ChannelResult {
    int channel = 0;                  // 0..3
    double tol_pct = 0;               // ErrOk, % of span
    std::vector<PointResult> points;  // one per row of RunResults::rows
    std::vector<metrology::HysteresisPoint> hysteresis;   // up/down: Result indices
    double hystLimit_pct = 0;         // the limit the pairs were judged by
    std::array<ContactResult, 2> contacts;
    // The signed verdict: the worst point, pair and contact; a channel of a
    // run that did not end complete is never a pass (none unless it fails).
    metrology::Verdict verdict = metrology::Verdict::None;
    // The error of largest magnitude, % of span (none: NaN); for a switch,
    // its largest contact deviation as % of the channel's range.
    double maxErr_pct = std::numeric_limits<double>::quiet_NaN();
    // Why the channel does not pass, for the operator (English, "" when it does).
    std::string why;
};

struct RunResults {
    RunRules rules;               // with kKorr filled in
    bool complete = false;
    double span_kPa = 0;          // Pov_Span
    // The valid rows in record order: their Result index, the point list's
    // set pressure (% of span, NaN when not listed) and the reference (kPa).
    struct Row {
        int index = 0;
        double setPct = 0, pRef_kPa = 0;
    };
    std::vector<Row> rows;
    std::vector<ChannelResult> channels;   // those taking part, in channel order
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
RunResults JudgeRun(const TDev &dev, const RunRules &rules, bool complete);

// "" when a run with these rules and the record's parameters can be
// judged, else the first field that cannot, named for the operator
// (UTF-8): a channel taking part without a tolerance, a guard band as wide
// as the tolerance or wider, a TUR limit of 0.
std::string CheckRunRules(const TDev &dev, const RunRules &rules);

}  // namespace procedure

#endif
