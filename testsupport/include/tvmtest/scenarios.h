// SPDX-License-Identifier: GPL-3.0-or-later
// Simulator scenarios that the tests of several components play alike.
#ifndef TVMTEST_SCENARIOS_H
#define TVMTEST_SCENARIOS_H

namespace tvmtest {

// Channel 2: a pressure switch; contact 1 closes rising at 100 kPa and opens
// 5 kPa lower, contact 2 at 300 kPa with 8 kPa.
inline constexpr char kSwitchOnChannel2[] = R"(
[calibrator]
[channel2]
type = switch
contact1 = 100
hysteresis1 = 5
contact2 = 300
hysteresis2 = 8
)";

}  // namespace tvmtest

#endif
