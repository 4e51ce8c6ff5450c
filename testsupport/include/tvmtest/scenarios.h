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

// Channel 1: a plain 0..400 kPa transmitter with a zero and span error
// (about +0.5..+0.8 % of span); channel 2: a HART transmitter 0..400 kPa
// whose sensor reads 1.2 kPa low (-0.3 %).  Calibrator 12-0457.
inline constexpr char kPlainAndHartTransmitters[] = R"(
[calibrator]
serial = 12-0457
[channel1]
type = plain
lrv = 0
urv = 400
trim_zero = 0.08
trim_gain = 1.0025
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
tag = PT-202
sensor_offset = -1.2
)";

// Channel 1: a plain 0..400 kPa transmitter whose output on a falling
// pressure lags by 0.8 kPa: 0.2 % of hysteresis at each pressure of a
// 0..100..0 % list.
inline constexpr char kLaggingTransmitter[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
hysteresis = 0.8
)";

}  // namespace tvmtest

#endif
