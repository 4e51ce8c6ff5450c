// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a HART reply: the frame decoder and every reply
// handler behind it, through HART_Rx as the tasks call it.  Whatever
// arrives, the record stays valid, its texts stay readable and its sizes
// stay within their fields.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_env.h"
#include "tvm/calib.h"
#include "tvm/hart.h"
#include "tvm/serial232.h"

extern "C" {
TDev Dev;
DeviceInfo *CurHart = nullptr;
int WritePortAsyncBin(const void *, int length, HANDLE_PORT) { return length > 0; }
void dbgX(const char *, const uint8_t *, int count) { FUZZ_CHECK(count <= HART_RX_DATA); }
}

namespace {

bool Terminated(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

void CheckRecord(const DeviceInfo &d) {
    FUZZ_CHECK(check_DeviceInfo(&d) == 0);
    FUZZ_CHECK(d.RxLen <= HART_RX_DATA);
    FUZZ_CHECK(Terminated(d.Description, sizeof d.Description));
    FUZZ_CHECK(Terminated(d.CompanyName, sizeof d.CompanyName));
    FUZZ_CHECK(d.RespCode == 0 || d.RespText == nullptr || strlen(d.RespText) < 256);
    for (const DynVar &v : d.Var) FUZZ_CHECK(v.UnitText == nullptr || strlen(v.UnitText) < 100);
    FUZZ_CHECK(d.nVars <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        for (DeviceInfo &h : Dev.Hart) {
            h.Size = DEVINFO_SIZE;
            h.Signature = DEVINFO_SIGNATURE;
            h.OutMode = 1;
        }
        ready = true;
    }
    // The first byte picks the channel, so that records accumulate replies.
    if (size < 1) return 0;
    CurHart = &Dev.Hart[data[0] & 3];
    FuzzPortInput(data + 1, size - 1);
    int ok = HART_Rx();
    CheckRecord(*CurHart);
    FUZZ_CHECK(ok == 0 || CurHart->RespCode == 0);
    FUZZ_CHECK(Dev.ErrorCode != 2 || Dev.ErrorText != nullptr);
    // a frame decoded straight from the fuzz input, too
    Hart_DeForm(data + 1, int(size - 1), CurHart);
    CheckRecord(*CurHart);
    return 0;
}
