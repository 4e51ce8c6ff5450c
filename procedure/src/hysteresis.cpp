// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's hysteresis from the record's result rows.
#include "procedure/hysteresis.h"

#include <algorithm>
#include <cmath>

namespace procedure {

float HysteresisLimit(const TDev &dev, int c, float limit_pct) {
    return limit_pct > 0 ? limit_pct : std::fabs(dev.Sens[c].ErrOk);
}

std::vector<metrology::HysteresisPoint> ChannelHysteresis(const TDev &dev, int c, metrology::Rule rule,
                                                          float limit_pct) {
    std::vector<metrology::MeasuredPoint> points;
    std::vector<int> row;   // the Result index of each point
    const int n = std::clamp<int32_t>(dev.nPoints, 0, TDEV_POINTS);
    for (int i = 0; i < n; ++i) {
        const TResult &r = dev.Result[i];
        if (!r.IsValid) continue;
        points.push_back({dev.Points[i].Prc, r.Ch[c].Err_pct, r.Ch[c].U});
        row.push_back(i);
    }
    std::vector<metrology::HysteresisPoint> h =
        metrology::Hysteresis(points, rule, dev.Pov_Span, HysteresisLimit(dev, c, limit_pct));
    for (metrology::HysteresisPoint &p : h) {
        p.up = row[size_t(p.up)];
        p.down = row[size_t(p.down)];
    }
    return h;
}

}  // namespace procedure
