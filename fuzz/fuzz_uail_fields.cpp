// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary data texts for the field decoders and hex conversions, and
// arbitrary payloads for the request frame.
//
// Input: byte 0 = field index (signed), byte 1 = target capacity, the rest
// is the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "tvm/uail.h"

namespace {

void FieldDecoders(int i, int cap, const char *text, size_t len) {
    const char *f = UAIL_getAsStr(i, text);
    FUZZ_CHECK(!strcmp(f, "error arg!") || !strcmp(f, "error parse!") || (f >= text && f <= text + len));

    int32_t n = 0x5A5A5A5A;
    if (UAIL_getAsInt(i, &n, text) != 0) FUZZ_CHECK(n == 0x5A5A5A5A);

    float fl;
    UAIL_getAsFloatHex(i, &fl, text);

    // exactly `cap` bytes, so any write past them is caught
    std::vector<char> target(size_t(cap > 0 ? cap : 1), 'x');
    if (UAIL_getCopyStr(i, target.data(), cap, text) == 0) FUZZ_CHECK(strlen(target.data()) < size_t(cap));
}

void HexConversions(int cap, const char *text) {
    std::vector<uint8_t> bytes(size_t(cap > 0 ? cap : 1));
    if (UAIL_ASCIItoHex(bytes.data(), text, cap) == 0 && strlen(text) >= size_t(2 * cap)) {
        std::vector<char> back(size_t(2 * cap + 1));
        UAIL_HexToASCII(back.data(), bytes.data(), cap);
        FUZZ_CHECK(memcmp(back.data(), text, size_t(2 * cap)) == 0);
    }
    for (const char *p = text; *p; ++p) {
        int v = ASCIItoHexChar(*p);
        FUZZ_CHECK(v >= -1 && v <= 15);
    }
}

void FileBlock(int cap, const char *text, size_t len) {
    // The result buffer as a completed frame leaves it.
    size_t n = len < UAIL_BUF_SIZE ? len : UAIL_BUF_SIZE - 1;
    memcpy(UailResult, text, n);
    UailResult[n] = '\0';
    Uail.pMainRes = UailResult;
    Uail.len = uint32_t(strlen(UailResult));
    std::vector<uint8_t> target(size_t(cap > 0 ? cap : 1), 0x5A);
    if (UAIL_ReadFileAc(target.data(), cap) != 0)
        for (uint8_t b : target) FUZZ_CHECK(b == 0x5A);
}

void RequestFrame(const char *payload, size_t len) {
    const char *frame = Uail_make_RAW(payload);
    size_t n = strlen(frame);
    FUZZ_CHECK(n < UAIL_BUF_SIZE);
    // only a payload too long for any frame leaves it empty
    FUZZ_CHECK(n > 0 || len > UAIL_BUF_SIZE - 9);
    if (n == 0) return;
    FUZZ_CHECK(uint8_t(frame[0]) == 0xFF && frame[1] == ':' && frame[n - 1] == '\r');
    FUZZ_CHECK(memcmp(frame + 2, payload, len) == 0);
    std::string crc = std::to_string(CalcMemCRC(payload, uint32_t(len)));
    FUZZ_CHECK(n == 2 + len + crc.size() + 1);
    FUZZ_CHECK(memcmp(frame + 2 + len, crc.data(), crc.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int i = int8_t(data[0]);
    const int cap = int8_t(data[1]);
    // zero-terminated, exact size; an embedded zero just ends the text early
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    const size_t len = strlen(text.data());

    FieldDecoders(i, cap, text.data(), len);
    HexConversions(cap, text.data());
    FileBlock(cap, text.data(), len);
    RequestFrame(text.data(), len);
    return 0;
}
