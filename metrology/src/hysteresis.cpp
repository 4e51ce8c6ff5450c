// SPDX-License-Identifier: GPL-3.0-or-later
// Hysteresis of a transmitter from an up-and-down point list.
#include "metrology/hysteresis.h"

#include <cmath>
#include <limits>

namespace metrology {

// Sorts a list of measured points into rising and falling ones and pairs a rising point with the
// first later free falling point of the same nominal. The difference of their errors is the
// hysteresis, judged against a limit. PointWays supplies the directions, and the overload taking a
// Rule only wraps it in RuleParams and hands on. A rising point without a partner gives no result.
std::vector<int> PointWays(const std::vector<MeasuredPoint> &points) {
    std::vector<int> way(points.size(), 1);
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            way[i] = points.size() > 1 && points[1].nominal < points[0].nominal ? -1 : 1;
            continue;
        }
        // A repeated nominal keeps the direction before it: 0, 50, 50, 0 gives 1, 1, 1, -1.
        const double d = points[i].nominal - points[i - 1].nominal;
        way[i] = d > 0 ? 1 : d < 0 ? -1 : way[i - 1];
    }
    return way;
}

std::vector<HysteresisPoint> Hysteresis(const std::vector<MeasuredPoint> &points, Rule rule, double span_kPa,
                                        double limit_pct) {
    RuleParams p;
    p.rule = rule;
    return Hysteresis(points, p, span_kPa, limit_pct);
}

std::vector<HysteresisPoint> Hysteresis(const std::vector<MeasuredPoint> &points, const RuleParams &rule,
                                        double span_kPa, double limit_pct) {
    std::vector<HysteresisPoint> out;
    const std::vector<int> way = PointWays(points);
    std::vector<bool> taken(points.size(), false);
    // The TUR check does not apply to a difference of two errors.
    RuleParams params = rule;
    if (params.rule == Rule::Tur) params.rule = Rule::Simple;
    for (size_t i = 0; i < points.size(); ++i) {
        if (way[i] != 1) continue;
        bool paired = false;
        for (size_t j = i + 1; j < points.size() && !paired; ++j) {
            // Nominals must be exactly equal, and taken keeps one falling point from serving two
            // rising ones in repeated cycles.
            if (way[j] != -1 || taken[j] || points[j].nominal != points[i].nominal) continue;
            paired = taken[j] = true;
            HysteresisPoint h;
            h.nominal = points[i].nominal;
            h.up = int(i);
            h.down = int(j);
            const MeasuredPoint &a = points[i], &b = points[j];
            h.hyst_pct = HasValue(a.err_pct) && HasValue(b.err_pct) ? std::fabs(b.err_pct - a.err_pct)
                                                                    : std::numeric_limits<double>::quiet_NaN();
            // The two uncertainties add in quadrature: 0.03 and 0.04 kPa give 0.05. If either is
            // absent, u is NaN.
            const double u = HasValue(a.u_kPa) && HasValue(b.u_kPa) ? std::hypot(a.u_kPa, b.u_kPa)
                                                                    : std::numeric_limits<double>::quiet_NaN();
            h.verdict = JudgePoint(params, h.hyst_pct, u, span_kPa, limit_pct).verdict;
            out.push_back(h);
        }
    }
    return out;
}

}  // namespace metrology
