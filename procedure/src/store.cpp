// SPDX-License-Identifier: GPL-3.0-or-later
// A finished or lost run stored in the calibration history from the record.
#include "procedure/store.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

namespace procedure {

namespace {

bool HasValue(float v) { return !(v < TVM_NOVALUE_LIMIT); }

// Channels of a relay check: those whose contacts switched.  The
// measurement cycle clears the sensor flags of a loop without current,
// which a switch is, so they cannot tell.
uint32_t RelayChannels(const TDev &dev) {
    uint32_t bits = 0;
    for (int c = 0; c < 4; ++c) {
        const TRelay &r = dev.Relay[c];
        if (HasValue(r.P1_on) || HasValue(r.P1_off) || HasValue(r.P2_on) || HasValue(r.P2_off)) bits |= 1u << c;
    }
    return bits;
}

std::string Cp1251(const std::string &utf8) {
    std::string out(utf8.size() + 1, '\0');
    out.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), out.data(), out.size()));
    return out;
}

}  // namespace

int32_t RunKind(const TDev &dev) {
    return dev.Task == TASK_CHECK_HART ? HIST_KIND_HART : dev.PovMode == 1 ? HIST_KIND_RELAY : HIST_KIND_CHECK;
}

int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, bool complete, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id) {
    std::array<std::string, 4> docs;
    HistRunInfo info{};
    info.Kind = kind;
    info.Complete = complete ? 1 : 0;
    info.Started = started;
    info.Ended = ended;
    for (size_t c = 0; c < 4; ++c) {
        docs[c] = Cp1251(methodDocs[c]);
        info.MethodDoc[c] = docs[c].empty() ? nullptr : docs[c].c_str();
    }
    if (kind == HIST_KIND_RELAY) info.Channels = RelayChannels(dev);
    return hist_StoreRun(db, &dev, &info, id);
}

}  // namespace procedure
