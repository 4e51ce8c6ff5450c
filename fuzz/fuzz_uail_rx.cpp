// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes on the line: the reply parser, as a whole read (RxUail,
// IsRxUailOk) and as an endless stream (UAIL_RxChar), then the decoders on
// whatever a completed frame left in the result buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_env.h"
#include "tvm/uail.h"

namespace {

bool InResult(const char *p) { return p >= UailResult && p < UailResult + UAIL_BUF_SIZE; }

void CheckState(const TUail &s) {
    FUZZ_CHECK(s.pMainRes == UailResult);
    FUZZ_CHECK(InResult(s.pWr) && InResult(s.pDataEnd));
    FUZZ_CHECK(s.pDataEnd <= s.pWr);
    FUZZ_CHECK(s.state <= UAIL_ST_DATA);
}

void CheckFrame(const TUail &s) {
    FUZZ_CHECK(s.state == UAIL_ST_IDLE);
    FUZZ_CHECK(s.len < UAIL_BUF_SIZE);
    FUZZ_CHECK(strlen(UailResult) == s.len);
    FUZZ_CHECK(s.len == 0 || UailResult[s.len - 1] == ';');
    FUZZ_CHECK(s.status == 0 || s.errText != nullptr);
}

void DecodeResult() {
    for (int i = 0; i < 4; ++i) {
        int32_t n;
        float f;
        char text[12];
        UAIL_getAsInt(i, &n, UailResult);
        UAIL_getAsFloatHex(i, &f, UailResult);
        if (UAIL_getCopyStr(i, text, sizeof text, UailResult) == 0) FUZZ_CHECK(strlen(text) < sizeof text);
    }
    uint8_t block[16];
    UAIL_ReadFileAc(block, sizeof block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that reading past the bytes is caught.
    std::vector<char> bytes(data, data + size);
    const int count = int(size);

    if (RxUail(bytes.data(), count, &Uail)) {
        CheckFrame(Uail);
        DecodeResult();
    } else {
        FUZZ_CHECK(Uail.state != UAIL_ST_IDLE || Uail.status == 0 || Uail.status == UAIL_STATUS_FRAMEERR);
    }
    CheckState(Uail);

    // The same bytes as one uninterrupted stream.
    UAIL_Init(&Uail);
    for (int i = 0; i < count; ++i) {
        if (UAIL_RxChar(uint8_t(bytes[size_t(i)]), &Uail)) CheckFrame(Uail);
        CheckState(Uail);
    }

    // Through the calibrator port, as the receiving steps read it.
    FuzzPortInput(data, size);
    if (IsRxUailOk()) {
        CheckFrame(Uail);
        FUZZ_CHECK(Uail.status == 0);
    }
    return 0;
}
