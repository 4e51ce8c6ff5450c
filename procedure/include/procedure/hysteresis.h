// SPDX-License-Identifier: GPL-3.0-or-later
// A channel's hysteresis from the record: the result rows of a point list
// that visits pressures on the way up and again on the way down.
#ifndef TVM_PROCEDURE_HYSTERESIS_H
#define TVM_PROCEDURE_HYSTERESIS_H

#include <metrology/hysteresis.h>
#include <tvm/tdev.h>

#include <vector>

namespace procedure {

// The pairs of channel c over the recorded rows (up and down are indices
// of Result), judged by the rule against limit_pct (% of span; 0 or less:
// the sensor's tolerance ErrOk).
std::vector<metrology::HysteresisPoint> ChannelHysteresis(const TDev &dev, int c, metrology::Rule rule,
                                                          float limit_pct);

// The limit ChannelHysteresis judges by.
float HysteresisLimit(const TDev &dev, int c, float limit_pct);

}  // namespace procedure

#endif
