// SPDX-License-Identifier: GPL-3.0-or-later
// HART frames: builders, the decoder and the reply handlers, checked against
// frames written out byte by byte from the protocol's definitions (XOR
// checksum from the delimiter on, big-endian IEEE floats, packed ASCII),
// not against the simulator's codec.
#include <gtest/gtest.h>
#include <tvm/hart.h>
#include <tvm/hart_tables.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tvmplat/cp1251.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The long address expected for expanded type 0x2606 and device id 0x123456: the two type bytes
// with the top bit of the first one set (0x26 | 0x80 = 0xA6), then the id, high byte first.
const uint8_t kAdr[5] = {0xA6, 0x06, 0x12, 0x34, 0x56};

// The defaults, ten 0xFF before the body and two after it, are what the builders put out, so a
// request can be compared whole. Decoder tests pass other counts to vary the framing.
Bytes with_preamble(const Bytes &body, int preambles = 10, int trailer = 2) {
    Bytes b(size_t(preambles), 0xFF);
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), size_t(trailer), 0xFF);
    return b;
}

// A builder's negative error code gives an empty vector here, so the comparison fails cleanly and
// never takes a range from a negative length.
Bytes built(int len, const uint8_t *buf) { return len > 0 ? Bytes(buf, buf + len) : Bytes{}; }

// Everything starts at zero, so a field that a reply did not fill reads 0. Size and Signature have
// to be set because the record builders answer -100 without them.
DeviceInfo fresh_record() {
    DeviceInfo d;
    std::memset(&d, 0, sizeof d);
    d.Size = DEVINFO_SIZE;
    d.Signature = DEVINFO_SIGNATURE;
    d.OutMode = 1;
    std::memcpy(d.LongAdr, kAdr, 5);
    return d;
}

// Passes Hart_DeForm's result on: 0 for a reply taken, negative for a block refused, and the
// device's own response code (9, for instance) when it declined the command.
int decode(const Bytes &block, DeviceInfo &rec) { return Hart_DeForm(block.data(), int(block.size()), &rec); }

// ---- builders ---------------------------------------------------------------

TEST(HartBuild, ShortCommandZero) {
    uint8_t buf[HART_FRAME_MAX];
    EXPECT_EQ(built(FormShortRq0(buf, 0), buf), with_preamble({0x02, 0x80, 0x00, 0x00, 0x82}));
    // The polling address goes into the low bits beside 0x80, and the checksum follows it: 0x02 ^
    // 0x85 = 0x87.
    EXPECT_EQ(built(FormShortRq0(buf, 5), buf), with_preamble({0x02, 0x85, 0x00, 0x00, 0x87}));
    EXPECT_EQ(FormShortRq0(buf, 63), HART_SHORT_RQ_LEN);
    // 63 is the last polling address accepted. Both sides of the range 0..63 give -2, while a null
    // buffer has its own code, -1.
    EXPECT_EQ(FormShortRq0(buf, 64), -2);
    EXPECT_EQ(FormShortRq0(buf, -1), -2);
    EXPECT_EQ(FormShortRq0(nullptr, 0), -1);
}

TEST(HartBuild, LongRequestsMatchHandBuiltFrames) {
    DeviceInfo rec = fresh_record();
    uint8_t buf[HART_FRAME_MAX];
    // The builds are stored as functions because all cases share buf: each must run just before
    // its comparison, or the next would overwrite the frame. Every body starts with the same six
    // bytes, whose XOR is 0x52, so command 1 without data ends in 0x52 ^ 0x01 ^ 0x00 = 0x53.
    struct Case {
        const char *what;
        std::function<int()> build;
        Bytes body;  // delimiter .. checksum
    } cases[] = {
        {"command 1", [&] { return FormRqCmd(buf, &rec, 1); }, {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x01, 0x00, 0x53}},
        {"command 40, 4 mA",
         [&] { return FormRq_F(buf, &rec, 40, 4.0f); },
         {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x28, 0x04, 0x40, 0x80, 0x00, 0x00, 0xBE}},
        {"command 82, PV lower point 100.5 kPa",
         [&] { return FormRq_BBBF(buf, &rec, 82, 246, 1, 12, 100.5f); },
         {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x52, 0x07, 0xF6, 0x01, 0x0C, 0x42, 0xC9, 0x00, 0x00, 0x77}},
        {"command 35, kPa 400..0",
         [&] { return FormRq_BFF(buf, &rec, 35, 12, 400.0f, 0.0f); },
         {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x23, 0x09, 0x0C, 0x43, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
        {"command 6, address 5, loop current off",
         [&] { return FormRq_BB(buf, &rec, 6, 5, 0); },
         {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x06, 0x02, 0x05, 0x00, 0x53}},
        {"command 123, 1.0 and -2.0",
         [&] { return FormRq_FF(buf, &rec, 123, 1.0f, -2.0f); },
         {0x82, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x7B, 0x08, 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x5E}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int len = c.build();
        // Checked apart from the bytes so that a failing builder shows its error code and not just
        // an empty frame.
        EXPECT_EQ(len, int(10 + c.body.size() + 2));
        EXPECT_EQ(built(len, buf), with_preamble(c.body));
    }
}

TEST(HartBuild, RefusesBadArguments) {
    uint8_t buf[HART_FRAME_MAX];
    uint8_t data[300] = {};
    // The command has to fit one byte, so 256 and -1 are both refused with -2; faults in the data
    // or its length give -3.
    EXPECT_EQ(FormRq(buf, kAdr, 256, 0, nullptr), -2);
    EXPECT_EQ(FormRq(buf, kAdr, -1, 0, nullptr), -2);
    // One data byte is announced but there is no pointer to take it from. A null pointer is
    // accepted only together with length 0, as in the requests without data.
    EXPECT_EQ(FormRq(buf, kAdr, 1, 1, nullptr), -3);
    EXPECT_EQ(FormRq(buf, kAdr, 1, -1, data), -3);
    EXPECT_EQ(FormRq(buf, kAdr, 1, 256, data), -3);  // the byte count cannot say 256
    // The longest request: 10 preamble bytes, 8 of header (delimiter, five address bytes, command,
    // byte count), 255 of data, the checksum and 2 trailing bytes, 276 in all. A buffer of
    // HART_FRAME_MAX has to hold it.
    EXPECT_EQ(FormRq(buf, kAdr, 1, 255, data), 10 + 8 + 255 + 1 + 2);
    EXPECT_EQ(FormRq(nullptr, kAdr, 1, 0, nullptr), -1);

    DeviceInfo rec = fresh_record();
    rec.Size = 755;
    EXPECT_EQ(FormRqCmd(buf, &rec, 1), -100);
    EXPECT_EQ(FormRq_F(buf, &rec, 40, 4.0f), -100);
    // The record is made anew so that the signature is the only thing wrong with it in the next
    // checks.
    rec = fresh_record();
    rec.Signature = 0;
    EXPECT_EQ(FormRq_BBBF(buf, &rec, 82, 0, 2, 12, 1.0f), -100);
    EXPECT_EQ(check_DeviceInfo(nullptr), -100);
    EXPECT_EQ(check_DeviceInfo(&rec), -100);
    // Putting the signature back is enough to make the record valid again, so it alone caused the
    // -100 above.
    rec.Signature = DEVINFO_SIGNATURE;
    EXPECT_EQ(check_DeviceInfo(&rec), 0);
}

TEST(HartEncoding, FloatsAddressesPackedAscii) {
    uint8_t b[5];
    // 20 is 1.25 x 2^4, so the biased exponent is 131 and the word 0x41A00000, sent high byte
    // first.
    float2hex(20.0f, b);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x41, 0xA0, 0x00, 0x00}));
    const uint8_t twelve_and_half[4] = {0x41, 0x48, 0x00, 0x00};
    EXPECT_EQ(hex2float(twelve_and_half), 12.5f);
    const uint8_t u24[3] = {0x12, 0x34, 0x56};
    EXPECT_EQ(hex2u24(u24), 0x123456u);
    // The device id comes before the type in the arguments, the reverse of their order in the
    // address.
    MakeLongAdr(b, 0x123456, 0x2606);
    EXPECT_EQ(Bytes(b, b + 5), Bytes(kAdr, kAdr + 5));
    // An XOR over no bytes is 0, and with length 0 the null pointer is not read.
    EXPECT_EQ(calc_crcHART(nullptr, 0), 0);

    // Three bytes carry four 6-bit characters. 0x20 0x14 0x94 splits into 8, 1, 18 and 20, and
    // adding 0x40 to each of these letter codes gives "HART".
    struct Case {
        Bytes packed;
        std::string text;
    } cases[] = {
        {{0x04, 0x10, 0x41}, "AAAA"},
        {{0x20, 0x14, 0x94}, "HART"},
        {{0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20}, "PT-101  "},
        {{0x04, 0x10}, ""},  // no whole group
    };
    for (const Case &c : cases) {
        char out[16] = {};
        // The return value is the number of characters unpacked, so the text is built from that
        // count and not from a terminator.
        int n = SHARTtoString(out, c.packed.data(), int(c.packed.size()));
        EXPECT_EQ(std::string(out, size_t(n)), c.text);
    }
}

// ---- decoder -------------------------------------------------------------------

const Bytes kRx0Rev5 = {0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE, 0x26, 0x06, 0x05,
                        0x05, 0x01, 0x03, 0x29, 0x00, 0x12, 0x34, 0x56, 0x0D};
// The byte count 0x18 is 24: two status bytes and 22 of data, ten more data bytes than the
// revision 5 reply has.
const Bytes kRx0Rev7 = {0x06, 0x80, 0x00, 0x18, 0x00, 0x00, 0xFE, 0xE0, 0xCB, 0x05, 0x07, 0x01, 0x03, 0x10, 0x00,
                        0x01, 0xE2, 0x40, 0x05, 0x04, 0x01, 0x02, 0x00, 0x60, 0x26, 0x60, 0x26, 0x01, 0xFB};
// 0x13 is 19: two status bytes, of which the second is 0x40, then 17 of data. The floats are 1600,
// 0 and 0.5.
const Bytes kRx15 = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x0F, 0x13, 0x00, 0x40, 0x00, 0x01, 0x0C, 0x44,
                     0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x4E};
// 21 data bytes: 6 packed ones give the 8-character tag, 12 give the 16-character descriptor, and
// 3 hold day, month and year. The year counts from 1900, so 0x6E = 110 means 2010.
const Bytes kRx13 = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x0D, 0x17, 0x00, 0x00, 0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20,
                     0x41, 0x21, 0x53, 0x4D, 0x54, 0x85, 0x81, 0x83, 0x54, 0x4A, 0x08, 0x20, 0x0F, 0x03, 0x6E, 0x35};
// Nine data bytes: the loop current as a float, then a single variable of one unit byte and one
// float.
const Bytes kRx3 = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x03, 0x0B, 0x00, 0x00,
                    0x41, 0x40, 0x00, 0x00, 0x0C, 0x44, 0x48, 0x00, 0x00, 0x5F};
// The first status byte is the response code 9; a refusal carries no data, so the byte count is 2.
const Bytes kRx35Refused = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x23, 0x02, 0x09, 0x00, 0x7E};
const Bytes kRx44 = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x2C, 0x03, 0x00, 0x00, 0x07, 0x7E};
const Bytes kRx9 = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x09, 0x05, 0x00, 0x00, 0x01, 0x02, 0x03, 0x5A};

TEST(HartDecode, CommandZeroRevisionFive) {
    DeviceInfo rec = fresh_record();
    // With the address cleared, the one checked below can only have come from the reply.
    std::memset(rec.LongAdr, 0, 5);
    // stray bytes before the preamble and a short preamble decode the same
    Bytes block = {0x31, 0x00, 0x7E};
    Bytes framed = with_preamble(kRx0Rev5, 5);
    block.insert(block.end(), framed.begin(), framed.end());
    ASSERT_EQ(decode(block, rec), 0);
    EXPECT_EQ(rec.RxDelim, 0x06);
    EXPECT_EQ(rec.RxShortAdr, 0);
    EXPECT_EQ(rec.RxCmd, 0);
    EXPECT_EQ(rec.RxLen, 12);
    EXPECT_EQ(rec.ExpDevType, 0x2606);
    EXPECT_EQ(rec.MinPreambles, 5);
    EXPECT_EQ(rec.HartRev, 5);
    EXPECT_EQ(rec.HwRev, 5);       // 0x29 >> 3
    EXPECT_EQ(rec.PhysSignal, 1);  // 0x29 & 7
    EXPECT_EQ(rec.DeviceId, 0x123456u);
    EXPECT_EQ(Bytes(rec.LongAdr, rec.LongAdr + 5), Bytes(kAdr, kAdr + 5));
    // the maker's code is byte 1; the revision 7 part stays empty
    EXPECT_EQ(rec.ManufacturerId, 0x26);
    EXPECT_EQ(rec.MaxDevVars, 0);
    EXPECT_EQ(rec.CfgChangeCounter, 0);
    EXPECT_EQ(rec.nVars, 0);
    EXPECT_STREQ(rec.Description, GetDescription(0x2606));
    EXPECT_EQ(rec.RespText, nullptr);
}

// Revisions 5 and 6 carry the maker's code only as byte 1 of the reply (the
// high byte of the expanded type); a record that held a revision 7 device's
// code takes the new one.
TEST(HartDecode, CommandZeroMakerCodeBeforeRevisionSeven) {
    for (const uint8_t rev : {5, 6}) {
        DeviceInfo rec = fresh_record();
        // A leftover that needs both bytes, so a decoder that replaced only part of the field
        // would show.
        rec.ManufacturerId = 0x6026;
        Bytes reply = kRx0Rev5;
        reply[7] = 0x99;  // maker
        reply[8] = 0x7F;  // its device type
        reply[10] = rev;
        // The reply was patched, so its last byte is computed again over all the others; otherwise
        // the decoder would stop at the checksum with -1.
        reply.back() = calc_crcHART(reply.data(), int(reply.size()) - 1);
        ASSERT_EQ(decode(with_preamble(reply), rec), 0) << int(rev);
        EXPECT_EQ(rec.HartRev, rev);
        EXPECT_EQ(rec.ExpDevType, 0x997F);
        EXPECT_EQ(rec.ManufacturerId, 0x99) << int(rev);
    }
}

TEST(HartDecode, CommandZeroRevisionSevenAndUnknownType) {
    DeviceInfo rec = fresh_record();
    ASSERT_EQ(decode(with_preamble(kRx0Rev7), rec), 0);
    EXPECT_EQ(rec.ExpDevType, 0xE0CB);
    EXPECT_EQ(rec.HartRev, 7);
    EXPECT_EQ(rec.HwRev, 2);
    EXPECT_EQ(rec.PhysSignal, 0);
    EXPECT_EQ(rec.DeviceId, 0x01E240u);
    EXPECT_EQ(rec.MinPreamblesRsp, 5);
    EXPECT_EQ(rec.MaxDevVars, 4);
    EXPECT_EQ(rec.nVars, 4);
    EXPECT_EQ(rec.CfgChangeCounter, 0x0102);
    EXPECT_EQ(rec.ManufacturerId, 0x6026);
    EXPECT_EQ(rec.PrivateLabel, 0x6026);
    EXPECT_EQ(rec.DevProfile, 1);
    // The first type byte, 0xE0, already has its top bit set, so it enters the address unchanged.
    const uint8_t adr[5] = {0xE0, 0xCB, 0x01, 0xE2, 0x40};
    EXPECT_EQ(Bytes(rec.LongAdr, rec.LongAdr + 5), Bytes(adr, adr + 5));

    // the same reply for a type that no table lists
    Bytes unknown = kRx0Rev7;
    unknown[7] = 0xFF;
    unknown[8] = 0xFE;
    unknown.back() = calc_crcHART(unknown.data(), int(unknown.size()) - 1);
    // An unlisted type is no error: the reply is taken in full and only the looked-up texts become
    // "n/a".
    ASSERT_EQ(decode(with_preamble(unknown), rec), 0);
    EXPECT_STREQ(rec.Description, "n/a");
    EXPECT_STREQ(rec.CompanyName, "n/a");

    // first data byte not 254: refused, identity untouched
    Bytes wrong = kRx0Rev7;
    wrong[6] = 0xFD;
    wrong.back() = calc_crcHART(wrong.data(), int(wrong.size()) - 1);
    EXPECT_EQ(decode(with_preamble(wrong), rec), -2);
    // Still the type from the reply decoded just before, so the refusal came before any identity
    // field was written.
    EXPECT_EQ(rec.ExpDevType, 0xFFFE);
}

TEST(HartDecode, ReplyHandlers) {
    // One record goes through all the replies in turn, as a device's record does in use, so later
    // checks build on earlier ones: the range unit is 12 after command 15 and 7 after command 44.
    DeviceInfo rec = fresh_record();
    ASSERT_EQ(decode(with_preamble(kRx15), rec), 0);
    EXPECT_EQ(rec.RxLongAdr[0], 0xA6);
    EXPECT_EQ(rec.DevStatus, 0x40);
    EXPECT_EQ(rec.TransferFn, 1);
    EXPECT_EQ(rec.RangeUnitCode, 12);
    EXPECT_EQ(rec.URV, 1600.0f);
    EXPECT_EQ(rec.LRV, 0.0f);
    EXPECT_EQ(rec.Damping, 0.5f);
    EXPECT_EQ(rec.Reserved15, 250);
    EXPECT_STREQ(rec.Var[0].UnitText, "кПа"_cp1251);

    ASSERT_EQ(decode(with_preamble(kRx13), rec), 0);
    EXPECT_EQ(std::string(rec.Tag, 8), "PT-101  ");
    EXPECT_STREQ(rec.Descriptor, "PRESSURE XMTR   ");
    EXPECT_EQ(rec.Day, 15);
    EXPECT_EQ(rec.Month, 3);
    EXPECT_EQ(rec.Year, 2010);

    ASSERT_EQ(decode(with_preamble(kRx3), rec), 0);
    // The number of variables follows from the length: (9 - 4) / 5 = 1. The remaining entries have
    // to be marked as not valid.
    EXPECT_EQ(rec.nVars, 1);
    EXPECT_EQ(rec.I_out, 12.0f);
    EXPECT_EQ(rec.Var[0].IsValid, 1u);
    EXPECT_EQ(rec.Var[0].Value, 800.0f);
    EXPECT_EQ(rec.Var[1].IsValid, 0u);

    // command 3 with all four variables: 4 + 4 x 5 = 24 data bytes
    Bytes rx3full = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x03, 26, 0, 0};
    rx3full.resize(rx3full.size() + 24, 0);
    // The unit bytes follow 10 bytes of header and status and 4 of current, one every 5 bytes:
    // indexes 14, 19, 24 and 29.
    for (int k = 0; k < 4; ++k) rx3full[10 + 4 + 5 * k] = 32;  // degC
    rx3full.push_back(calc_crcHART(rx3full.data(), int(rx3full.size())));
    ASSERT_EQ(decode(with_preamble(rx3full), rec), 0);
    EXPECT_EQ(rec.nVars, 4);
    for (const DynVar &v : rec.Var) EXPECT_EQ(v.IsValid, 1u);

    ASSERT_EQ(decode(with_preamble(kRx44), rec), 0);
    EXPECT_EQ(rec.Var[0].UnitCode, 7);
    EXPECT_EQ(rec.RangeUnitCode, 7);

    // a reply without a handler changes only the receive area
    DeviceInfo before = rec;
    ASSERT_EQ(decode(with_preamble(kRx9), rec), 0);
    EXPECT_EQ(rec.RxCmd, 9);
    EXPECT_EQ(rec.RxLen, 3);
    // The range compared runs from ExpDevType up to Signature, which leaves out the receive fields
    // that every reply rewrites.
    EXPECT_EQ(std::memcmp(&rec.ExpDevType, &before.ExpDevType,
                          offsetof(DeviceInfo, Signature) - offsetof(DeviceInfo, ExpDevType)),
              0);
}

TEST(HartDecode, ResponseCodeSetsTextAndSkipsHandler) {
    DeviceInfo rec = fresh_record();
    // A good reply first, so that there is a range for the refusal to leave alone.
    ASSERT_EQ(decode(with_preamble(kRx15), rec), 0);
    EXPECT_EQ(decode(with_preamble(kRx35Refused), rec), 9);
    EXPECT_EQ(rec.RespCode, 9);
    ASSERT_NE(rec.RespText, nullptr);
    EXPECT_STREQ(rec.RespText, ToStrResponse(35, 9));
    EXPECT_EQ(rec.URV, 1600.0f);  // the last good reply's values stay
}

TEST(HartDecode, BadBlocks) {
    DeviceInfo rec = fresh_record();
    EXPECT_EQ(Hart_DeForm(nullptr, 5, &rec), -1);
    EXPECT_EQ(Hart_DeForm(kRx9.data(), 0, &rec), -1);
    EXPECT_EQ(Hart_DeForm(kRx9.data(), int(kRx9.size()), nullptr), -1);
    EXPECT_EQ(decode(Bytes(40, 0xFF), rec), -1);          // preamble only
    EXPECT_EQ(decode(Bytes{0x11, 0x22, 0x33}, rec), -1);  // no frame at all

    // byte counts 0 and 1 leave no room for the status bytes
    for (uint8_t count : {0, 1}) {
        // The checksum byte is wrong as well, yet the result is -2 and not -1: the byte count is
        // judged before the checksum.
        Bytes b = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x01, count, 0, 0, 0};
        EXPECT_EQ(decode(with_preamble(b), rec), -2) << int(count);
        EXPECT_EQ(rec.RxLen, 0);
    }
    // 81 data bytes do not fit the record
    Bytes big = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x01, 83};
    big.resize(big.size() + 83, 0);
    // The checksum is right, so only the size can be the reason for the refusal.
    big.push_back(calc_crcHART(big.data(), int(big.size())));
    EXPECT_EQ(decode(with_preamble(big), rec), -2);
    // a frame cut short: the byte count promises more than arrived
    Bytes cut(kRx15.begin(), kRx15.begin() + 20);
    // No trailing bytes here, since the decoder could take them for the missing part of the frame.
    // Of the 28 bytes that a count of 19 calls for, 20 arrive.
    EXPECT_EQ(decode(with_preamble(cut, 10, 0), rec), -2);
    // long frame of fewer than 10 bytes
    EXPECT_EQ(decode(with_preamble({0x86, 0xA6, 0x06}, 10, 0), rec), -1);

    // wrong checksum: refused, but the header and data stay readable
    Bytes bad = kRx15;
    // One flipped bit is enough to break the match, while everything before the checksum stays as
    // it was.
    bad.back() ^= 0x01;
    float urv = rec.URV;
    EXPECT_EQ(decode(with_preamble(bad), rec), -1);
    EXPECT_EQ(rec.RxCmd, 15);
    EXPECT_EQ(rec.RespCode, 0);
    EXPECT_EQ(rec.RxLen, 17);
    EXPECT_EQ(rec.RxData[2], 12);
    EXPECT_EQ(rec.URV, urv);

    // a reply shorter than its layout is not taken
    Bytes shortReply = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, 0x0F, 0x04, 0x00, 0x00, 0x01, 0x02};
    // With a valid checksum and a clean status, only the length, 2 data bytes where the layout has
    // 17, can stop this reply.
    shortReply.push_back(calc_crcHART(shortReply.data(), int(shortReply.size())));
    rec = fresh_record();
    // A value other than zero, so that clearing the field would be noticed too.
    rec.URV = 400.0f;
    EXPECT_EQ(decode(with_preamble(shortReply), rec), HART_ERR_SHORT);
    EXPECT_EQ(rec.URV, 400.0f);
    // The second data byte, 2, did arrive, but a short reply is refused as a whole and not taken
    // up to where it ends.
    EXPECT_EQ(rec.TransferFn, 0);
}

TEST(HartDecode, TrimPointsAndGuidelines) {
    // Wraps data in a good long reply: the byte count includes the two zero status bytes, hence
    // size + 2, and the checksum is computed last, over everything before it.
    auto reply = [](int cmd, const Bytes &data) {
        Bytes b = {0x86, 0xA6, 0x06, 0x12, 0x34, 0x56, uint8_t(cmd), uint8_t(data.size() + 2), 0, 0};
        b.insert(b.end(), data.begin(), data.end());
        b.push_back(calc_crcHART(b.data(), int(b.size())));
        return with_preamble(b);
    };
    DeviceInfo rec = fresh_record();
    // Dynamic variable 0, the trim points it supports, and the unit. In the second byte bit 0
    // stands for the lower point and bit 1 for the upper: 3 allows both, 2 below only the upper.
    Bytes d81 = {0, 3, 12};
    for (int i = 0; i < 5; ++i) d81.insert(d81.end(), {0x3F, 0x80, 0, 0});  // 1.0 each
    ASSERT_EQ(decode(reply(81, d81), rec), 0);
    EXPECT_EQ(rec.Var[0].TrimLoOk, 1u);
    EXPECT_EQ(rec.Var[0].TrimHiOk, 1u);
    EXPECT_EQ(rec.Var[0].TrimMinDiff, 1.0f);
    d81[0] = 2;
    d81[1] = 2;
    ASSERT_EQ(decode(reply(81, d81), rec), 0);
    EXPECT_EQ(rec.Var[2].TrimLoOk, 0u);
    EXPECT_EQ(rec.Var[2].TrimHiOk, 1u);
    d81[0] = 4;  // no such dynamic variable: ignored
    DeviceInfo before = rec;
    // The reply still counts as good: an index past the last variable gives 0, not an error, and
    // no entry may change.
    ASSERT_EQ(decode(reply(81, d81), rec), 0);
    EXPECT_EQ(std::memcmp(rec.Var, before.Var, sizeof rec.Var), 0);

    // The index byte picks the entry, here Var[1]; after the unit come the lower and the upper
    // point, 0x41A00000 = 20 and 0x42C80000 = 100.
    ASSERT_EQ(decode(reply(80, {1, 12, 0x41, 0xA0, 0, 0, 0x42, 0xC8, 0, 0}), rec), 0);
    EXPECT_EQ(rec.Var[1].TrimUnitCode, 12);
    EXPECT_EQ(rec.Var[1].TrimLo, 20.0f);
    EXPECT_EQ(rec.Var[1].TrimHi, 100.0f);

    // The mode is the first byte and two floats start at the third, so OutParam[1] is the second
    // of them: 0x41A40000 = 20.5.
    ASSERT_EQ(decode(reply(128, {3, 0, 0x40, 0x73, 0x33, 0x33, 0x41, 0xA4, 0, 0}), rec), 0);
    EXPECT_EQ(rec.OutMode, 3);
    EXPECT_EQ(rec.OutParam[1], 20.5f);
    // Two floats and nothing else, the factor before the constant: 0x40000000 = 2 and 0x3F800000 =
    // 1.
    ASSERT_EQ(decode(reply(122, {0x40, 0, 0, 0, 0x3F, 0x80, 0, 0}), rec), 0);
    EXPECT_EQ(rec.CalibK, 2.0f);
    EXPECT_EQ(rec.CalibC, 1.0f);
}

}  // namespace
