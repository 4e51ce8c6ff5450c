// SPDX-License-Identifier: GPL-3.0-or-later
// HART frames through the calibrator: building master requests, sending
// them raw on the calibrator port at the HART line settings, and finding,
// checking and decoding the slave's reply in whatever block has arrived.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tvm/hart.h"
#include "tvm/hart_tables.h"
#include "tvm/calib.h"
#include "tvm/serial232.h"
#include "tvmplat/cp1251.hpp"

extern "C" {
uint8_t HartTxBuf[HART_FRAME_MAX];
const uint8_t *HartRxCursor = nullptr;
int32_t HartTxLen = 0;
int32_t HartLateCmd = -1;
int32_t HartLateProbe = -1;
}

namespace {

// Writes preamble .. checksum .. trailer around a frame body (delimiter
// through the last data byte, already at buf + HART_PREAMBLE); returns the
// whole length.
int close_frame(uint8_t *buf, int bodyLen) {
    std::memset(buf, 0xFF, HART_PREAMBLE);
    uint8_t *body = buf + HART_PREAMBLE;
    body[bodyLen] = calc_crcHART(body, bodyLen);
    body[bodyLen + 1] = 0xFF;
    body[bodyLen + 2] = 0xFF;
    return HART_PREAMBLE + bodyLen + 1 + HART_TRAILER;
}

// The receive area: everything a decode replaces.
void clear_receive_area(DeviceInfo *rec) {
    rec->RxDelim = 0;
    rec->RxShortAdr = 0;
    std::memset(rec->RxLongAdr, 0, sizeof rec->RxLongAdr);
    std::memset(rec->Reserved3, 0, sizeof rec->Reserved3);
    rec->RxCmd = 0;
    rec->RespCode = 0;
    rec->DevStatus = 0;
    std::memset(rec->RxData, 0, sizeof rec->RxData);
    rec->RxLen = 0;
    rec->RespText = nullptr;
}

int build_with(uint8_t *buf, const DeviceInfo *rec, int cmd, int n, const uint8_t *data) {
    if (check_DeviceInfo(rec) != 0) return HART_ERR_RECORD;
    return FormRq(buf, rec->LongAdr, cmd, n, data);
}

int send(int length) {
    transpTx(length);
    return length < 0 ? length : 0;
}

// ---- reply windows ----

// The longest reply data of the commands the tasks send; a command not
// listed is given room for the longest of them.
struct ReplySize {
    uint8_t cmd, data;
};
constexpr ReplySize kReplySizes[] = {
    {0, 22}, {6, 2},  {7, 2},  {12, 24}, {13, 21}, {17, 24}, {18, 21}, {14, 16}, {15, 18}, {34, 4},   {35, 9},
    {40, 4}, {42, 0}, {44, 1}, {45, 4},  {46, 4},  {47, 1},  {82, 7},  {122, 8}, {123, 8}, {128, 10},
};
constexpr int kLongestReplyData = 22;

int reply_data_bytes(int cmd) {
    for (const ReplySize &r : kReplySizes)
        if (r.cmd == cmd) return r.data;
    return kLongestReplyData;
}

// ---- finding the reply to the request ----

bool answered = false;  // HART_Rx found a reply to the request
bool busy = false;      // ... and it said the device is busy, not yet published

// A busy device is asked the same again, up to this many times per request
// (a reply window apart, some seconds in all), whatever the step's own
// repeats for lost replies: a device busy with a write or a trim is only
// waited for, it has not failed.
constexpr int kBusyAsks = 8;
int busy_asks_left = kBusyAsks;

// The refusal in the last reply, as the error the workstation shows.
void publish_refusal() {
    // a frame refused for its checksum carries a code but no text yet
    if (!CurHart->RespText) CurHart->RespText = ToStrResponse(CurHart->RxCmd, CurHart->RespCode);
    Dev.ErrorText = CurHart->RespText;
    Dev.ErrorCode = 2;
    Update();
}

// Length from the delimiter through the checksum of a well-formed frame at
// p, 0 when there is none.
int frame_length(const uint8_t *p, int left) {
    int adrLen = (p[0] & 0x80) ? 5 : 1;
    int header = 1 + adrLen + 2;
    if (left < header) return 0;
    int count = p[header - 1];
    int len = header + count + 1;
    if (count < 2 || len > left) return 0;
    return calc_crcHART(p, len - 1) == p[len - 1] ? len : 0;
}

bool is_slave_reply(uint8_t delim) { return (delim & 0x07) == 0x06; }

// The reply belongs to the request when it has the request's frame type and
// address (the master and burst bits aside).
bool same_device(const uint8_t *reply, const uint8_t *request) {
    if ((reply[0] & 0x80) != (request[0] & 0x80)) return false;
    int adrLen = (request[0] & 0x80) ? 5 : 1;
    if ((reply[1] & 0x3F) != (request[1] & 0x3F)) return false;
    return std::memcmp(reply + 2, request + 2, size_t(adrLen - 1)) == 0;
}

struct Found {
    int at = -1;       // delimiter of the last reply to the request
    bool any = false;  // some well-formed frame was in the block
};

// Looks at every frame behind a preamble: the reply to the request is the
// last one from the addressed device with the request's command (a device
// that answers twice is taken once); an error-free reply of that device to
// another command came late and is noted in HartLateCmd.
Found find_reply(const uint8_t *block, int length) {
    Found f;
    const uint8_t *rq = HartTxBuf + HART_PREAMBLE;
    const int rqCmd = rq[(rq[0] & 0x80) ? 6 : 2];
    for (int i = 1; i < length; ++i) {
        if (block[i - 1] != 0xFF || block[i] == 0xFF) continue;
        int len = frame_length(block + i, length - i);
        if (!len) continue;
        f.any = true;
        const uint8_t *p = block + i;
        int cmdAt = (p[0] & 0x80) ? 6 : 2;
        if (is_slave_reply(p[0]) && same_device(p, rq)) {
            if (p[cmdAt] == rqCmd) f.at = i;
            else if (p[cmdAt + 2] == 0) HartLateCmd = p[cmdAt];
        } else if (is_slave_reply(p[0]) && !(p[0] & 0x80) && !(rq[0] & 0x80) && p[cmdAt] == 0) {
            HartLateProbe = p[1] & 0x3F;  // an earlier probe's answer, after its window
        }
        i += len - 1;
    }
    return f;
}

}  // namespace

extern "C" {

int check_DeviceInfo(const DeviceInfo *rec) {
    if (!rec || rec->Size != DEVINFO_SIZE || rec->Signature != DEVINFO_SIGNATURE) return HART_ERR_RECORD;
    return 0;
}

uint8_t calc_crcHART(const uint8_t *bytes, int n) {
    uint8_t x = 0;
    for (int i = 0; bytes && i < n; ++i) x ^= bytes[i];
    return x;
}

void MakeLongAdr(uint8_t *dst, uint32_t deviceId, uint16_t expDevType) {
    dst[0] = uint8_t((expDevType >> 8) | HART_MASTER);
    dst[1] = uint8_t(expDevType & 0xFF);
    dst[2] = uint8_t(deviceId >> 16);
    dst[3] = uint8_t(deviceId >> 8);
    dst[4] = uint8_t(deviceId);
}

void float2hex(float value, uint8_t *dst) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i) dst[i] = uint8_t(bits >> (24 - 8 * i));
}

float hex2float(const uint8_t *src) {
    uint32_t bits = uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3];
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t hex2u24(const uint8_t *src) { return uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2]; }

int SHARTtoString(char *dst, const uint8_t *src, int n) {
    int out = 0;
    for (int g = 0; g + 3 <= n; g += 3) {
        uint32_t bits = uint32_t(src[g]) << 16 | uint32_t(src[g + 1]) << 8 | src[g + 2];
        for (int k = 0; k < 4; ++k) {
            uint8_t v = uint8_t((bits >> (18 - 6 * k)) & 0x3F);
            dst[out++] = char(v < 32 ? v + 64 : v);
        }
    }
    return out;
}

int StringToSHART(uint8_t *dst, const char *src, int chars) {
    int in = 0;
    for (int g = 0; g + 4 <= chars; g += 4) {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = src && in < chars && src[in] ? src[in++] : ' ';
            bits = bits << 6 | (uint8_t(c) & 0x3F);
        }
        *dst++ = uint8_t(bits >> 16);
        *dst++ = uint8_t(bits >> 8);
        *dst++ = uint8_t(bits);
    }
    return chars / 4 * 3;
}

// ---- builders ----------------------------------------------------------------

int FormShortRq0(uint8_t *buf, int pollAdr) {
    if (!buf) return HART_ERR_NULL;
    if (pollAdr < 0 || pollAdr > HART_MAX_POLL) return HART_ERR_RANGE;
    uint8_t *body = buf + HART_PREAMBLE;
    body[0] = HART_DELIM_SHORT;
    body[1] = uint8_t(pollAdr | HART_MASTER);
    body[2] = 0;  // command 0
    body[3] = 0;  // no data
    return close_frame(buf, 4);
}

int FormRq(uint8_t *buf, const uint8_t *adr, int cmd, int n, const uint8_t *data) {
    if (!buf || !adr) return HART_ERR_NULL;
    if (cmd < 0 || cmd > 255) return HART_ERR_RANGE;
    // The byte count is one byte: more data than that cannot be framed.
    if (n < 0 || n > HART_MAX_DATA || (n > 0 && !data)) return HART_ERR_DATA;
    uint8_t *body = buf + HART_PREAMBLE;
    body[0] = HART_DELIM_LONG;
    std::memcpy(body + 1, adr, 5);
    body[6] = uint8_t(cmd);
    body[7] = uint8_t(n);
    if (n > 0) std::memcpy(body + 8, data, size_t(n));
    return close_frame(buf, 8 + n);
}

int FormRqCmd(uint8_t *buf, const DeviceInfo *rec, int cmd) { return build_with(buf, rec, cmd, 0, nullptr); }

int FormRq_B(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b) { return build_with(buf, rec, cmd, 1, &b); }

int FormRq_BB(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b1, uint8_t b2) {
    const uint8_t d[2] = {b1, b2};
    return build_with(buf, rec, cmd, 2, d);
}

int FormRq_F(uint8_t *buf, const DeviceInfo *rec, int cmd, float f) {
    uint8_t d[4];
    float2hex(f, d);
    dbg_printf("param= %f", double(f));
    return build_with(buf, rec, cmd, 4, d);
}

int FormRq_FF(uint8_t *buf, const DeviceInfo *rec, int cmd, float f1, float f2) {
    uint8_t d[8];
    float2hex(f1, d);
    float2hex(f2, d + 4);
    dbg_printf("param1=%f   param2=%f", double(f1), double(f2));
    return build_with(buf, rec, cmd, 8, d);
}

int FormRq_BFF(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b, float f1, float f2) {
    uint8_t d[9];
    d[0] = b;
    float2hex(f1, d + 1);
    float2hex(f2, d + 5);
    dbg_printf("param2=%f   param3=%f", double(f1), double(f2));
    return build_with(buf, rec, cmd, 9, d);
}

int FormRq_BBBF(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b1, uint8_t b2, uint8_t b3, float f) {
    uint8_t d[7] = {b1, b2, b3};
    float2hex(f, d + 3);
    return build_with(buf, rec, cmd, 7, d);
}

// ---- senders -----------------------------------------------------------------

void transpTx(int length) {
    busy_asks_left = kBusyAsks;
    Dev.ErrorCode = 1;
    RS_SetMode(1);
    HartTxLen = length > 0 ? length : 0;
    if (length > 0) WritePortAsyncBin(HartTxBuf, length, hCalibratorPort);
}

void HartResend(void) {
    RS_SetMode(1);
    if (HartTxLen > 0) WritePortAsyncBin(HartTxBuf, HartTxLen, hCalibratorPort);
}

int HartReplyTicks(int requestLen, int cmd, int longFrame) {
    const int replyLen = HART_MAX_RSP_PREAMBLES + 1 + (longFrame ? 5 : 1) + 2 + 2 + reply_data_bytes(cmd) + 1;
    const double charMs = 1000.0 * HART_CHAR_BITS / HART_BAUD;
    const double windowMs = (requestLen + replyLen) * charMs + HART_MAX_TURNAROUND_MS;
    // the receiving step runs one tick after this many: a tick to spare
    return int(std::ceil(windowMs / TVM_TICK_MS));
}

int HartRxTicks(void) {
    const uint8_t *rq = HartTxBuf + HART_PREAMBLE;
    const bool isLong = rq[0] & 0x80;
    return HartReplyTicks(HartTxLen, rq[isLong ? 6 : 2], isLong);
}

int HartCarrierTicks(void) {
    const double charMs = 1000.0 * HART_CHAR_BITS / HART_BAUD;
    const double firstCharMs = (HartTxLen + 1) * charMs + HART_MAX_TURNAROUND_MS;
    // ToNext's step runs on the tick after its delay has counted down
    return std::max(0, int(std::ceil(firstCharMs / TVM_TICK_MS)) - 1);
}

int HartAnswered(void) { return answered ? 1 : 0; }

int TxCmd(int cmd) { return send(FormRqCmd(HartTxBuf, CurHart, cmd)); }
int TxCmd_data(int cmd, int n, const uint8_t *data) { return send(build_with(HartTxBuf, CurHart, cmd, n, data)); }
int TxCmd_b(int cmd, uint8_t b) { return send(FormRq_B(HartTxBuf, CurHart, cmd, b)); }
int TxCmd_bb(int cmd, uint8_t b1, uint8_t b2) { return send(FormRq_BB(HartTxBuf, CurHart, cmd, b1, b2)); }
int TxCmd_f(int cmd, float f) { return send(FormRq_F(HartTxBuf, CurHart, cmd, f)); }
int TxCmd_ff(int cmd, float f1, float f2) { return send(FormRq_FF(HartTxBuf, CurHart, cmd, f1, f2)); }
int TxCmd_bff(int cmd, uint8_t b, float f1, float f2) { return send(FormRq_BFF(HartTxBuf, CurHart, cmd, b, f1, f2)); }
int TxCmd_bbbf(int cmd, uint8_t b1, uint8_t b2, uint8_t b3, float f) {
    return send(FormRq_BBBF(HartTxBuf, CurHart, cmd, b1, b2, b3, f));
}

int TxShortRq0(int pollAdr) {
    busy_asks_left = kBusyAsks;
    int len = FormShortRq0(HartTxBuf, pollAdr);
    RS_SetMode(1);
    HartTxLen = len > 0 ? len : 0;
    if (len > 0) WritePortAsyncBin(HartTxBuf, len, hCalibratorPort);
    return len < 0 ? len : 0;
}

// ---- receiving -----------------------------------------------------------------

int HART_Rx(void) {
    int got = ReadPortAsync(hCalibratorPort, RxBuffer, SERIAL_RXBUF_SIZE);
    const uint8_t *block = reinterpret_cast<const uint8_t *>(RxBuffer);
    if (got < 0) got = 0;
    HartLateCmd = -1;
    HartLateProbe = -1;
    answered = false;
    busy = false;
    // The whole block is searched: a frame behind more than 255 bytes of
    // line noise is still found.  Only the reply to the request counts: a
    // late reply to an earlier one, or a reply from another address, is
    // never taken for it.
    Found f = got > 0 && HartTxLen > 0 ? find_reply(block, got) : Found{};
    int rc;
    if (HartTxLen == 0) {
        rc = Hart_DeForm(block, got, CurHart);  // no request to match: the first frame
    } else if (f.at > 0) {
        rc = Hart_DeForm(block + f.at - 1, got - f.at + 1, CurHart);  // from the last preamble byte
        answered = true;
    } else if (!f.any && got > 0) {
        // nothing well formed: a refusal with a broken checksum still tells its code
        rc = Hart_DeForm(block, got, CurHart);
        const uint8_t *rq = HartTxBuf + HART_PREAMBLE;
        answered = CurHart && CurHart->RespCode != 0 && CurHart->RxCmd == rq[(rq[0] & 0x80) ? 6 : 2];
    } else {
        // no reply to this request: the record says so instead of keeping
        // the previous reply's code
        if (CurHart && check_DeviceInfo(CurHart) == 0) clear_receive_area(CurHart);
        rc = HART_ERR_NULL;
    }
    if (rc == 0) return 1;
    dbg_printf("Hart_DeForm() ERROR !");
    if (CurHart && CurHart->RespCode != 0) {
        dbg_printf("HartAnswerCode ERROR : ! # %d", CurHart->RespCode);
        // A device busy with something else is asked again by the step
        // (HartBusyAgain) while it has retries: only a device still busy
        // after them is an error the operator sees.
        busy = answered && CurHart->RespCode == HART_RC_BUSY;
        if (!busy || busy_asks_left <= 0) publish_refusal();
    }
    return 0;
}

int HartBusyAgain(void) {
    if (!busy) return 0;
    busy = false;
    if (busy_asks_left <= 0) {  // HART_Rx has published it
        return 0;
    }
    --busy_asks_left;
    dbg_printf("HART busy: asked again (%d more times at most)", busy_asks_left);
    HartResend();
    DelayCounter = HartRxTicks();
    return 1;
}

int Hart_DeForm(const uint8_t *block, int length, DeviceInfo *rec) {
    if (!block || length <= 0 || !rec) return HART_ERR_NULL;
    clear_receive_area(rec);
    int i = 0;
    while (i < length && block[i] != 0xFF) ++i;  // stray bytes before the preamble
    while (i < length && block[i] == 0xFF) ++i;  // the preamble
    if (i >= length) return HART_ERR_NULL;
    const uint8_t *p = block + i;
    int left = length - i;  // from the delimiter on
    const uint8_t *start = p;
    rec->RxDelim = *p++;
    int adrLen = (rec->RxDelim & 0x80) ? 5 : 1;
    // delimiter, address, command and byte count must be there at least
    if ((adrLen == 5 && left < 10) || left < 1 + adrLen + 2) return HART_ERR_NULL;
    if (adrLen == 5) std::memcpy(rec->RxLongAdr, p, 5);
    else rec->RxShortAdr = *p & 0x0F;
    p += adrLen;
    rec->RxCmd = *p++;
    rec->RxLen = uint8_t(*p++ - 2);
    int rest = left - (1 + adrLen + 2);  // bytes behind the byte count
    // two status bytes, the data and the checksum must all be there
    if (rec->RxLen > HART_RX_DATA || rec->RxLen + 3 > rest) {
        rec->RxLen = 0;
        return HART_ERR_RANGE;
    }
    rec->RespCode = *p++;
    if (rec->RespCode != 0) dbg_printf("%s", ToStrResponse(rec->RxCmd, rec->RespCode));
    rec->DevStatus = *p++;
    std::memcpy(rec->RxData, p, rec->RxLen);
    p += rec->RxLen;
    if (calc_crcHART(start, int(p - start)) != *p) return HART_ERR_NULL;
    dbg_printf("HART pacet recive.");
    return OnRxMsg(rec);
}

}  // extern "C"
