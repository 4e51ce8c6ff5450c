// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator's commands and its pressure physics.
//
// Regulation (mode 1) drives the pressure towards the set point, first at
// the rate limit, then along an exponential approach, and keeps it there
// with a little jitter; mode 0 closes the valves and the pressure leaks
// slowly towards ambient; venting (mode 2) opens to ambient.  The gauge
// pressure is the state; absolute readings add the barometric pressure,
// which drifts slowly around its mean.
#include "calibrator.h"

#include <algorithm>
#include <cmath>

namespace tvmsim {

namespace {

// At 10,000 us a step is 0.01 s. Step gets this fixed length however rarely the clock is advanced,
// so the pressure curve does not depend on how often AdvanceTo is called.
constexpr uint64_t kGridUs = 10000;   // physics step
constexpr double kJitterTau = 0.3;    // s, correlation time of the jitter
constexpr double kMinAbsolute = 0.5;  // kPa absolute the pump can reach

bool ArgInt(const UailRequest &rq, size_t i, long &v) { return i < rq.args.size() && ParseDecimal(rq.args[i], v); }

}  // namespace

const Calibrator::Command Calibrator::kCommands[] = {
    {0, &Calibrator::Identify}, {1, &Calibrator::Measure},       {2, &Calibrator::SetPoint},
    {3, &Calibrator::SetMode},  {8, &Calibrator::PcMode},        {9, &Calibrator::Info},
    {11, &Calibrator::Version}, {16, &Calibrator::ReadSettings}, {17, &Calibrator::WriteSettings},
};

// The scenario is kept by reference and must outlive the calibrator, while identity and settings
// are copies that commands may change. Both clocks start at now_us, so no steps are owed at
// creation. The two generators get different seeds and separate jobs: readings draw only from
// noise_rng_, so a host that polls more often does not alter the pressure's own course.
Calibrator::Calibrator(const Scenario &s, uint64_t now_us)
    : sc_(s),
      identity_(s.identity),
      settings_(s.settings),
      p_min_(float(s.p_min)),
      p_max_(float(s.p_max)),
      t0_us_(now_us),
      grid_us_(now_us),
      physics_rng_(s.seed),
      noise_rng_(s.seed ^ 0x5A5A5A5A5A5A5A5Aull) {}

Reply Calibrator::Handle(const UailRequest &rq, uint64_t now_us) {
    for (const Command &c : kCommands)
        if (c.code == rq.command) return (this->*c.fn)(rq, now_us);
    return StatusReply(kUnknownCommand);
}

// Time counts from creation, so the sine starts at the mean and a quarter period later stands at
// baro_kPa + baro_drift_kPa. A now_us earlier than t0_us_ would wrap in the unsigned subtraction.
// Step repeats this formula with its own grid time; the two must stay equal.
double Calibrator::Baro(uint64_t now_us) const {
    double t = double(now_us - t0_us_) * 1e-6;
    return sc_.baro_kPa + sc_.baro_drift_kPa * std::sin(6.283185307179586 * t / sc_.baro_period_s);
}

// Type 0 means absolute pressure, the only type that adds the barometer. Every call draws fresh
// noise, which is why this is not const and two readings at the same instant can differ.
double Calibrator::Reading(uint64_t now_us) {
    double p = gauge_kPa() + noise_rng_.Gauss(sc_.noise_kPa);
    return settings_.type_press == 0 ? p + Baro(now_us) : p;
}

void Calibrator::AdvanceTo(uint64_t now_us, const std::function<void(double)> &on_step) {
    // Only whole steps run and the rest waits for the next call: 25,000 us after the last step,
    // two steps run and 5,000 us stay owed. The grid time moves first, so Step and on_step work
    // with the time at the end of the step.
    while (grid_us_ + kGridUs <= now_us) {
        grid_us_ += kGridUs;
        Step(kGridUs * 1e-6, double(grid_us_ - t0_us_) * 1e-6);
        if (on_step) on_step(gauge_kPa());
    }
}

void Calibrator::Step(double dt, double t_s) {
    double baro = sc_.baro_kPa + sc_.baro_drift_kPa * std::sin(6.283185307179586 * t_s / sc_.baro_period_s);
    // Share of the jitter that survives one step: exp(-0.01 / 0.3) is about 0.967.
    double a = std::exp(-dt / kJitterTau);
    switch (settings_.mode) {
    case 1: {
        // The state is gauge pressure, so an absolute set point is converted first: 200 kPa
        // absolute with the barometer at 100 becomes a target of 100. As the barometer drifts, the
        // gauge target moves with it.
        double target = settings_.set_point - (settings_.type_press == 0 ? baro : 0.0);
        // Speed is distance over settle_s, capped at the rate limit. With settle_s 2 and a limit
        // of 10 kPa/s, the pressure moves at full rate until it is 20 kPa away and then slows
        // exponentially.
        double v = std::clamp((target - p_) / sc_.settle_s, -sc_.rate_kPa_s, sc_.rate_kPa_s);
        double next = p_ + v * dt;
        // A product of zero or less means the step reached or crossed the target: from 99 to 101
        // with target 100 gives 1 * -1, so the pressure lands on 100.
        p_ = (target - p_) * (target - next) <= 0 ? target : next;  // no overshoot
        // The factor sqrt(1 - a * a), about 0.25 here, makes up for what the decay takes away, so
        // the spread settles at jitter_kPa whatever the step length.
        jitter_ = jitter_ * a + physics_rng_.Gauss(sc_.jitter_kPa * std::sqrt(1 - a * a));
        break;
    }
    case 2: {
        double v = std::clamp(-p_ / sc_.vent_s, -sc_.vent_rate_kPa_s, sc_.vent_rate_kPa_s);
        p_ += v * dt;
        // The exponential approach alone would never quite arrive, so the last 0.0001 kPa is
        // dropped and a vented gauge reads exactly ambient.
        if (std::fabs(p_) < 1e-4) p_ = 0;
        jitter_ *= a;
        break;
    }
    default:
        // Gauge zero is ambient, so the leak is a plain decay towards zero from either side. The
        // jitter fades with it instead of stopping dead, which would make the loops see a jump.
        p_ *= std::exp(-dt / sc_.leak_s);
        jitter_ *= a;
        break;
    }
    // The floor is absolute, so it is moved to gauge: with the barometer at 101.3 kPa, p_ cannot
    // go below -100.8.
    p_ = std::max(p_, kMinAbsolute - baro);
}

Reply Calibrator::Identify(const UailRequest &rq, uint64_t) {
    if (!rq.args.empty()) return StatusReply(kBadFormat);
    return Reply{kOk, {std::to_string(identity_)}, 0};
}

Reply Calibrator::Measure(const UailRequest &rq, uint64_t now) {
    if (!rq.args.empty()) return StatusReply(kBadFormat);
    float p = float(Reading(now));
    float atm = float(Baro(now) + noise_rng_.Gauss(0.002));
    return Reply{kOk, {HexFloat(p), HexFloat(atm)}, 0};
}

Reply Calibrator::SetPoint(const UailRequest &rq, uint64_t) {
    float sp;
    if (rq.args.size() != 1 || !ParseHexFloat(rq.args[0], sp)) return StatusReply(kBadFormat);
    // Only the set point is stored. The pressure starts to follow it when the mode is 1, at the
    // next physics step.
    if (!std::isfinite(sp) || !InRange(sp)) return StatusReply(kOutOfRange);
    settings_.set_point = sp;
    return StatusReply(kOk);
}

Reply Calibrator::SetMode(const UailRequest &rq, uint64_t) {
    long m;
    // A wrong count or an unreadable number is a format error; a readable number outside 0..2 is a
    // range error. The other writing commands keep the same order.
    if (rq.args.size() != 1 || !ArgInt(rq, 0, m)) return StatusReply(kBadFormat);
    if (m < 0 || m > 2) return StatusReply(kOutOfRange);
    settings_.mode = int(m);
    return StatusReply(kOk);
}

Reply Calibrator::PcMode(const UailRequest &rq, uint64_t) {
    long on;
    if (rq.args.size() != 1 || !ArgInt(rq, 0, on)) return StatusReply(kBadFormat);
    if (on != 0 && on != 1) return StatusReply(kOutOfRange);
    pc_mode_ = on == 1;
    return StatusReply(kOk);
}

Reply Calibrator::Info(const UailRequest &rq, uint64_t) {
    if (!rq.args.empty()) return StatusReply(kBadFormat);
    // These are the same float limits that InRange compares with, so a host may send either one
    // back as a set point and have it accepted.
    return Reply{kOk, {sc_.serial, sc_.date, HexFloat(p_min_), HexFloat(p_max_)}, 0};
}

Reply Calibrator::Version(const UailRequest &rq, uint64_t) {
    if (!rq.args.empty()) return StatusReply(kBadFormat);
    return Reply{kOk,
                 {std::to_string(sc_.version[0]), std::to_string(sc_.version[1]), std::to_string(sc_.version[2])},
                 0};
}

Reply Calibrator::ReadSettings(const UailRequest &rq, uint64_t) {
    if (!rq.args.empty()) return StatusReply(kBadFormat);
    const CalibratorSettings &s = settings_;
    return Reply{kOk,
                 {std::to_string(s.type_press), std::to_string(s.units), std::to_string(s.digits),
                  std::to_string(s.range_switch), std::to_string(s.average), std::to_string(s.mode),
                  HexFloat(s.set_point), HexFloat(s.ready1), HexFloat(s.ready2)},
                 0};
}

// Nine fields as command 16 returns them; every field is checked before
// anything is stored, and storing takes the device a moment.
Reply Calibrator::WriteSettings(const UailRequest &rq, uint64_t) {
    if (rq.args.size() != 9) return StatusReply(kBadFormat);
    // Limits in the order ReadSettings sends the fields: type_press, units, digits, range_switch,
    // average, mode. Changing that order means changing both handlers and the initializer below.
    static const struct { long lo, hi; } limits[6] = {{0, 2}, {0, 7}, {0, 5}, {0, 1}, {1, 30}, {0, 2}};
    long v[6];
    float f[3];
    for (size_t i = 0; i < 6; ++i)
        if (!ArgInt(rq, i, v[i])) return StatusReply(kBadFormat);
    for (size_t i = 0; i < 3; ++i)
        if (!ParseHexFloat(rq.args[6 + i], f[i])) return StatusReply(kBadFormat);
    // Ranges are looked at only after all nine fields have parsed, so a message with units 9 and
    // an unreadable last field is answered with kBadFormat, not kOutOfRange.
    for (size_t i = 0; i < 6; ++i)
        if (v[i] < limits[i].lo || v[i] > limits[i].hi) return StatusReply(kOutOfRange);
    if (!std::isfinite(f[0]) || !InRange(f[0])) return StatusReply(kOutOfRange);
    for (int i = 1; i < 3; ++i)
        if (!std::isfinite(f[i]) || f[i] < 0 || f[i] > 100) return StatusReply(kOutOfRange);
    // The values are placed by position, so they must match the member order of
    // CalibratorSettings. Mode and set point are replaced together, and the next physics step
    // already uses both.
    settings_ = CalibratorSettings{int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), int(v[5]), f[0], f[1], f[2]};
    Reply r = StatusReply(kOk);
    r.busy_ms = sc_.store_ms;
    return r;
}

}  // namespace tvmsim
