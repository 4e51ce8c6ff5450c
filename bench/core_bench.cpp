// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the sequencer's tick and of publishing the record.  A tick runs on
// the GUI thread every 55 ms, so it must stay far below 550 us (1 %).
#include <benchmark/benchmark.h>
#include <tvm/tvm.h>

namespace {

int trivial_step() { return 0; }
int publishing_step() {
    Dev.P_etl += 1.0f;
    Update();
    return 0;
}
void no_op() {}

void BM_TickTrivialStep(benchmark::State &state) {
    ToNext(trivial_step, 0);
    for (auto _ : state) TimerProc();
}
BENCHMARK(BM_TickTrivialStep);

void BM_UpdateUnchanged(benchmark::State &state) {
    Dev.OnChange = no_op;
    Update();
    for (auto _ : state) Update();
    Dev.OnChange = nullptr;
}
BENCHMARK(BM_UpdateUnchanged);

void BM_UpdateChanged(benchmark::State &state) {
    Dev.OnChange = no_op;
    for (auto _ : state) {
        Dev.P_etl += 1.0f;
        Update();
    }
    Dev.OnChange = nullptr;
}
BENCHMARK(BM_UpdateChanged);

// A whole tick through the virtual event loop: timer dispatch, a step that
// changes the record and publishes it.
void BM_VirtualTickWithUpdate(benchmark::State &state) {
    KillTimerProc();
    plat_UseVirtualTime(1, 0);
    SetTimerProc(TVM_TICK_MS);
    Dev.OnChange = no_op;
    ToNext(publishing_step, 0);
    for (auto _ : state) plat_Advance(TVM_TICK_MS);
    Dev.OnChange = nullptr;
    CurStep = nullptr;
}
BENCHMARK(BM_VirtualTickWithUpdate);

}  // namespace

BENCHMARK_MAIN();
