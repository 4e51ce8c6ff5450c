// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the link library whose record fails one of the checks
// (size or tag), to see the binding refuse it.
#include <tvm/tdev.h>

namespace {
TDev record;
}

extern "C" __attribute__((visibility("default"))) int32_t SetTask(int32_t task, void *arg) {
    if (task != 2 || !arg) return -1;
    record.Size = uint32_t(sizeof(TDev)) + FAKE_SIZE_DELTA;
    record.Signature = FAKE_TAG;
    *static_cast<TDev **>(arg) = &record;
    return 0;
}
