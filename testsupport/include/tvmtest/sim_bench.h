// SPDX-License-Identifier: GPL-3.0-or-later
// The test bench every component's tests and the benchmarks share: the real
// link library on the virtual clock, a fresh record, an empty port folder
// (so no real serial port takes part) and in-process simulators on virtual
// COM ports; helpers to connect, to set up sensors and points, and to run
// a run in virtual time.  No test framework here: the GoogleTest fixtures,
// the QtTest helpers and the benchmarks wrap it.
#ifndef TVMTEST_SIM_BENCH_H
#define TVMTEST_SIM_BENCH_H

#include <tvm/tvm.h>
#include <tvmsim/tvmsim.h>

#include <functional>
#include <string>
#include <vector>

namespace tvmtest {

class SimBench {
public:
    // The library on tick 0 of the virtual clock: timer restarted, record,
    // receive state and cycle memory fresh, nothing open.
    SimBench();
    // Simulators gone, ports closed, the library back on the real clock.
    ~SimBench();
    SimBench(const SimBench &) = delete;
    SimBench &operator=(const SimBench &) = delete;

    // A simulator on virtual COM com playing the scenario text (the default
    // scenario when null or empty); null with the reason in *err.
    tvmsim_Sim *Simulator(int com = 7, const char *scenario = nullptr, std::string *err = nullptr);
    const char *PortsDir() const { return ports_; }
    // The port folder was made and the library's timer started.
    bool Ready() const { return own_ports_ && timer_ok_; }

    static tvmsim_Status Status(tvmsim_Sim *s);

    // Advances tick by tick until pred holds; false after max_s seconds.
    static bool RunUntil(const std::function<bool()> &pred, double max_s);
    // Advances by s seconds, or by n ticks.
    static void Run(double s);
    static void Ticks(int n);

    // Connects and waits until the measuring unit has reported its loops
    // (or, with no loop working, for a few passes); false when no
    // calibrator was found or it never measured.
    static bool ConnectAndMeasure(double max_s = 10);

    // A 4-20 mA sensor of range lo..hi kPa on channel c (0-based), taking
    // part; transfer function fn (1: square root).
    static void Sensor(int c, float lo, float hi, uint8_t fn = 0);
    // The point list in % of the range, each held hold_s seconds.
    static void Points(const std::vector<float> &prc, float hold_s);

private:
    char ports_[64] = "/tmp/tvm-test-XXXXXX";
    bool own_ports_ = false, timer_ok_ = false;
    std::vector<tvmsim_Sim *> sims_;
};

}  // namespace tvmtest

#endif
