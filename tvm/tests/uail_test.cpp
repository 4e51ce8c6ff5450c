// SPDX-License-Identifier: GPL-3.0-or-later
// UAIL codec: CRC, request frames, the reply parser and the field decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tvm/serial232.h"
#include "tvm/uail.h"
#include "tvmplat/cp1251.hpp"
#include "tvmplat/platform.h"

namespace {

// Checks how requests are built and replies decoded, first on byte strings in memory, then through
// a virtual serial port. Crc, Reply and Frame build the expected bytes, with the CRC written as
// decimal text. Feed passes reply bytes to the parser, which leaves its outcome in the global Uail
// and the data in UailResult, where the field decoders work on such text. Because these globals
// and UailFrame outlive a call, the fixtures and the parser table reset Uail before use. The port
// tests send first, advance virtual time, and only then look at what arrived.
std::string Crc(const std::string &body) { return std::to_string(CalcMemCRC(body.data(), uint32_t(body.size()))); }

// A reply frame as the device sends it: '!' body crc CR.
std::string Reply(const std::string &body) { return "!" + body + Crc(body) + "\r"; }

// The length is passed separately, so the input needs no terminator and may hold any byte value.
// Returns 1 once a frame has been completed; 0 means either unfinished or dropped, which
// Uail.status tells apart.
int Feed(const std::string &bytes) { return RxUail(bytes.data(), int(bytes.size()), &Uail); }

// Collects the library's trace lines.
struct TraceCapture {
    std::vector<std::string> lines;
    // The sink keeps a raw pointer to this object, so the destructor has to unregister it before
    // the object goes away.
    TraceCapture() { plat_SetDebugSink(&Sink, this); }
    ~TraceCapture() { plat_SetDebugSink(nullptr, nullptr); }
    static void Sink(const char *text, void *ctx) { static_cast<TraceCapture *>(ctx)->lines.emplace_back(text); }
};

// Starts each test from a reset parser, since the one global Uail would otherwise carry a
// half-read frame or an old status over from the test before.
class UailCodec : public ::testing::Test {
protected:
    void SetUp() override {
        UAIL_Init(&Uail);
        Uail.adr = 0;
        Uail.errText = nullptr;
    }
};

TEST(UailCrc, ModbusCheckValue) {
    EXPECT_EQ(CalcMemCRC("123456789", 9), 0x4B37);
    // With no bytes to fold in, the result is the start value itself, which is why the
    // byte-by-byte loop is seeded with 0xFFFF.
    EXPECT_EQ(CalcMemCRC("", 0), 0xFFFF);
    // folding byte by byte gives the same as the whole block
    uint16_t crc = 0xFFFF;
    for (const char *p = "123456789"; *p; ++p) crc = UpdateMemCRC(uint8_t(*p), crc);
    EXPECT_EQ(crc, 0x4B37);
}

TEST(UailFrame, IdentityRequestBytes) {
    const char *frame = Uail_make_RAW("1;0;");
    // The returned pointer is the shared frame buffer, not a copy: building another request
    // overwrites the text this one points to.
    EXPECT_EQ(frame, UailFrame);
    // The CRC 50730 covers "1;0;" only; the leading 0xFF and colon are outside it.
    EXPECT_EQ(std::string(frame), std::string("\xFF:1;0;50730\r"));
}

TEST(UailFrame, PayloadThatCannotFitLeavesNoFrame) {
    std::string payload(UAIL_BUF_SIZE, '1');
    EXPECT_STREQ(Uail_make_RAW(payload.c_str()), "");
    // the longest payload that fits still gets its CRC and CR
    payload.assign(UAIL_BUF_SIZE - 9, '1');
    // The 9 bytes held back are 0xFF and the colon (2), up to five CRC digits, the CR and the
    // terminator: 2 + 5 + 1 + 1.
    std::string frame = Uail_make_RAW(payload.c_str());
    EXPECT_EQ(frame, "\xFF:" + payload + Crc(payload) + "\r");
    EXPECT_LT(frame.size(), size_t(UAIL_BUF_SIZE));
}

// E and e count as number characters because of exponents, although E is also a hex digit. A hex
// field such as "E400" therefore mixes classes, and a parser change must keep accepting both in
// data.
TEST(UailChars, Classes) {
    struct Case {
        uint8_t c;
        int cls;
    };
    const Case cases[] = {
        {'!', UAIL_CH_START},  {'7', UAIL_CH_NUMBER},    {'E', UAIL_CH_NUMBER},  {'e', UAIL_CH_NUMBER},
        {'-', UAIL_CH_NUMBER}, {'.', UAIL_CH_NUMBER},    {'+', UAIL_CH_NUMBER},  {'A', UAIL_CH_HEX},
        {'f', UAIL_CH_HEX},    {';', UAIL_CH_SEPARATOR}, {'$', UAIL_CH_STATUS},  {'\r', UAIL_CH_END},
        {'G', UAIL_CH_OTHER},  {0xFF, UAIL_CH_OTHER},    {' ', UAIL_CH_CONTROL}, {'\n', UAIL_CH_CONTROL},
        {0, UAIL_CH_CONTROL},
    };
    // The cast makes a failure print the character code; control characters and 0xFF would be
    // unreadable as text.
    for (const Case &k : cases) EXPECT_EQ(UAIL_getTypeChar(k.c), k.cls) << int(k.c);
}

// One parser run and its outcome. With done at 0, status 51 means the frame was dropped and status
// 0 means the parser is still waiting for more. A null data pointer leaves the result buffer
// unchecked.
struct ParseCase {
    const char *name;
    std::string bytes;
    int done;  // RxUail result
    int status;
    int adr;           // -1: not checked
    const char *data;  // result buffer after a completed frame
};

TEST_F(UailCodec, ParserCases) {
    const std::string ok = Reply("1;$0;0000803F;00C0D444;");
    // One more than the right CRC is still a well-formed number, so only the comparison can reject
    // this frame. The 14 is the length of the body text.
    const std::string wrongCrc = "!1;$0;0000803F;" + std::to_string(CalcMemCRC("1;$0;0000803F;", 14) + 1) + "\r";
    const std::string longField(UAIL_BUF_SIZE, 'A');
    const std::vector<ParseCase> cases = {
        {"with status", ok, 1, 0, 1, "0000803F;00C0D444;"},
        {"without status", Reply("1;0000803F;00C0D444;"), 1, 0, 1, "0000803F;00C0D444;"},
        {"status 6, no data", Reply("1;$6;"), 1, 6, 1, ""},
        {"status 50 with data", Reply("3;$50;12;"), 1, 50, 3, "12;"},
        {"no status, no data", Reply("3;"), 1, 0, 3, ""},
        {"address of two digits", Reply("12;7;"), 1, 0, 12, "7;"},
        {"crc off by one", wrongCrc, 0, 51, -1, nullptr},
        {"noise before start", std::string("\x01\xFFxyz;$5;\r\n", 11) + ok, 1, 0, 1, "0000803F;00C0D444;"},
        {"second start restarts", "!3;$6;12;" + ok, 1, 0, 1, "0000803F;00C0D444;"},
        {"status mark in data", Reply("1;12$;"), 0, 51, -1, nullptr},
        {"control char in data", Reply("1;12 34;"), 0, 51, -1, nullptr},
        {"missing address", Reply(";$0;"), 0, 51, -1, nullptr},
        {"letter in address", Reply("1A;"), 0, 51, -1, nullptr},
        {"bad status", Reply("1;$x;"), 0, 51, -1, nullptr},
        {"no end yet", ok.substr(0, ok.size() - 1), 0, 0, -1, nullptr},
        {"half a frame", ok.substr(0, ok.size() / 2), 0, 0, -1, nullptr},
        {"damaged frame, then a good one", Reply("1;1 2;") + ok, 1, 0, 1, "0000803F;00C0D444;"},
        {"first of two frames", ok + Reply("3;$6;"), 1, 0, 1, "0000803F;00C0D444;"},
        {"more data than the buffer", Reply("1;" + longField + ";"), 0, 51, -1, nullptr},
        {"nothing", "", 0, 0, -1, nullptr},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for every case, because some inputs stop in the middle of a frame and the next
        // case would continue from there.
        UAIL_Init(&Uail);
        EXPECT_EQ(Feed(c.bytes), c.done);
        EXPECT_EQ(Uail.status, c.status);
        if (c.adr >= 0) {
            EXPECT_EQ(Uail.adr, c.adr);
        }
        if (c.data) {
            // Only the data fields remain here: the address and the optional status are taken off
            // the front, and the CRC digits off the end. For "3;$50;12;" that leaves "12;".
            EXPECT_STREQ(UailResult, c.data);
            EXPECT_EQ(Uail.len, strlen(c.data));
        }
    }
}

TEST_F(UailCodec, LongestReplyFitsTheBuffer) {
    // The result buffer holds 1023 characters (data and CRC digits) plus the
    // terminator; one more drops the frame.
    auto frameOfStored = [](size_t stored) {
        // k is the data length including its separator, and the CRC digits are stored behind it.
        // Their number depends on the body, so k is found by trial: with five digits, 1023 stored
        // characters need k = 1018, that is 1017 letters and a semicolon.
        for (size_t k = stored - 6; k < stored; ++k) {
            std::string body = "1;" + std::string(k - 1, 'B') + ";";
            if (k + Crc(body).size() == stored) return Reply(body);
        }
        // An empty string means no length matched; the assertions below catch it, so the test
        // cannot pass on a frame that was never built.
        return std::string();
    };
    std::string fits = frameOfStored(UAIL_BUF_SIZE - 1);
    std::string over = frameOfStored(UAIL_BUF_SIZE);
    ASSERT_FALSE(fits.empty());
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(Feed(fits), 1);
    EXPECT_EQ(Uail.status, 0);
    EXPECT_EQ(strlen(UailResult), Uail.len);
    EXPECT_EQ(Feed(over), 0);
    EXPECT_EQ(Uail.status, 51);
}

TEST_F(UailCodec, ErrorStatusIsTraced) {
    // Puts a known request in the frame buffer, because the trace line quotes the last request
    // next to the error.
    Uail_make_RAW("1;3;1;");
    TraceCapture trace;
    // A reply that reports an error is still a complete, valid frame, so the parser returns 1 and
    // the caller has to look at the status as well.
    EXPECT_EQ(Feed(Reply("1;$6;")), 1);
    EXPECT_EQ(Uail.status, 6);
    // The library's texts are in code page 1251, so the literal is converted before the bytes are
    // compared.
    EXPECT_STREQ(Uail.errText, "Выход параметра за границу диапазона"_cp1251);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], std::string("UAIL Error: ") + "Выход параметра за границу диапазона"_cp1251 +
                                  " ; Code:6 ; raw Tx: 1;3;1;13771\r ");
    // success is not traced
    trace.lines.clear();
    EXPECT_EQ(Feed(Reply("1;$0;")), 1);
    EXPECT_TRUE(trace.lines.empty());
}

TEST(UailStatusText, Table) {
    EXPECT_STREQ(UAIL_ErrorCode_to_str(0), "Успешное завершение."_cp1251);
    EXPECT_STREQ(UAIL_ErrorCode_to_str(9), "Недопустимый идентификатор "_cp1251);
    EXPECT_STREQ(UAIL_ErrorCode_to_str(13), "Слишком много открытых файлов"_cp1251);
    EXPECT_STREQ(UAIL_ErrorCode_to_str(50), "Ошибка приёма пакета"_cp1251);
    // The codes 14 and 49 lie just inside the gap between the known ones. 51, which the parser
    // sets for a dropped frame, has no text of its own either.
    for (int code : {14, 49, 51, -1, 255})
        EXPECT_STREQ(UAIL_ErrorCode_to_str(code), "Неизвестный код ошибки!"_cp1251) << code;
}

// Returns the rest of the text from field i on, not that field alone. The position after the last
// separator still counts, as an empty string; one further is an error. Errors come back as text,
// never as a null pointer, so a caller can't detect them by a null check.
TEST(UailDecode, GetAsStr) {
    const char *data = "A;BC;";
    EXPECT_STREQ(UAIL_getAsStr(0, data), "A;BC;");
    EXPECT_STREQ(UAIL_getAsStr(1, data), "BC;");
    EXPECT_STREQ(UAIL_getAsStr(2, data), "");
    EXPECT_STREQ(UAIL_getAsStr(3, data), "error parse!");
    EXPECT_STREQ(UAIL_getAsStr(-1, data), "error arg!");
    EXPECT_STREQ(UAIL_getAsStr(0, nullptr), "error arg!");
}

TEST(UailDecode, GetAsInt) {
    struct Case {
        int i;
        const char *data;
        int ret;
        int32_t value;
    };
    const Case cases[] = {
        {0, "84;-7;x;.;2147483648;", 0, 84},
        {1, "84;-7;x;.;2147483648;", 0, -7},
        {2, "84;-7;x;.;2147483648;", -1, 0},  // not a number
        {3, "84;-7;x;.;2147483648;", -1, 0},  // allowed first char, no digits
        {4, "84;-7;x;.;2147483648;", -1, 0},  // beyond 32 bits
        {0, "-2147483648;", 0, INT32_MIN},
        {5, "84;-7;", -1, 0},  // no such field
        {-1, "84;", -1, 0},
        {0, "", -1, 0},
        {0, nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        // A value that no case expects, so a write on a failed call would show.
        int32_t v = 12345;
        EXPECT_EQ(UAIL_getAsInt(c.i, &v, c.data), c.ret) << c.i << " " << (c.data ? c.data : "null");
        EXPECT_EQ(v, c.ret == 0 ? c.value : 12345);  // failures leave the target alone
    }
    EXPECT_EQ(UAIL_getAsInt(0, nullptr, "1;"), -1);
}

// The eight digits are the float's four bytes, lowest first: "0000803F" is 00 00 80 3F, read as
// 0x3F800000, which is 1.0. In the same way "00C0D444" is 0x44D4C000, or 1702.0.
TEST(UailDecode, GetAsFloatHex) {
    struct Case {
        int i;
        const char *data;
        int ret;
        float value;
    };
    const Case cases[] = {
        {0, "0000803F;00C0D444;", 0, 1.0f},
        {1, "0000803F;00C0D444;", 0, 1702.0f},
        {0, "0000C842", 0, 100.0f},  // last field without separator
        {0, "C842;", -1, 0},         // four digits only
        {0, "0000803f;", -1, 0},     // lower case is not the encoding
        {0, "0000803", -1, 0},       // cut short by the end of the text
        {2, "0000803F;", -1, 0},     // no such field
        {-1, "0000803F;", -1, 0},
        {0, nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        float v = -9e31f;
        EXPECT_EQ(UAIL_getAsFloatHex(c.i, &v, c.data), c.ret) << (c.data ? c.data : "null");
        // Exact comparison is right here, as the decoder rebuilds the bit pattern and rounds
        // nothing.
        EXPECT_EQ(v, c.ret == 0 ? c.value : -9e31f);
    }
}

// Copies a single field without its separator. The result -1 stands for bad arguments and -2 for a
// field that isn't there; both must leave the target as it was.
TEST(UailDecode, GetCopyStr) {
    struct Case {
        int i;
        int cap;
        const char *data;
        int ret;
        const char *text;
    };
    const Case cases[] = {
        {0, 16, "SN-0042;2023.05.17;", 0, "SN-0042"},
        {1, 16, "SN-0042;2023.05.17;", 0, "2023.05.17"},
        {1, 5, "SN-0042;2023.05.17;", 0, "2023"},  // cut to capacity - 1
        {0, 1, "SN-0042;", 0, ""},
        {0, 16, ";SN-0042;", 0, "SN-0042"},  // one leading separator skipped
        {1, 16, "A;;B;", 0, ""},             // empty field
        {0, 16, "tail", 0, "tail"},
        {2, 16, "SN-0042;2023.05.17;", -2, nullptr},
        {5, 16, "SN-0042;", -2, nullptr},
        {-1, 16, "SN-0042;", -1, nullptr},
        {0, 0, "SN-0042;", -1, nullptr},
        {0, 16, nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        // One byte more than the largest capacity used: with the last byte as terminator, an
        // untouched buffer reads as sixteen x characters.
        char out[17];
        memset(out, 'x', sizeof out);
        out[16] = '\0';
        EXPECT_EQ(UAIL_getCopyStr(c.i, out, c.cap, c.data), c.ret) << c.i << " " << c.cap;
        if (c.text) {
            EXPECT_STREQ(out, c.text);
        } else {
            EXPECT_STREQ(out, std::string(16, 'x').c_str());
        }
    }
    EXPECT_EQ(UAIL_getCopyStr(0, nullptr, 4, "A;"), -1);
}

TEST(UailHex, Conversions) {
    EXPECT_EQ(ASCIItoHexChar('0'), 0);
    EXPECT_EQ(ASCIItoHexChar('9'), 9);
    EXPECT_EQ(ASCIItoHexChar('A'), 10);
    EXPECT_EQ(ASCIItoHexChar('F'), 15);
    for (char c : {'a', 'f', 'G', ';', '\0'}) EXPECT_EQ(ASCIItoHexChar(c), -1) << int(c);

    const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xAB, 0xFF};
    // Two digits for each of the five bytes, plus the terminator.
    char text[11];
    UAIL_HexToASCII(text, bytes, 5);
    EXPECT_STREQ(text, "007F80ABFF");
    uint8_t back[5] = {};
    EXPECT_EQ(UAIL_ASCIItoHex(back, text, 5), 0);
    EXPECT_EQ(memcmp(back, bytes, 5), 0);

    // Distinct starting values show which bytes were written: "AB" supplies one byte, so t[1]
    // keeps its 2 although four were allowed.
    uint8_t t[4] = {1, 2, 3, 4};
    EXPECT_EQ(UAIL_ASCIItoHex(t, "AB", 4), 0);  // stops at the end of the text
    EXPECT_EQ(t[0], 0xAB);
    EXPECT_EQ(t[1], 2);
    // Only the return value is checked for bad digits; what a failed conversion leaves in the
    // target is not, so callers should not use it.
    EXPECT_EQ(UAIL_ASCIItoHex(t, "ABc0", 2), -1);
    EXPECT_EQ(UAIL_ASCIItoHex(t, "AB;", 2), -1);
    EXPECT_EQ(UAIL_ASCIItoHex(nullptr, "AB", 1), -1);
}

TEST_F(UailCodec, ReadFileBlock) {
    const uint8_t block[16] = {0, 0, 0x80, 0x3F, 0, 0, 0x20, 0x41, 0xCD, 0xCC, 0x4C, 0x3F, 0xFF, 0xFF, 0x7F, 0x7F};
    char hex[33];
    UAIL_HexToASCII(hex, block, 16);
    // UAIL_ReadFileAc takes no input text: it decodes the data of the last parsed reply, so a
    // reply has to be fed before each new block.
    ASSERT_EQ(Feed(Reply(std::string("3;$0;") + hex + ";")), 1);

    uint8_t out[16] = {};
    EXPECT_EQ(UAIL_ReadFileAc(out, 16), 0);
    EXPECT_EQ(memcmp(out, block, 16), 0);

    // more bytes than the target holds: refused, target untouched
    uint8_t small[8];
    memset(small, 0x5A, sizeof small);
    EXPECT_EQ(UAIL_ReadFileAc(small, 8), -1);
    for (uint8_t b : small) EXPECT_EQ(b, 0x5A);

    // not a byte block: refused, target untouched
    ASSERT_EQ(Feed(Reply("3;$0;E400;12;")), 1);
    memset(out, 0x5A, sizeof out);
    // The parser accepts this reply, but it has two data fields, and a block must be a single run
    // of hex digits.
    EXPECT_EQ(UAIL_ReadFileAc(out, 16), -1);
    EXPECT_EQ(out[0], 0x5A);

    ASSERT_EQ(Feed(Reply("3;$0;E400;")), 1);
    EXPECT_EQ(UAIL_ReadFileAc(out, 2), 0);
    EXPECT_EQ(out[0], 0xE4);
    EXPECT_EQ(out[1], 0x00);
}

// ---- on the line: a virtual calibrator port in virtual time ----------------

// A device on COM 9 that records every byte with the line settings it
// arrived with, and sends what the test tells it to.
struct LineDevice {
    static constexpr int kCom = 9;
    std::string rx;
    // One entry per received byte. Sent() empties rx but not this list, so a test that looks at
    // line settings clears it first.
    std::vector<plat_Line> rxLine;

    // Static, because the port calls back through a plain function pointer; the device comes back
    // as ctx. The line settings are copied, so an entry keeps the values that held when its byte
    // arrived.
    static void OnRx(void *ctx, uint8_t b, const plat_Line *line) {
        auto &d = *static_cast<LineDevice *>(ctx);
        d.rx += char(b);
        d.rxLine.push_back(*line);
    }
    void Send(const std::string &bytes) {
        ASSERT_EQ(plat_VirtualPortSend(kCom, bytes.data(), uint32_t(bytes.size())), int(bytes.size()));
    }
};

// Opens the calibrator port on a virtual device. The device is attached before the port is opened,
// and TearDown undoes the steps in reverse, returning to real time last.
class UailLine : public ::testing::Test {
protected:
    LineDevice dev;

    void SetUp() override {
        plat_UseVirtualTime(1, 1000);
        plat_VirtualDevice d{&dev, nullptr, nullptr, &LineDevice::OnRx, nullptr};
        ASSERT_EQ(plat_VirtualPortAttach(LineDevice::kCom, &d), 0);
        Serial_Reset();
        hCalibratorPort = OpenPortAsync(LineDevice::kCom, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
        ASSERT_TRUE(IsPortOpen(hCalibratorPort));
        UAIL_Init(&Uail);
        Uail.adr = UAIL_ADR_CALIBRATOR;
    }
    void TearDown() override {
        ClosePortAsync(hCalibratorPort);
        Serial_Reset();
        plat_VirtualPortDetach(LineDevice::kCom);
        plat_UseVirtualTime(0, 0);
    }
    // Lets everything on the line arrive (a frame takes about 1 ms a character).
    std::string Sent() {
        plat_Advance(100);
        std::string s = dev.rx;
        dev.rx.clear();
        return s;
    }
    static std::string Frame(const std::string &payload) { return "\xFF:" + payload + Crc(payload) + "\r"; }
};

TEST_F(UailLine, RequestFrames) {
    struct Case {
        const char *name;
        int adr;
        std::function<int()> send;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"identity", 1, [] { return Uail_txC(0); }, "1;0;"},
        {"set point 100.0", 1, [] { return Uail_txF(2, 100.0f); }, "1;2;0000C842;"},
        {"set point -1.5", 1, [] { return Uail_txF(2, -1.5f); }, "1;2;0000C0BF;"},
        {"regulation on", 1, [] { return Uail_txI(3, 1); }, "1;3;1;"},
        {"negative integer", 1, [] { return Uail_txI(3, -12); }, "1;3;-12;"},
        {"two integers", 1, [] { return Uail_txII(7, 5, -6); }, "1;7;5;-6;"},
        {"text arguments", 1, [] { return tx(17, "A;B"); }, "1;17;A;B;"},
        {"CMU channel", 3, [] { return Uail_txI(5, 2); }, "3;5;2;"},
        {"open file", 3, [] { return UAIL_OpenFileRq(1); }, "3;40;1;"},
        {"file position", 3, [] { return UAIL_SelectFileAdrRq(56); }, "3;41;56;0;"},
        {"file read", 3, [] { return UAIL_ReadFileRq(16); }, "3;42;16;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests take their address from Uail at the moment of sending, so it has to be set
        // before the call.
        Uail.adr = uint8_t(c.adr);
        EXPECT_NE(c.send(), 0);
        EXPECT_EQ(Sent(), Frame(c.payload));
    }
    // the frame buffer keeps the last request
    EXPECT_EQ(std::string(UailFrame), Frame("3;42;16;"));
}

// Spells the frame out in full. Frame() gets its CRC from the library's own function, so a fault
// there would not show in tests that compare against it.
TEST_F(UailLine, SetPointFrameBytes) {
    EXPECT_NE(Uail_txF(2, 100.0f), 0);
    EXPECT_EQ(Sent(), std::string("\xFF:1;2;0000C842;38751\r"));
}

TEST_F(UailLine, RepeatResendsTheFrameWithoutSwitchingTheLine) {
    EXPECT_NE(Uail_txI(3, 1), 0);
    const std::string first = Sent();
    EXPECT_EQ(first, std::string("\xFF:1;3;1;13771\r"));

    // HART traffic left the line at 1200 baud with odd parity: a repeat goes
    // out as it is, a new request switches back to 9600 8N1 first.
    ASSERT_EQ(RS_SetMode(1), 0);
    dev.rxLine.clear();
    EXPECT_NE(Uail_RepeatTx(), 0);
    // At 1200 baud a character with parity takes about 9 ms, so the 14 characters need some 128
    // ms, more than the 100 ms that Sent() waits.
    plat_Advance(500);
    EXPECT_EQ(Sent(), first);
    ASSERT_FALSE(dev.rxLine.empty());
    EXPECT_EQ(dev.rxLine.back().baud, 1200u);
    EXPECT_EQ(dev.rxLine.back().parity, PLAT_ODDPARITY);

    dev.rxLine.clear();
    EXPECT_NE(Uail_txC(0), 0);
    EXPECT_EQ(Sent(), Frame("1;0;"));
    ASSERT_FALSE(dev.rxLine.empty());
    // The first byte already has the new settings, so the line was switched before anything went
    // out. For the repeat, the last byte was checked to show no switch came midway.
    EXPECT_EQ(dev.rxLine.front().baud, 9600u);
    EXPECT_EQ(dev.rxLine.front().parity, PLAT_NOPARITY);
}

TEST_F(UailLine, NothingToSendWithoutAPort) {
    // Leaves a valid request in the frame buffer, so the failing repeat below is due to the
    // missing port and not to an empty frame.
    Uail_txC(0);
    Sent();
    ClosePortAsync(hCalibratorPort);
    hCalibratorPort = 0;
    EXPECT_EQ(Uail_txI(3, 0), 0);
    EXPECT_EQ(Uail_RepeatTx(), 0);
    EXPECT_FALSE(IsRxUailOk());
}

TEST_F(UailLine, ReplyOnThePort) {
    struct Case {
        const char *name;
        std::string reply;  // what the device sends after the request
        bool ok;
        bool traced;  // an error status reaches the trace
    };
    const std::vector<Case> cases = {
        {"success", Reply("1;$0;"), true, false},
        {"success without status", Reply("1;0000803F;"), true, false},
        {"status 6", Reply("1;$6;"), false, true},
        {"damaged", Reply("1;$0;1 2;"), false, false},
        {"cut short", Reply("1;$0;0000803F;").substr(0, 9), false, false},
        {"no reply", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Uail_txI(3, 1), 0);
        Sent();
        dev.Send(c.reply);
        // The reply must have arrived in full before IsRxUailOk is called, or a good one would
        // look cut short.
        plat_Advance(100);
        TraceCapture trace;
        // Stricter than the parser's own result: a complete frame with status 6 is parsed, yet
        // does not count as a good reply.
        EXPECT_EQ(IsRxUailOk() != 0, c.ok);
        std::vector<std::string> errors;
        // Other trace lines may appear as well, so only those with the error prefix are counted.
        for (const std::string &l : trace.lines)
            if (l.rfind("UAIL Error: ", 0) == 0) errors.push_back(l);
        if (c.traced) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], std::string("UAIL Error: ") + "Выход параметра за границу диапазона"_cp1251 +
                                     " ; Code:6 ; raw Tx: 1;3;1;13771\r ");
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // The parser stores a reply's address in the same field that requests are sent with, so a
        // bad or absent reply must not leave another address there for the next request.
        EXPECT_EQ(Uail.adr, 1);
    }
}

}  // namespace
