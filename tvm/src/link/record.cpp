// SPDX-License-Identifier: GPL-3.0-or-later
// Initialisation of the shared record.
#include <cstring>

#include "tvm/stats.h"
#include "tvm/tvm.h"
#include "tvm/uail.h"

extern "C" {

// Brings the shared record to its start state. InitDev zeroes everything and then sets the fields
// whose empty state is not zero, many of them to TVM_NOVALUE, with InitDevHart and InitRelay
// filling their own parts. The zeroing has to stay first, or it would wipe those defaults.
void InitDevHart(TDev *d) {
    for (DeviceInfo &h : d->Hart) {
        std::memset(&h, 0, sizeof h);
        h.Size = DEVINFO_SIZE;
        h.OutMode = 1;  // 4..20 mA until a device says otherwise
        h.Signature = DEVINFO_SIGNATURE;
    }
}

void InitRelay(TDev *d) {
    for (TRelay &r : d->Relay) {
        r.P1_on = r.P1_off = r.P2_on = r.P2_off = TVM_NOVALUE;
    }
}

void InitDev(TDev *d) {
    // Clears OnChange and the text pointers too, so a callback set before this call is lost.
    std::memset(d, 0, sizeof *d);
    d->Signature = TDEV_SIGNATURE;
    d->Size = TDEV_SIZE;
    for (float &i : d->Cmu_I) i = TVM_NOVALUE;
    d->P_target = TVM_NOVALUE;
    d->P_atm = TVM_NOVALUE;
    d->P_etl = TVM_NOVALUE;
    StatValue_Init(&d->Stat_P_etl);
    for (uint8_t &st : d->Cmu_ChState) st = 1;
    for (TChannel &ch : d->Ch) {
        StatValue_Init(&ch.Stat_I);
        StatValue_Init(&ch.Stat_P);
    }
    InitDevHart(d);
    for (THartCh &h : d->HartCh) {
        for (float &v : h.I_meas) v = TVM_NOVALUE;
        for (float &v : h.I_err) v = TVM_NOVALUE;
    }
    d->Cond.Corridor = 0.05f;
    InitRelay(d);
    d->pUail = &Uail;
}

}  // extern "C"
