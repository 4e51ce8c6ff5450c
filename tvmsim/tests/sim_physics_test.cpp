// SPDX-License-Identifier: GPL-3.0-or-later
// Pressure physics in virtual time and what the loops make of it.
#include "sim_harness.h"

#include <cmath>

using namespace simtest;

namespace {

float Pressure(Harness &h) {
    Parsed r = h.Ask("1;1;");
    EXPECT_TRUE(r.ok);
    return r.fields.size() == 2 ? FromHexFloat(r.fields[0]) : NAN;
}

float Baro(Harness &h) {
    Parsed r = h.Ask("1;1;");
    return r.fields.size() == 2 ? FromHexFloat(r.fields[1]) : NAN;
}

void Regulate(Harness &h, float sp) {
    EXPECT_EQ(h.Ask("1;2;" + HexFloat(sp) + ";").status, 0);
    EXPECT_EQ(h.Ask("1;3;1;").status, 0);
}

std::vector<float> Currents(Harness &h) {
    h.Ask("3;40;1;");
    h.Ask("3;41;16;0;");
    Parsed r = h.Ask("3;42;16;");
    std::vector<float> f(4, NAN);
    for (size_t c = 0; c < 4 && r.fields.size() == 1; ++c) f[c] = FromHexFloat(r.fields[0].substr(8 * c, 8));
    return f;
}

int Relays(Harness &h) { return std::stoi(h.Ask("3;1;10;").fields.at(0)); }

TEST(SimPhysics, RegulationApproachesAtLimitedRateAndSettles) {
    Harness h;
    Regulate(h, 1200);
    plat_Advance(5000);
    float p5 = Pressure(h);
    EXPECT_GT(p5, 150);
    EXPECT_LT(p5, 5.2 * 40 + 1);  // rate limit 40 kPa/s
    plat_Advance(55000);
    double sum = 0, sq = 0;
    for (int i = 0; i < 20; ++i) {
        plat_Advance(500);
        double p = Pressure(h);
        sum += p;
        sq += p * p;
    }
    double mean = sum / 20, sd = std::sqrt(sq / 20 - mean * mean);
    EXPECT_NEAR(mean, 1200, 0.05);
    EXPECT_GT(sd, 0.002);  // alive
    EXPECT_LT(sd, 0.1);    // but settled
    // Loop currents: linear 0..1600 kPa gives 16 mA at 1200 kPa.
    std::vector<float> i = Currents(h);
    EXPECT_NEAR(i[0], 16.0, 0.02);
    EXPECT_NEAR(i[2], 16.0, 0.02);
    EXPECT_EQ(Relays(h), 0x3F);  // both contacts of channel 4 active
}

TEST(SimPhysics, SwitchContactsFollowWithHysteresis) {
    Harness h;
    Regulate(h, 1200);
    plat_Advance(60000);
    EXPECT_EQ(Relays(h), 0x3F);
    // Contact 1 (400 kPa, hysteresis 10, rising) stays active down to 390.
    Regulate(h, 395);
    plat_Advance(60000);
    EXPECT_EQ(Relays(h), 0xBF);
    Regulate(h, 385);
    plat_Advance(10000);
    EXPECT_EQ(Relays(h), 0xFF);
    Regulate(h, 395);
    plat_Advance(10000);
    EXPECT_EQ(Relays(h), 0xFF);
    Regulate(h, 401);
    plat_Advance(10000);
    EXPECT_EQ(Relays(h), 0xBF);
}

TEST(SimPhysics, HoldLeaksSlowlyAndVentFallsToZero) {
    Harness h;
    Regulate(h, 1000);
    plat_Advance(60000);
    ASSERT_EQ(h.Ask("1;3;0;").status, 0);
    plat_Advance(60000);
    float held = Pressure(h);
    EXPECT_LT(held, 999.5);
    EXPECT_GT(held, 996.0);
    ASSERT_EQ(h.Ask("1;3;2;").status, 0);
    plat_Advance(10000);
    EXPECT_NEAR(Pressure(h), 0.0, 0.05);
}

TEST(SimPhysics, VacuumAndAbsoluteReadings) {
    Harness h;
    Regulate(h, -80);
    plat_Advance(30000);
    EXPECT_NEAR(Pressure(h), -80, 0.1);
    // Absolute pressure type: readings and set points include the barometric pressure.
    std::string abs_settings = "0;0;3;0;1;1;" + HexFloat(300) + ";" + HexFloat(0.05f) + ";" + HexFloat(0.02f) + ";";
    ASSERT_EQ(h.Ask("1;17;" + abs_settings, 1000).status, 0);
    plat_Advance(30000);
    float p = Pressure(h), baro = Baro(h);
    EXPECT_NEAR(p, 300, 0.1);
    EXPECT_NEAR(baro, 101.3, 0.5);
    EXPECT_NEAR(Currents(h)[2], 4 + 16 * (300 - baro) / 1600, 0.02);
}

TEST(SimPhysics, BarometricPressureDriftsSlowly) {
    Harness h;
    float lo = 1e9, hi = -1e9, prev = Baro(h);
    for (int i = 0; i < 60; ++i) {
        plat_Advance(60000);
        float b = Baro(h);
        EXPECT_LT(std::fabs(b - prev), 0.05);  // slow
        lo = std::min(lo, b);
        hi = std::max(hi, b);
        prev = b;
    }
    EXPECT_GT(hi - lo, 0.1);
    EXPECT_GT(lo, 100.8);
    EXPECT_LT(hi, 101.8);
}

// Square-root transmitter with output trim, and the output limits.
TEST(SimPhysics, PlainTransmitterTransferTrimAndLimits) {
    const char *scenario =
        "[channel1]\ntype = plain\nlrv = 0\nurv = 1600\ntransfer = sqrt\n"
        "[channel2]\ntype = plain\nlrv = 0\nurv = 1600\ntrim_zero = 0.1\ntrim_gain = 1.01\n"
        "[channel3]\ntype = plain\nlrv = 0\nurv = 1000\n";
    Harness h(scenario);
    Regulate(h, 400);
    plat_Advance(60000);
    std::vector<float> i = Currents(h);
    EXPECT_NEAR(i[0], 12.0, 0.02);  // sqrt(0.25) of the span
    EXPECT_NEAR(i[1], (4 + 16 * 0.25) * 1.01 + 0.1, 0.02);
    EXPECT_EQ(i[3], 0.0f);  // nothing connected
    Regulate(h, 2000);
    plat_Advance(60000);
    EXPECT_NEAR(Currents(h)[2], 20.5, 0.01);
    Regulate(h, -90);
    plat_Advance(60000);
    EXPECT_NEAR(Currents(h)[2], 3.8, 0.01);
}

// A transmitter with 4 kPa of play reads the pressure on the way up and
// 4 kPa more on the way down, once the pressure has fallen past the play;
// one without play reads the same both ways.
TEST(SimPhysics, PlainTransmitterHysteresisLagsOnFallingPressure) {
    Harness h(
        "[channel1]\ntype = plain\nlrv = 0\nurv = 400\nhysteresis = 4\n"
        "[channel2]\ntype = plain\nlrv = 0\nurv = 400\n");
    auto at = [](double p) { return 4 + 16 * p / 400; };
    Regulate(h, 200);
    plat_Advance(60000);
    std::vector<float> up = Currents(h);
    EXPECT_NEAR(up[0], at(200), 0.02);
    EXPECT_NEAR(up[1], at(200), 0.02);
    Regulate(h, 300);
    plat_Advance(60000);
    Regulate(h, 200);
    plat_Advance(60000);
    std::vector<float> down = Currents(h);
    EXPECT_NEAR(down[0], at(204), 0.02);
    EXPECT_NEAR(down[1], at(200), 0.02);
    Regulate(h, 100);
    plat_Advance(60000);
    Regulate(h, 200);
    plat_Advance(60000);
    EXPECT_NEAR(Currents(h)[0], at(200), 0.02) << "rising again: the pressure itself";
}

}  // namespace
