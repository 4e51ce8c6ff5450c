// Load and unload of the link library.
#include "tvm/tvm.h"
#include "tvm/uail.h"
#include "tasks.h"

extern "C" {

void InitDll(void) {
    std_out("InitDll()");
    SettingsReturnStep = SettingsErrorStep = tvm_MeasControl;
    HartCheckOk = HartCheckErr = HartTuneOk = HartTuneErr = tvm_MeasControl;
    HartTrimOk = HartTrimErr = HartExitOk = HartExitErr = tvm_MeasControl;
    SetTimerProc(TVM_TICK_MS);
    InitDev(&Dev);
    UAIL_Init(&Uail);
}

// Leaves the calibrator as an operator would find it without a PC: not
// regulating, out of PC mode, port closed.
void ExitDll(void) {
    Dev.OnChange = nullptr;
    KillTimerProc();
    // Without a calibrator port nothing could be sent; skip the waits.
    if (!IsPortOpen(hCalibratorPort)) return;
    Uail.adr = UAIL_ADR_CALIBRATOR;
    if (Dev.Mode == 1) {
        Uail_txI(3, 0);  // regulation off
        plat_Sleep(200);
    }
    Uail_txI(8, 0);      // leave PC mode
    plat_Sleep(500);
    bool answered = IsRxUailOk();
    for (int i = 0; i < 2 && !answered; ++i) {
        Uail_txI(8, 0);
        plat_Sleep(500);
        answered = IsRxUailOk();
    }
    if (!answered) Uail_txI(8, 0);
    ClosePortAsync(hCalibratorPort);
    hCalibratorPort = 0;
}

}  // extern "C"

namespace {
// Loading the library starts its sequencer; unloading stops it.
__attribute__((constructor)) void tvm_load() { InitDll(); }
__attribute__((destructor)) void tvm_unload() { ExitDll(); }
}  // namespace
