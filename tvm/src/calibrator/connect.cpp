// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the calibrator on whichever port it is attached to.
//
// Each pass listens on every port for the frames the CMU sends on its own
// while the calibrator is not under PC control; if it hears one it switches
// that calibrator into PC mode, otherwise it probes every port with the
// identity request.  The pass repeats until a calibrator answers.
#include "tvm/calib.h"
#include "tvm/serial232.h"
#include "tvm/stats.h"
#include "tvm/uail.h"

namespace {

constexpr int kListenTicks = 40;  // time for a device that sends on its own
const char *const kCmuFrameStart = "!3;";

const char *model_name(int32_t id) { return id == MODEL_ID_KM ? "TVM-12KM" : "TVM-12K"; }

// Identity from field 0 of the last frame: 84 stays, any other integer is 85.
bool take_identity() {
    int32_t id = 0;
    if (UAIL_getAsInt(0, &id, UailResult) != 0) return false;
    Dev.DevID = id == MODEL_ID_KM ? MODEL_ID_KM : MODEL_ID_K;
    return true;
}

}  // namespace

extern "C" {

int RxCalibratorFrame(void) {
    int n = ReadPortAsync(hCalibratorPort, RxBuffer, SERIAL_RXBUF_SIZE);
    return n > 0 && RxUail(RxBuffer, n, &Uail) ? 1 : 0;
}

int tvm_Connect(void) {
    Dev.LinkState = LINK_SEARCHING;
    Dev.IsConnected = 0;
    Dev.Port = 0;
    Uail.adr = UAIL_ADR_CALIBRATOR;
    ClosePorts(-1, PortTable);
    Update();
    if (ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT) == 0) return tvm_Connect_NotFound();
    ToNext(tvm_Connect_2_LisAllPorts_CMU, kListenTicks);
    return 0;
}

int tvm_Connect_2_LisAllPorts_CMU(void) {
    int port = ScanRxPorts(PortTable, kCmuFrameStart);
    if (port > 0) {
        Dev.Port = port;
        hCalibratorPort = PortTable[port];
        ClosePorts(port, PortTable);
        Uail.adr = UAIL_ADR_CALIBRATOR;
        Uail_txI(8, 1);  // enter PC mode
        ToNext(tvm_Connect_5_LisPort_PCmode, 5);
        return 0;
    }
    ScanTxPorts(Uail_make_RAW("1;0;"), PortTable);
    ToNext(tvm_Connect_4_LisAllPorts_ID, 2);
    return 0;
}

int tvm_Connect_4_LisAllPorts_ID(void) {
    for (int port = 1; port <= SERIAL_MAX_PORT; ++port) {
        if (!IsPortOpen(PortTable[port])) continue;
        int n = ReadPortAsync(PortTable[port], RxBuffer, SERIAL_RXBUF_SIZE);
        // Any complete frame whose first field is an integer identifies it.
        if (n > 0 && RxUail(RxBuffer, n, &Uail) && take_identity()) {
            tvm_Connect_Found(port);
            return 0;
        }
    }
    return tvm_Connect_NotFound();
}

int tvm_Connect_5_LisPort_PCmode(void) {
    if (RxCalibratorFrame() && Uail.status == 0) {
        Uail.adr = UAIL_ADR_CALIBRATOR;
        Uail_txC(0);
        ToNext(tvm_Connect_6_LisPort_ID, 3);
        return 0;
    }
    return tvm_Connect_NotFound();
}

int tvm_Connect_6_LisPort_ID(void) {
    if (RxCalibratorFrame() && take_identity()) {
        tvm_Connect_Found(Dev.Port);
        return 0;
    }
    return tvm_Connect_NotFound();
}

void tvm_Connect_Found(int port) {
    Dev.IsConnected = 1;
    Dev.LinkState = LINK_FOUND;
    Dev.Port = port;
    hCalibratorPort = PortTable[port];
    CalibratorCom = port;
    ClosePorts(port, PortTable);
    Dev.ModelName = model_name(Dev.DevID);
    SetDevRetCode(RET_FOUND);
    tvm_ReadSettings();  // in the same tick
}

int tvm_Connect_NotFound(void) {
    ClosePorts(-1, PortTable);
    for (float &i : Dev.Cmu_I) i = TVM_NOVALUE;
    Dev.P_target = TVM_NOVALUE;
    // Replies lost on the way here may hide a set point or mode the
    // calibrator did take: what it holds is unknown, so the first pass
    // after the reconnection sends both again, as after loading.
    LastSentP = LastSentMode = -1.0f;
    Dev.P_atm = TVM_NOVALUE;
    Dev.P_etl = TVM_NOVALUE;
    StatValue_Init(&Dev.Stat_P_etl);
    for (TChannel &ch : Dev.Ch) {
        StatValue_Init(&ch.Stat_I);
        StatValue_Init(&ch.Stat_P);
    }
    for (uint8_t &st : Dev.Cmu_ChState) st = 1;
    InitDevHart(&Dev);
    for (THartCh &h : Dev.HartCh) {
        for (float &v : h.I_meas) v = TVM_NOVALUE;
        for (float &v : h.I_err) v = TVM_NOVALUE;
    }
    Update();
    ToNext(tvm_Connect, 0);
    return 0;
}

}  // extern "C"
