// SPDX-License-Identifier: GPL-3.0-or-later
// Test support of the history screens: a calibrator with one plain
// transmitter and the run set up for it (three points of 10 s).
#ifndef TVMSTATION_TESTS_HISTORY_RUN_H
#define TVMSTATION_TESTS_HISTORY_RUN_H

#include <tvm/tvm.h>
#include <tvm/tvm_const.h>

#include <cstring>

namespace historytest {

inline bool Measuring() { return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.Cmu_IsValid; }

inline const char kPlain[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
trim_zero = 0.04
)";

// A transmitter 0..400 kPa on channel 1 and three points of 10 s.
inline void PrepareRun() {
    TSensor &s = ::Dev.Sens[0];
    s.IsOn = s.IsUsed = 1;
    std::strcpy(s.Name, "Sapphire");
    std::strcpy(s.Name + 40, "22DD");
    std::strcpy(s.SN, "A-1001");
    s.P_lo = s.P_lo_kPa = 0;
    s.P_hi = s.P_hi_kPa = 400;
    s.I_lo = 4;
    s.I_hi = 20;
    s.Factor = 1;
    s.ErrOk = 0.5f;
    ::Dev.Cond.k_Korr = 1;
    std::strcpy(::Dev.Cond.OwnerName, "Lab");
    ::Dev.Pov_Pmin = 0;
    ::Dev.Pov_Span = 400;
    const float prc[3] = {0, 50, 100};
    for (int i = 0; i < 3; ++i) ::Dev.Points[i] = TPoint{prc[i], 10};
    ::Dev.nPoints = 3;
    ::Dev.iPoint = 0;
    ::Dev.PovMode = 0;
}

}  // namespace historytest

#endif
