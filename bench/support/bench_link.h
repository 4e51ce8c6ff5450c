// Benchmark support: the link library connected to the in-process simulator
// on virtual COM7, in virtual time, with an empty port directory so that no
// real port takes part.
#ifndef TVM_BENCH_LINK_H
#define TVM_BENCH_LINK_H

#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>
#include <unistd.h>

#include <cstdlib>

struct BenchLink {
    char ports[64] = "/tmp/tvm-bench-XXXXXX";
    tvmsim_Sim *sim = nullptr;

    // scenario: an INI text, or null for the simulator's default.
    explicit BenchLink(const char *scenario = nullptr, TDevOnChange onChange = nullptr) {
        if (mkdtemp(ports)) setenv("TVM_PORTS", ports, 1);
        KillTimerProc();
        plat_UseVirtualTime(1, 0);
        Serial_Reset();
        InitDev(&Dev);
        UAIL_Init(&Uail);
        LastSentP = LastSentMode = -1.0f;
        sim = scenario ? tvmsim_CreateFromText(scenario, nullptr, 0) : tvmsim_Create(nullptr, nullptr, 0);
        if (sim) tvmsim_AttachVirtual(sim, 7);
        SetTimerProc(TVM_TICK_MS);
        Dev.OnChange = onChange;
        SetTask(TASK_CONNECT, nullptr);
        RunUntil([] { return Dev.Task == TASK_MEAS && Dev.Cmu_IsValid && Dev.Cmu_nActive > 0; }, 22000);
    }
    ~BenchLink() {
        Dev.OnChange = nullptr;
        CurStep = nullptr;
        Serial_Reset();
        if (sim) tvmsim_Destroy(sim);
        KillTimerProc();
        plat_UseVirtualTime(0, 0);
        rmdir(ports);
    }
    BenchLink(const BenchLink &) = delete;
    BenchLink &operator=(const BenchLink &) = delete;

    bool Connected() const { return sim && Dev.LinkState == LINK_FOUND && Dev.Cmu_IsValid; }

    // Advances tick by tick until done() holds; the simulated milliseconds
    // it took (max_ms when it never held).
    template <typename Pred>
    static uint32_t RunUntil(Pred done, uint32_t max_ms) {
        uint32_t t = 0;
        while (!done() && t < max_ms) {
            plat_Advance(TVM_TICK_MS);
            t += TVM_TICK_MS;
        }
        return t;
    }
};

#endif
