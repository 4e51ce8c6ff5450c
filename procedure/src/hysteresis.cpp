// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's hysteresis from the record's result rows.
#include "procedure/hysteresis.h"

#include <history/history.h>

namespace procedure {

// The history computes the pairs it stores; the run screens and tvmrun
// take the same ones.
float HysteresisLimit(const TDev &dev, int c, float limit_pct) { return hist_HysteresisLimit(&dev, c, limit_pct); }

std::vector<metrology::HysteresisPoint> ChannelHysteresis(const TDev &dev, int c, metrology::Rule rule,
                                                          float limit_pct) {
    HistHysteresis pairs[TDEV_POINTS];
    const int32_t n = hist_ChannelHysteresis(&dev, c, int32_t(rule), limit_pct, pairs, TDEV_POINTS);
    std::vector<metrology::HysteresisPoint> out;
    for (int32_t k = 0; k < n; ++k)
        out.push_back(
            {pairs[k].SetPct, pairs[k].Up, pairs[k].Down, pairs[k].Hyst_pct, metrology::Verdict(pairs[k].Verdict)});
    return out;
}

}  // namespace procedure
