// SPDX-License-Identifier: GPL-3.0-or-later
// UAIL codec: request frames, the reply parser, field decoders, CRC.
#include "tvm/uail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tvm/tvm.h"
#include "tvmplat/cp1251.hpp"

extern "C" {
// Parser state and request address in one: tx() sends to Uail.adr, and a parsed reply overwrites
// adr with the address it carries. Set adr before a request when the last reply may have come from
// elsewhere.
TUail Uail;
char UailResult[UAIL_BUF_SIZE];
// Keeps the last request built, which Uail_RepeatTx sends again and the error trace prints.
char UailFrame[UAIL_BUF_SIZE];
}

namespace {

// ---- CRC-16/MODBUS ------------------------------------------------------

constexpr uint16_t kCrcPoly = 0xA001;  // reflected 0x8005
constexpr uint16_t kCrcInit = 0xFFFF;

struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v() {
        for (int b = 0; b < 256; ++b) {
            uint16_t c = static_cast<uint16_t>(b);
            // Each table entry is the CRC effect of one byte, worked out bit by bit from the low
            // end, so that UpdateMemCRC needs just one lookup per byte.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ kCrcPoly) : static_cast<uint16_t>(c >> 1);
            v[b] = c;
        }
    }
};
constexpr CrcTable kCrc;

// ---- character classes ----------------------------------------------------

struct CharClasses {
    uint8_t v[256];
    constexpr CharClasses() : v() {
        // Default classes come first and the Set calls below override them. The loop counts in
        // int, so bytes from 128 up, such as Cyrillic text, fall into the OTHER class.
        for (int c = 0; c < 256; ++c) v[c] = c > ' ' ? UAIL_CH_OTHER : UAIL_CH_CONTROL;
        // E, e, the signs and the point also count as number characters, which is why the
        // hexadecimal set below leaves out E. In data they do disturb the running number, but it
        // restarts at every separator, before the CRC digits arrive.
        Set("0123456789Ee+-.", UAIL_CH_NUMBER);
        Set("ABCDFabcdf", UAIL_CH_HEX);
        Set("!", UAIL_CH_START);
        Set(";", UAIL_CH_SEPARATOR);
        Set("$", UAIL_CH_STATUS);
        Set("\r", UAIL_CH_END);
    }
    constexpr void Set(const char *chars, uint8_t cls) {
        for (; *chars; ++chars) v[uint8_t(*chars)] = cls;
    }
};
constexpr CharClasses kClass;

// ---- status texts -----------------------------------------------------------

struct StatusText {
    int code;
    const char *text;
};

const StatusText kStatusTexts[] = {
    {0, "Успешное завершение."_cp1251},
    {1, "Команда не найдена."_cp1251},
    {2, "Неверный формат команды."_cp1251},
    {3, "Параметр не найден."_cp1251},
    {4, "Нарушение прав доступа."_cp1251},
    {5, "Ошибка доступа."_cp1251},
    {6, "Выход параметра за границу диапазона"_cp1251},
    {7, "Файл не найден"_cp1251},
    {8, "Нехватает памяти."_cp1251},
    {9, "Недопустимый идентификатор "_cp1251},
    {10, "Отсутствует место на физическом носителе."_cp1251},
    {11, "Внутренняя ошибка прибора."_cp1251},
    {12, "Ошибочный аргумент."_cp1251},
    {13, "Слишком много открытых файлов"_cp1251},
    {50, "Ошибка приёма пакета"_cp1251},
};
const char *const kUnknownStatus = "Неизвестный код ошибки!"_cp1251;

// ---- request frames ---------------------------------------------------------

constexpr char kLeadIn[] = {'\xFF', ':'};
// The lead-in array has no terminator, so sizeof gives exactly its two characters.
constexpr size_t kLeadInLen = sizeof kLeadIn;
// lead-in, payload, at most five CRC digits, CR, terminator
constexpr size_t kMaxPayload = UAIL_BUF_SIZE - kLeadInLen - 5 - 1 - 1;
static_assert(UAIL_BUF_SIZE - 1 > kMaxPayload, "a cut payload must not fit a frame");

// ---- decoders ---------------------------------------------------------------

const char *const kErrArg = "error arg!";
const char *const kErrParse = "error parse!";

// Compares addresses, not text, so it recognises only the pointers that UAIL_getAsStr returns. A
// reply that happens to contain the same words is still data.
bool IsFieldError(const char *p) { return p == kErrArg || p == kErrParse; }

// Position after the first `n` separators of `p`, or null when there are fewer.
const char *SkipFields(const char *p, int n) {
    // With n = 0 the text itself comes back; with n = 2, "12;7;abc" gives "abc". The result runs
    // on to the end of the text, not to the next separator.
    for (int k = 0; k < n; ++k) {
        p = strchr(p, ';');
        if (!p) return nullptr;
        ++p;
    }
    return p;
}

// ---- receive parser ---------------------------------------------------------

// Room for the data characters; one byte stays for the terminator.
bool HasRoom(const TUail *s) { return s->pWr < s->pMainRes + (UAIL_BUF_SIZE - 1); }

// Returns 0, the same as "more bytes needed", so a failure shows only in status. The idle state
// then ignores the rest of the frame until the next start mark.
int Fail(TUail *s) {
    s->status = UAIL_STATUS_FRAMEERR;
    s->state = UAIL_ST_IDLE;
    return 0;
}

int DigitValue(uint8_t c) { return int(c) - '0'; }

// Remembers the CRC and the write position at the latest separator, because only the end of the
// frame tells which separator was the last. The CRC already covers the separator itself, as
// UAIL_RxChar updates it before calling the handler.
void MarkSeparator(TUail *s) {
    s->number = 0;
    s->crcAtSep = s->crc;
    s->pDataEnd = s->pWr;
}

// For "!1;$0;5;" followed by the CRC and a carriage return, the CRC covers "1;$0;5;". The CRC
// digits are stored like data at first; the end mark then cuts them off, leaving "5;" with len 2.
int OnData(TUail *s, uint8_t c, int cls) {
    switch (cls) {
    case UAIL_CH_NUMBER:
    case UAIL_CH_HEX:
    case UAIL_CH_OTHER:
    case UAIL_CH_SEPARATOR:
        if (!HasRoom(s)) return Fail(s);  // longer than any reply can be
        *s->pWr++ = char(c);
        if (cls == UAIL_CH_NUMBER) s->number = uint16_t(s->number * 10 + DigitValue(c));
        else if (cls == UAIL_CH_SEPARATOR) MarkSeparator(s);
        return 0;
    case UAIL_CH_END:
        // Only the CRC field follows the last separator.
        if (s->number != s->crcAtSep) return Fail(s);
        *s->pDataEnd = '\0';
        s->len = uint32_t(s->pDataEnd - s->pMainRes);
        s->state = UAIL_ST_IDLE;
        return 1;
    default:  // status mark or control character inside the data
        return Fail(s);
    }
}

int OnAdrFirst(TUail *s, uint8_t c, int cls) {
    if (cls != UAIL_CH_NUMBER) return Fail(s);
    s->adr = uint8_t(DigitValue(c));
    s->state = UAIL_ST_ADR;
    return 0;
}

int OnAdr(TUail *s, uint8_t c, int cls) {
    if (cls == UAIL_CH_NUMBER) {
        s->adr = uint8_t(s->adr * 10 + DigitValue(c));
    } else if (cls == UAIL_CH_SEPARATOR) {
        // A reply without status and data has its CRC right after here.
        MarkSeparator(s);
        s->state = UAIL_ST_AFTER_ADR;
    } else {
        return Fail(s);
    }
    return 0;
}

// Without a status mark the byte already belongs to the data, so it is handed to OnData at once
// instead of being lost. The status keeps the 0 set by the reset.
int OnAfterAdr(TUail *s, uint8_t c, int cls) {
    if (cls == UAIL_CH_STATUS) {
        s->state = UAIL_ST_STATUS_FIRST;
        return 0;
    }
    s->state = UAIL_ST_DATA;
    return OnData(s, c, cls);
}

int OnStatusFirst(TUail *s, uint8_t c, int cls) {
    if (cls != UAIL_CH_NUMBER) return Fail(s);
    s->status = uint8_t(DigitValue(c));
    s->state = UAIL_ST_STATUS;
    return 0;
}

int OnStatus(TUail *s, uint8_t c, int cls) {
    if (cls == UAIL_CH_NUMBER) {
        s->status = uint8_t(s->status * 10 + DigitValue(c));
    } else if (cls == UAIL_CH_SEPARATOR) {
        MarkSeparator(s);
        s->errText = UAIL_ErrorCode_to_str(s->status);
        s->state = UAIL_ST_DATA;
    } else {
        return Fail(s);
    }
    return 0;
}

int OnIdle(TUail *, uint8_t, int) { return 0; }

using StateHandler = int (*)(TUail *, uint8_t, int);
// Indexed by parser state (UAIL_ST_*).
const StateHandler kStates[] = {OnIdle, OnAdrFirst, OnAdr, OnAfterAdr, OnStatusFirst, OnStatus, OnData};

// Text of the last request after its lead-in, for the trace.
const char *LastRequestText() { return strnlen(UailFrame, kLeadInLen) == kLeadInLen ? UailFrame + kLeadInLen : ""; }

}  // namespace

extern "C" {

// ---- CRC ----------------------------------------------------------------

uint16_t UpdateMemCRC(uint8_t byte, uint16_t crc) { return uint16_t((crc >> 8) ^ kCrc.v[(crc ^ byte) & 0xFF]); }

// There is no final inversion, so a null pointer or a zero count returns the start value 0xFFFF.
uint16_t CalcMemCRC(const void *bytes, uint32_t count) {
    uint16_t crc = kCrcInit;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; p && i < count; ++i) crc = UpdateMemCRC(p[i], crc);
    return crc;
}

// ---- transmit ---------------------------------------------------------------

// A payload that cannot fit leaves an empty frame, which no write accepts.
char *Uail_make_RAW(const char *payload) {
    if (!payload) payload = "";
    size_t n = strlen(payload);
    if (n > kMaxPayload) {
        UailFrame[0] = '\0';
        return UailFrame;
    }
    // The lead-in stays outside the CRC, which is taken over the payload alone.
    memcpy(UailFrame, kLeadIn, kLeadInLen);
    memcpy(UailFrame + kLeadInLen, payload, n);
    // The CRC goes out as decimal text without leading zeros, up to "65535", followed by the
    // carriage return that ends the frame.
    snprintf(UailFrame + kLeadInLen + n, UAIL_BUF_SIZE - kLeadInLen - n, "%u\r",
             unsigned(CalcMemCRC(payload, uint32_t(n))));
    return UailFrame;
}

int Uail_Tx(HANDLE_PORT port, int adr, int cmd, const char *args) {
    // Must come before the write: a change of line mode purges the port and would discard a
    // request already queued. It acts on hCalibratorPort, whichever port is passed in.
    RS_SetMode(0);
    // A cut payload is longer than any frame can carry, so Uail_make_RAW
    // turns it into an empty frame and nothing is sent.
    char payload[UAIL_BUF_SIZE];
    if (args) snprintf(payload, sizeof payload, "%d;%d;%s;", adr, cmd, args);
    else snprintf(payload, sizeof payload, "%d;%d;", adr, cmd);
    return WritePortAsyncStr(Uail_make_RAW(payload), port);
}

int tx(int cmd, const char *args) { return Uail_Tx(hCalibratorPort, Uail.adr, cmd, args); }

int Uail_txC(int cmd) { return tx(cmd, nullptr); }

int Uail_txI(int cmd, int32_t a) {
    char args[16];
    snprintf(args, sizeof args, "%d", int(a));
    return tx(cmd, args);
}

int Uail_txII(int cmd, int32_t a, int32_t b) {
    char args[32];
    snprintf(args, sizeof args, "%d;%d", int(a), int(b));
    return tx(cmd, args);
}

// 1.0 has the bits 0x3F800000 and is sent as "0000803F"; UAIL_getAsFloatHex reverses this.
int Uail_txF(int cmd, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    // least significant byte first, whatever the host's byte order
    const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    char args[9];
    UAIL_HexToASCII(args, bytes, 4);
    return tx(cmd, args);
}

int Uail_RepeatTx(void) { return WritePortAsyncStr(UailFrame, hCalibratorPort); }

int UAIL_OpenFileRq(int file) { return Uail_txI(40, file); }
int UAIL_SelectFileAdrRq(int offset) { return Uail_txII(41, offset, 0); }
int UAIL_ReadFileRq(int count) { return Uail_txI(42, count); }

// ---- receive ------------------------------------------------------------------

int UAIL_getTypeChar(uint8_t c) { return kClass.v[c]; }

void UAIL_Init(TUail *s) {
    if (!s) return;
    s->pMainRes = UailResult;
    UAIL_Reset(s);
}

// Leaves adr as it was and keeps a result buffer already set; UAIL_Init always goes back to
// UailResult.
void UAIL_Reset(TUail *s) {
    if (!s) return;
    if (!s->pMainRes) s->pMainRes = UailResult;
    s->state = UAIL_ST_IDLE;
    s->crc = kCrcInit;
    s->crcAtSep = kCrcInit;
    s->pWr = s->pMainRes;
    s->pDataEnd = s->pMainRes;
    s->number = 0;
    s->pMainRes[0] = '\0';
    s->len = 0;
    s->status = 0;
}

int UAIL_RxChar(uint8_t c, TUail *s) {
    if (!s) return 0;
    int cls = UAIL_getTypeChar(c);
    // A start mark restarts the parser from any state, so a broken frame cannot swallow the one
    // after it. It returns before the CRC update because the mark is not covered.
    if (cls == UAIL_CH_START) {
        UAIL_Reset(s);
        s->state = UAIL_ST_ADR_FIRST;
        return 0;
    }
    s->crc = UpdateMemCRC(c, s->crc);
    if (s->state >= sizeof kStates / sizeof kStates[0]) return Fail(s);
    return kStates[s->state](s, c, cls);
}

// Each call starts afresh, so the whole reply must be in this one block. Bytes after a complete
// frame are ignored. A result of 1 means a well-formed frame, even one that reports an error
// status.
int RxUail(const char *bytes, int count, TUail *s) {
    if (!s) return 0;
    UAIL_Init(s);
    if (!bytes || count <= 0) return 0;
    int done = 0;
    for (int i = 0; i < count && !done; ++i) done = UAIL_RxChar(uint8_t(bytes[i]), s);
    if (done && s->status != 0) {
        Update();
        const char *text = s->errText ? s->errText : UAIL_ErrorCode_to_str(s->status);
        dbg_printf("UAIL Error: %s ; Code:%d ; raw Tx: %s ", text, int(s->status), LastRequestText());
    }
    return done;
}

// Reads once without waiting, so the caller must first give the device time to answer. The
// negative results of ReadPortAsync count as no reply.
int IsRxUailOk(void) {
    int n = ReadPortAsync(hCalibratorPort, RxBuffer, SERIAL_RXBUF_SIZE);
    return RxUail(RxBuffer, n, &Uail) && Uail.status == 0;
}

const char *UAIL_ErrorCode_to_str(int code) {
    for (const StatusText &e : kStatusTexts)
        if (e.code == code) return e.text;
    return kUnknownStatus;
}

// ---- field decoders -----------------------------------------------------------

const char *UAIL_getAsStr(int i, const char *data) {
    if (i < 0 || !data) return kErrArg;
    const char *p = SkipFields(data, i);
    return p ? p : kErrParse;
}

int UAIL_getAsInt(int i, int32_t *result, const char *data) {
    if (!result) return -1;
    const char *f = UAIL_getAsStr(i, data);
    if (IsFieldError(f)) return -1;
    // Refuses an empty field, a leading space and a plus sign, which strtol would accept.
    if (!((*f >= '0' && *f <= '9') || *f == '-' || *f == '.' || *f == '/')) return -1;
    // strtol, not sscanf: a value outside 32 bits must fail, not be undefined.
    errno = 0;
    char *end = nullptr;
    long v = strtol(f, &end, 10);
    // Parsing stops at the first character that is not a digit, so "12.5" gives 12. On failure the
    // caller's value stays unchanged.
    if (end == f || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return -1;
    *result = int32_t(v);
    return 0;
}

int UAIL_getAsFloatHex(int i, float *result, const char *data) {
    if (!result) return -1;
    const char *f = UAIL_getAsStr(i, data);
    if (IsFieldError(f)) return -1;
    // All eight digits must be there; a field cut short by the end of the
    // text is not a value.
    if (strnlen(f, 8) < 8) return -1;
    uint8_t b[4];
    if (UAIL_ASCIItoHex(b, f, 4) != 0) return -1;
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    memcpy(result, &bits, sizeof *result);
    return 0;
}

int UAIL_getCopyStr(int i, char *target, int capacity, const char *data) {
    if (!target || capacity < 1 || !data || i < 0) return -1;
    // One leading separator is skipped, so field 1 of ";a;b" is "b" here, while UAIL_getAsStr
    // counts the empty field in front and gives "a;b".
    if (*data == ';') ++data;
    const char *f = SkipFields(data, i);
    // Missing fields and the end of the text give -2, but an empty field between two separators
    // succeeds with an empty string. Longer text is cut to the capacity.
    if (!f || !*f) return -2;
    size_t n = strcspn(f, ";");
    if (n > size_t(capacity - 1)) n = size_t(capacity - 1);
    memcpy(target, f, n);
    target[n] = '\0';
    return 0;
}

int UAIL_ReadFileAc(uint8_t *target, int size) {
    if (!target || !Uail.pMainRes) return -1;
    // Two digits make a byte, and the division drops the trailing separator: "0A0B;" has len 5 and
    // gives 2 bytes.
    uint32_t n = Uail.len / 2;
    if (n > uint32_t(size < 0 ? 0 : size)) return -1;
    // Decode aside so that a failure leaves the target as it was.
    uint8_t block[UAIL_BUF_SIZE / 2] = {};
    int r = UAIL_ASCIItoHex(block, Uail.pMainRes, int(n));
    if (r == 0) memcpy(target, block, n);
    return r;
}

// ---- hexadecimal ----------------------------------------------------------------

int ASCIItoHexChar(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower-case digits are refused; UAIL_HexToASCII writes upper case.
    return -1;
}

int UAIL_ASCIItoHex(uint8_t *target, const char *text, int count) {
    if (!target || !text) return -1;
    for (int k = 0; k < count; ++k) {
        const char hi = text[2 * k];
        // Text that ends early is not an error: the function returns 0 and leaves the remaining
        // target bytes untouched. Testing hi before reading lo keeps the read inside the text.
        if (!hi) return 0;
        const char lo = text[2 * k + 1];
        const int h = ASCIItoHexChar(hi);
        if (h < 0) return -1;
        if (!lo) return 0;
        const int l = ASCIItoHexChar(lo);
        if (l < 0) return -1;
        target[k] = uint8_t(h << 4 | l);
    }
    return 0;
}

// The target needs 2 * count + 1 characters; null bytes give an empty string.
void UAIL_HexToASCII(char *target, const uint8_t *bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!target) return;
    int k = 0;
    for (; bytes && k < count; ++k) {
        target[2 * k] = kDigits[bytes[k] >> 4];
        target[2 * k + 1] = kDigits[bytes[k] & 0x0F];
    }
    target[2 * k] = '\0';
}

}  // extern "C"
