// SPDX-License-Identifier: GPL-3.0-or-later
// Hysteresis (вариация) of a transmitter: a pressure its point list visits
// on the way up and again on the way down reads with two errors; their
// difference is the hysteresis at that pressure, judged against a limit.
#ifndef METROLOGY_HYSTERESIS_H
#define METROLOGY_HYSTERESIS_H

#include <vector>

#include "metrology/decision.h"

namespace metrology {

// One measured point in the order the run took it: its nominal pressure
// (the point list's value, any unit), its error (% of span) and combined
// standard uncertainty (kPa).  A point without a value has NaN or a value
// below -9e30.
struct MeasuredPoint {
    double nominal = 0;
    double err_pct = 0;
    double u_kPa = 0;
};

// Each point's way: +1 up, -1 down (the rule Hysteresis pairs them by).
std::vector<int> PointWays(const std::vector<MeasuredPoint> &points);

struct HysteresisPoint {
    double nominal = 0;
    int up = 0, down = 0;  // indices of the two points
    double hyst_pct = 0;   // |e_down - e_up|, % of span (no value: NaN)
    Verdict verdict = Verdict::None;
};

// A point's way: up when its pressure is above the one before (the first
// point: below the next), down when below; a point at the same pressure as
// the one before keeps that one's way.  Each pressure reached on the way up
// is paired with its first visit on the way down after it; each pair is
// judged by the rule against limit_pct with the uncertainty of the
// difference (u_up and u_down combined).  A pair whose error has no value
// fails.  No pair: an empty list.
std::vector<HysteresisPoint> Hysteresis(const std::vector<MeasuredPoint> &points, const RuleParams &rule,
                                        double span_kPa, double limit_pct);
std::vector<HysteresisPoint> Hysteresis(const std::vector<MeasuredPoint> &points, Rule rule, double span_kPa,
                                        double limit_pct);

}  // namespace metrology

#endif
