// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator itself (UAIL address 1): identity, settings, PC mode and
// the pressure it generates.
#ifndef TVMSIM_CALIBRATOR_H
#define TVMSIM_CALIBRATOR_H

#include <cstdint>
#include <functional>

#include "reply.h"
#include "rng.h"
#include "scenario.h"
#include "uail_wire.h"

namespace tvmsim {

class Calibrator {
public:
    Calibrator(const Scenario &s, uint64_t now_us);

    Reply Handle(const UailRequest &rq, uint64_t now_us);

    // Runs the pressure physics on its 10 ms grid up to now; on_step sees
    // the gauge pressure after every step (switch contacts follow it).
    void AdvanceTo(uint64_t now_us, const std::function<void(double)> &on_step);

    double gauge_kPa() const { return p_ + jitter_; }  // what the loops see
    double Baro(uint64_t now_us) const;
    double Reading(uint64_t now_us);  // as reported by command 1

    bool pc_mode() const { return pc_mode_; }
    int mode() const { return settings_.mode; }
    float set_point() const { return settings_.set_point; }
    int type_press() const { return settings_.type_press; }
    void set_identity(int code) { identity_ = code; }

private:
    using Handler = Reply (Calibrator::*)(const UailRequest &, uint64_t);
    Reply Identify(const UailRequest &rq, uint64_t now);
    Reply Measure(const UailRequest &rq, uint64_t now);
    Reply SetPoint(const UailRequest &rq, uint64_t now);
    Reply SetMode(const UailRequest &rq, uint64_t now);
    Reply PcMode(const UailRequest &rq, uint64_t now);
    Reply Info(const UailRequest &rq, uint64_t now);
    Reply Version(const UailRequest &rq, uint64_t now);
    Reply ReadSettings(const UailRequest &rq, uint64_t now);
    Reply WriteSettings(const UailRequest &rq, uint64_t now);
    void Step(double dt, double t_s);
    bool InRange(float p) const { return p >= p_min_ && p <= p_max_; }

    static const struct Command {
        int code;
        Handler fn;
    } kCommands[];

    const Scenario &sc_;
    int identity_;
    bool pc_mode_ = false;
    CalibratorSettings settings_;
    float p_min_, p_max_;
    uint64_t t0_us_, grid_us_;  // start and physics time
    double p_ = 0;              // gauge pressure, kPa
    double jitter_ = 0;
    Rng physics_rng_, noise_rng_;
};

}  // namespace tvmsim

#endif
