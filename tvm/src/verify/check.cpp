// The verification run (task 17): a list of points, each held until the
// reference and every used channel have settled, one result row per point.
#include <cmath>

#include "tvm/calib.h"
#include "tvm/stats.h"
#include "tvm/verify.h"

extern "C" {

void update_maxDeviation(void) {
    for (int c = 0; c < 4; ++c) {
        const TSensor &s = Dev.Sens[c];
        float tol = 0.0f;
        if (s.P_hi_kPa != s.P_lo_kPa) tol = std::fabs(s.P_hi_kPa - s.P_lo_kPa) * Dev.Cond.Corridor / 100.0f;
        Dev.Ch[c].Stat_P.Tol = tol;
    }
}

}  // extern "C"
