// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's conclusion judges what the protocol shows: its point rows
// and the hysteresis pairs whose way down is among them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <procedure/report.h>

namespace {

struct Point {
    float prc, err;
};

// A record of channel 1 (0..400 kPa, tolerance 0.5 %) with these points.
const TDev &Record(const std::vector<Point> &points) {
    static TDev d;
    std::memset(&d, 0, sizeof d);
    d.Pov_Span = 400;
    d.Sens[0].ErrOk = 0.5f;
    d.nPoints = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        d.Points[i].Prc = points[i].prc;
        d.Result[i].IsValid = 1;
        d.Result[i].Ch[0].Err_pct = points[i].err;
    }
    return d;
}

// `up` points rising by 2 % from 0, then `down` falling back by 2 %; every
// error 0.1 % but the one at index `bad`, 0.45 % (within the tolerance, and
// 0.35 % of hysteresis against its rising twin: beyond a 0.2 % limit).
std::vector<Point> UpAndDown(int up, int down, int bad) {
    std::vector<Point> p;
    for (int i = 0; i < up; ++i) p.push_back({2.0f * i, 0.1f});
    for (int i = 1; i <= down; ++i) p.push_back({2.0f * (up - 1 - i), 0.1f});
    p[size_t(bad)].err = 0.45f;
    return p;
}

TEST(ProtocolVerdict, HysteresisCountsOnlyForPairsOnTheProtocolsRows) {
    struct Case {
        const char *what;
        int up, down, bad;
        metrology::Verdict want;
    } cases[] = {
        {"the failing pair's way down on row 26", 20, 19, 25, metrology::Verdict::Fail},
        {"the failing pair's way down on row 46, past the 40 rows shown", 45, 5, 45, metrology::Verdict::Pass},
        {"no failing pair", 45, 5, 0, metrology::Verdict::Pass},
    };
    static_assert(XLR_MAX_ROWS == 40 && TDEV_POINTS == 50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TDev &d = Record(UpAndDown(c.up, c.down, c.bad));
        EXPECT_EQ(procedure::ProtocolVerdict(d, 0, metrology::Rule::Simple, 0.2f), c.want);
    }
}

}  // namespace
