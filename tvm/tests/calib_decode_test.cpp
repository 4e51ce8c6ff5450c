// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of the calibrator's settings, identity and version texts, the
// text of a value, and the derived channel and relay values.
#include <gtest/gtest.h>
#include <tvm/calib.h>
#include <tvmplat/cp1251.hpp>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the float's four bytes in memory order as upper-case hexadecimal, the form the settings
// and identity texts carry. On a little-endian host 1.0f (0x3F800000) becomes "0000803F", as in
// the literal texts below. The buffer holds eight digits and the terminator.
std::string hexf(float f) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    char out[9];
    snprintf(out, sizeof out, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return out;
}

// Dev is one global record, so every case starts from InitDev. Within a case the steps share it,
// and some rely on what an earlier step left there.
struct Decode : ::testing::Test {
    void SetUp() override { InitDev(&Dev); }
};

TEST_F(Decode, SettingsText) {
    std::string ok = "1;0;3;0;1;1;" + hexf(0.0f) + ";" + hexf(1.0f) + ";" + hexf(2.0f) + ";";
    // Six one-digit fields with their separators take 12 characters and three eight-digit floats
    // with theirs take 27, which makes the 39 checked next.
    ASSERT_EQ(ok.size(), 39u);
    // A nonzero unit beforehand shows that the 0 in the text really is written.
    Dev.Units = 5;
    ASSERT_EQ(tvm_settings_Str2Bin(&Dev, ok.c_str()), 0);
    EXPECT_EQ(Dev.TypePress, 1);
    EXPECT_EQ(Dev.Units, 0);
    EXPECT_EQ(Dev.cDigits, 3);
    EXPECT_EQ(Dev.DiapNo, 0);
    EXPECT_EQ(Dev.cAverage, 1);
    EXPECT_EQ(Dev.S_Mode, 1);
    EXPECT_EQ(Dev.S_P_target, 0.0f);
    EXPECT_EQ(Dev.rdyPrc_1, 1.0f);
    EXPECT_EQ(Dev.rdyPrc_2, 2.0f);
    EXPECT_EQ(Dev.UnitFactor, 1.0f);
    EXPECT_EQ(Dev.P_target, 0.0f);
    EXPECT_STREQ(Dev.Str_P_target, "0.000");

    std::string longer = "11;00;33;0;1;1;" + hexf(0.0f) + ";" + hexf(1.0f) + ";" + hexf(2.0f) + ";";
    ASSERT_EQ(longer.size(), 42u);
    // Without this reset TypePress would still be 1 from the accepted text, and the check for an
    // unchanged record would mean nothing.
    InitDev(&Dev);
    EXPECT_EQ(tvm_settings_Str2Bin(&Dev, longer.c_str()), -2);
    EXPECT_EQ(Dev.TypePress, 0) << "a refused text changes nothing";

    // The last two texts have the full 39 characters, so it is their content that gets them
    // refused, not their length.
    struct {
        const char *text;
        int rc;
    } bad[] = {
        {nullptr, -1},
        {"1;0;3;0;1;1;00000000;0000803F;", -2},           // too short
        {"1;0;3;0;1;1;0000000G;0000803F;00000040;", -2},  // not hexadecimal
        {"1;0;x;0;1;1;00000000;0000803F;00000040;", -2},  // field 3 not a number
    };
    for (auto &b : bad) EXPECT_EQ(tvm_settings_Str2Bin(&Dev, b.text), b.rc) << (b.text ? b.text : "null");
    EXPECT_EQ(tvm_settings_Str2Bin(nullptr, ok.c_str()), -1);
}

TEST_F(Decode, UnitsTableAndUnknownUnits) {
    // The float is in kPa and the shown text is in the chosen unit with cDigits decimals: 100 *
    // 7.5006 = 750.06.
    std::string mmhg = "1;6;2;0;1;0;" + hexf(100.0f) + ";" + hexf(1.0f) + ";" + hexf(2.0f) + ";";
    ASSERT_EQ(tvm_settings_Str2Bin(&Dev, mmhg.c_str()), 0);
    EXPECT_FLOAT_EQ(Dev.UnitFactor, 7.5006f);
    EXPECT_NEAR(Dev.UnitInv, 0.13332, 1e-5);
    EXPECT_STREQ(Dev.Str_P_target, "750.06");

    std::string psi = "1;7;4;0;1;0;" + hexf(100.0f) + ";" + hexf(1.0f) + ";" + hexf(2.0f) + ";";
    ASSERT_EQ(tvm_settings_Str2Bin(&Dev, psi.c_str()), 0);
    EXPECT_STREQ(Dev.Str_P_target, "14.5038") << "100 kPa shown in psi";

    // Code 9 lies outside the eight units listed below. The expected factor is the psi one, so
    // this step must follow the psi decode.
    std::string unknown = "1;9;4;0;1;0;" + hexf(100.0f) + ";" + hexf(1.0f) + ";" + hexf(2.0f) + ";";
    ASSERT_EQ(tvm_settings_Str2Bin(&Dev, unknown.c_str()), 0);
    EXPECT_FLOAT_EQ(Dev.UnitFactor, 0.145038f) << "an unknown unit keeps the factor";
    const float factors[8] = {1.0f, 0.001f, 0.01f, 0.01019716f, 101.9716f, 101.9716f, 7.5006f, 0.145038f};
    for (int u = 0; u < 8; ++u) EXPECT_FLOAT_EQ(UnitFactorOf(u), factors[u]);
}

TEST_F(Decode, SettingsRoundTripThroughTheWriter) {
    Dev.TypePress = 2;
    Dev.Units = 1;
    Dev.cDigits = 4;
    Dev.DiapNo = 1;
    Dev.cAverage = 30;
    Dev.S_Mode = 2;
    Dev.P_target = 123.25f;
    Dev.rdyPrc_1 = 0.5f;
    Dev.rdyPrc_2 = 0.25f;
    char text[SETTINGS_TEXT_SIZE];
    tvm_settings_Bin2Str(text, sizeof text, &Dev);
    // The writer puts no separator after the last field, so one is added before the text is read
    // back. With the two-digit 30 that text has 40 characters and is accepted, so the length is
    // not fixed at 39.
    EXPECT_EQ(std::string(text), "2;1;4;1;30;2;" + hexf(123.25f) + ";" + hexf(0.5f) + ";" + hexf(0.25f));
    // Writing the text also changes the record: S_P_target takes the value of P_target.
    EXPECT_EQ(Dev.S_P_target, 123.25f);
    // A second record proves that the values come from the text. P_target stays 123.25 there
    // although unit 1 has the factor 0.001, so the set point itself is not scaled.
    TDev copy;
    InitDev(&copy);
    EXPECT_EQ(tvm_settings_Str2Bin(&copy, (std::string(text) + ";").c_str()), 0);
    EXPECT_EQ(copy.cAverage, 30);
    EXPECT_EQ(copy.P_target, 123.25f);
}

TEST_F(Decode, IdentityAndVersion) {
    std::string id = "SN-0042;12.03.2024;" + hexf(-100.0f) + ";" + hexf(2500.0f) + ";";
    // The span in display units uses the factor already in the record: 2500 - (-100) = 2600 kPa,
    // times 0.001 is 2.6.
    Dev.UnitFactor = 0.001f;
    ASSERT_EQ(tvm_info_sn_Str2Bin(&Dev, id.c_str()), 0);
    EXPECT_STREQ(Dev.I_sn, "SN-0042");
    EXPECT_STREQ(Dev.I_date, "12.03.2024");
    EXPECT_EQ(Dev.P_min, -100.0f);
    EXPECT_EQ(Dev.P_max, 2500.0f);
    EXPECT_EQ(Dev.P_span, 2600.0f);
    EXPECT_FLOAT_EQ(Dev.P_span_u, 2.6f);

    std::string long_sn(60, 'S');
    std::string cut = long_sn + ";" + std::string(50, 'D') + ";" + hexf(0) + ";" + hexf(1) + ";";
    ASSERT_EQ(tvm_info_sn_Str2Bin(&Dev, cut.c_str()), 0);
    EXPECT_EQ(std::strlen(Dev.I_sn), 29u) << "cut to the field, never past it";
    EXPECT_EQ(std::strlen(Dev.I_date), 32u);

    // The code tells which part failed: -2 for a text that is too short, -5 for a bad first
    // pressure, -6 for a bad or absent second one.
    struct {
        std::string text;
        int rc;
    } bad[] = {
        {"short;", -2},
        {"SN;DATE;" + hexf(1) + ";", -6},
        {"SN;DATE;1234;" + hexf(1) + ";", -5},
        {"SN;DATE;" + hexf(1) + ";ZZZZZZZZ;", -6},
    };
    for (auto &b : bad) EXPECT_EQ(tvm_info_sn_Str2Bin(&Dev, b.text.c_str()), b.rc) << b.text;
    EXPECT_EQ(tvm_info_sn_Str2Bin(&Dev, nullptr), -1);

    ASSERT_EQ(tvm_info_ver_Str2Bin(&Dev, "2;5;17;"), 0);
    // The first two numbers share one field: 2 * 100 + 5 = 205.
    EXPECT_EQ(Dev.I_version, 205);
    EXPECT_EQ(Dev.I_cPDE, 17);
    EXPECT_EQ(tvm_info_ver_Str2Bin(&Dev, "2;5;"), -2);
    EXPECT_EQ(tvm_info_ver_Str2Bin(&Dev, "a;b;c;d;"), -6);
}

TEST_F(Decode, TextOfAValueIsBounded) {
    char t[20];
    ftoStr(t, sizeof t, 14.50381f, 4);
    EXPECT_STREQ(t, "14.5038");
    ftoStr(t, sizeof t, TVM_NOVALUE, 3);
    EXPECT_STREQ(t, " ");
    ftoStr(t, sizeof t, -9e30f, 0);
    EXPECT_STRNE(t, " ") << "-9e30 itself is a value";
    // In full this would be 31 digits, the point and three decimals; the 20-byte buffer keeps 19
    // characters and the terminator.
    ftoStr(t, sizeof t, 3e30f, 3);
    EXPECT_EQ(std::strlen(t), 19u) << "a text that does not fit is cut";
    // A negative number of decimals counts as zero, so 1.5 is rounded to "2".
    ftoStr(t, sizeof t, 1.5f, -3);
    EXPECT_STREQ(t, "2");
}

// A Qt host takes the C library's locale from the environment; under
// ru_RU.UTF-8 printf writes "14,5038".  The texts the screens show keep ".".
TEST_F(Decode, TextOfAValueKeepsThePointInAnyLocale) {
    // A later setlocale call may overwrite the returned string, so it is copied before the locale
    // changes.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) GTEST_SKIP() << "locale ru_RU.UTF-8 not generated";
    char t[20];
    ftoStr(t, sizeof t, 14.50381f, 4);
    const std::string fixed = t;
    ftoStr(t, sizeof t, -0.5f, 1);
    const std::string negative = t;
    // The locale belongs to the whole process; it is put back before the checks so that later
    // tests do not inherit it.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(fixed, "14.5038");
    EXPECT_EQ(negative, "-0.5");
}

// A channel set up as a 0..1600 kPa, 4..20 mA transmitter.
void sensor(int c, uint8_t fn) {
    TSensor &s = Dev.Sens[c];
    s.IsOn = s.IsUsed = 1;
    s.P_lo = 0;
    s.P_hi = 1600;
    s.I_lo = 4;
    s.I_hi = 20;
    s.Factor = 1;
    s.TransferFn = fn;
}

TEST_F(Decode, ChannelValues) {
    Dev.P_etl = 400.0f;
    sensor(0, 0);
    sensor(1, 1);
    sensor(2, 0);
    // Equal current limits leave a zero span to divide by, so no pressure can be derived from the
    // current.
    Dev.Sens[2].I_hi = Dev.Sens[2].I_lo;  // no sensor configured
    sensor(3, 0);
    Dev.Cmu_ChState[0] = Dev.Cmu_ChState[1] = Dev.Cmu_ChState[2] = 0;
    Dev.Cmu_ChState[3] = 2;
    // On the linear channel (8 - 4) / 16 * 1600 = 400 kPa, equal to the reference, hence no error.
    Dev.Cmu_I[0] = 8.0f;
    // This is 7.2 mA. The square-root function squares the current fraction: 0.2 * 0.2 = 0.04, or
    // 64 kPa of 1600.
    Dev.Cmu_I[1] = 4.0f + 0.2f * 16.0f;  // 20 % of the current span
    Dev.Cmu_I[2] = 12.0f;
    Dev.Ch[3].I = 7.0f;
    measChDataToDev();

    EXPECT_FLOAT_EQ(Dev.Ch[0].P_I, 400.0f);
    EXPECT_FLOAT_EQ(Dev.Ch[0].P_I_kPa, 400.0f);
    EXPECT_NEAR(Dev.Ch[0].Err_pct, 0.0f, 1e-5);
    EXPECT_EQ(Dev.Ch[0].Stat_P.n, 1);
    EXPECT_NEAR(Dev.Ch[1].P_I, 0.04f * 1600.0f, 1e-3) << "square root: 20 % of current is 4 % of pressure";
    EXPECT_EQ(Dev.Ch[2].I, 12.0f) << "the current is still taken";
    EXPECT_LT(Dev.Ch[2].P_I, TVM_NOVALUE_LIMIT);
    EXPECT_LT(Dev.Ch[2].Err_pct, TVM_NOVALUE_LIMIT);
    EXPECT_EQ(Dev.Ch[2].Stat_P.n, 0);
    EXPECT_LT(Dev.Ch[3].P_I_kPa, TVM_NOVALUE_LIMIT) << "no working loop";
    EXPECT_EQ(Dev.Ch[3].I, 7.0f) << "and its current is left alone";
    EXPECT_EQ(Dev.Sens[3].IsOn, 0u);
    EXPECT_EQ(Dev.Sens[3].IsUsed, 0u);

    Dev.Cmu_I[1] = 4.0f;
    // Full current gives 1600 kPa against a reference of 1584, and 16 / 1600 is 1 %.
    Dev.Cmu_I[0] = 20.0f;
    Dev.P_etl = 1584.0f;
    measChDataToDev();
    EXPECT_FLOAT_EQ(Dev.Ch[1].P_I, 0.0f) << "I = I_lo gives P_lo";
    EXPECT_NEAR(Dev.Ch[0].Err_pct, 1.0f, 1e-4) << "16 kPa of a 1600 kPa span";
}

TEST_F(Decode, RelayEdgesKeepThePressureAtSwitching) {
    // A cleared bit means an active contact. Equal current and previous bytes mean no edge is
    // pending.
    Dev.RelayInputs = Dev.RelayInputsPrev = 0xFF;  // all contacts inactive
    Dev.P_etl = 123.4f;
    Dev.RelayInputs = 0xFE;  // contact 1 of channel 0 active
    relayDataToDev();
    EXPECT_EQ(Dev.Relay[0].St1, 1);
    EXPECT_FLOAT_EQ(Dev.Relay[0].P1_on, 123.4f);
    EXPECT_LT(Dev.Relay[0].P1_off, TVM_NOVALUE_LIMIT);
    EXPECT_EQ(Dev.RelayInputsPrev, 0xFE);

    Dev.P_etl = 96.8f;
    // 0xF7 clears only bit 3, and bit 0 is set again, so one call sees a release and a closing.
    // Each channel has two bits, contact 1 in the lower.
    Dev.RelayInputs = 0xF7;  // channel 0 released, contact 2 of channel 1 active
    relayDataToDev();
    EXPECT_EQ(Dev.Relay[0].St1, 0);
    EXPECT_FLOAT_EQ(Dev.Relay[0].P1_off, 96.8f);
    EXPECT_FLOAT_EQ(Dev.Relay[0].P1_on, 123.4f);
    EXPECT_EQ(Dev.Relay[1].St2, 1);
    EXPECT_FLOAT_EQ(Dev.Relay[1].P2_on, 96.8f);
    EXPECT_LT(Dev.Relay[1].P1_on, TVM_NOVALUE_LIMIT);
}

TEST_F(Decode, CmuStatusWordE4) {
    // Two bits per channel, channel 0 lowest: 0xE4 is 11 10 01 00. Only state 0 counts as active,
    // so channel 0 alone keeps its current.
    CmuStatusWord = 0xE4;  // channel states 0, 1, 2, 3
    const float cur[4] = {12.5f, 9.0f, 10.0f, 11.0f};
    std::memcpy(CmuCurrents, cur, sizeof cur);
    Dev.Cmu_IsValid = 1;
    tvm_Cmu_DataToDev();
    EXPECT_EQ(Dev.Cmu_nActive, 1);
    const uint8_t states[4] = {0, 1, 2, 3};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Dev.Cmu_ChState[c], states[c]);
    EXPECT_EQ(Dev.Cmu_I[0], 12.5f);
    EXPECT_EQ(Dev.Cmu_I[1], 0.0f);
    EXPECT_EQ(Dev.Cmu_I[3], 0.0f);
}

std::vector<std::string> lines;
void capture(const char *line, void *) { lines.emplace_back(line); }

TEST_F(Decode, HartChannelSelection) {
    plat_SetDebugSink(capture, nullptr);
    lines.clear();
    Cmu_SelectHARTch(2);
    EXPECT_STREQ(Dev.StrChannel, "Канал 3"_cp1251);
    EXPECT_EQ(CurHart, &Dev.Hart[2]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("Cmu_SelectHARTch() № 2"_cp1251));

    // Only channels 0 and 2 have a working loop. From 0 the search skips 1 and stops at 2; the
    // next call finds nothing after 2 and returns -1 without wrapping round to 0.
    for (int c = 0; c < 4; ++c) Dev.Cmu_ChState[c] = (c == 0 || c == 2) ? 0 : 1;
    for (THartCh &h : Dev.HartCh) h.IsChecked = 1;
    Dev.HartCh_Cur = 0;
    Cmu_SelectNextHARTch();
    EXPECT_EQ(Dev.HartCh_Cur, 2);
    EXPECT_EQ(Cmu_SelectNextHARTch(), -1);
    Dev.HartCh_Cur = 9;  // out of range counts as none
    Cmu_SelectNextHARTch();
    EXPECT_EQ(Dev.HartCh_Cur, 0);
    // The sink is global and would go on filling lines during later tests.
    plat_SetDebugSink(nullptr, nullptr);
}

}  // namespace
