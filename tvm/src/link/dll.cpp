// SPDX-License-Identifier: GPL-3.0-or-later
// Load and unload of the link library.
#include "tvm/serial232.h"
#include "tvm/tvm.h"
#include "tvm/uail.h"
#include "tasks.h"

namespace {

// The calibrator's port for the unload sequence.  A search closes the
// calibrator port while the calibrator may still be regulating in PC mode,
// so the port it was last found on is taken from the search's table or
// opened again (opening never blocks).  Every other port is closed.
// False when there is no port to reach it on: never found, or gone.
bool reach_calibrator() {
    int com = CalibratorCom;
    bool known = com >= 1 && com <= SERIAL_MAX_PORT;
    if (!IsPortOpen(hCalibratorPort) && known)
        hCalibratorPort = IsPortOpen(PortTable[com]) ? PortTable[com]
                                                     : OpenPortAsync(com, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        if (PortTable[n] != hCalibratorPort) ClosePortAsync(PortTable[n]);
        PortTable[n] = 0;
    }
    if (!IsPortOpen(hCalibratorPort)) {
        hCalibratorPort = 0;
        return false;
    }
    RS_SetMode(0);  // a HART exchange may have left the line at 1200 baud
    return true;
}

}  // namespace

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
// regulating, out of PC mode, port closed.  Also in the middle of a search.
void ExitDll(void) {
    Dev.OnChange = nullptr;
    KillTimerProc();
    // Without a port to reach the calibrator nothing could be sent; skip the waits.
    if (!reach_calibrator()) return;
    // transmitters a cut-short check left in fixed current
    if (Hart_ReleaseOnUnload) Hart_ReleaseOnUnload();
    Uail.adr = UAIL_ADR_CALIBRATOR;
    if (Dev.Mode == 1) {
        Uail_txI(3, 0);  // regulation off
        plat_Sleep(200);
    }
    Uail_txI(8, 0);  // leave PC mode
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
