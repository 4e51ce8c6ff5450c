// SPDX-License-Identifier: GPL-3.0-or-later
// The uncertainty budget of a point: the worked example of docs/metrology.md
// against its hand computation, the reference by class and by certificate,
// the coverage factor, the rounding, and budgets that cannot be computed.
#include <gtest/gtest.h>

#include <cmath>

#include "metrology/budget.h"

namespace {

using metrology::Budget;
using metrology::BudgetComponent;
using metrology::Distribution;

const BudgetComponent *Find(const Budget &b, const std::string &key) {
    for (const BudgetComponent &c : b.components)
        if (c.key == key) return &c;
    return nullptr;
}

// The worked example: a 0..1000 kPa transmitter, 4..20 mA linear
// (62.5 kPa/mA), at 500 kPa against a class A calibrator of 1000 kPa with
// a 0.01 kPa resolution and 0.02 kPa drift; scatter over the window 0.010
// kPa (reference) and 0.030 kPa (transmitter), 10 readings each; three
// visits with errors scattered by 0.040 kPa.
metrology::PointInput WorkedExample() {
    metrology::PointInput in;
    in.p_ref_kPa = 500.0;
    in.span_kPa = 1000.0;
    in.reference = {10, 0.010};
    in.reading = {10, 0.030};
    in.dP_dI = 62.5;
    in.repeat = {3, 0.040};
    return in;
}

TEST(Budget, WorkedExampleAgreesWithTheHandComputation) {
    metrology::ReferenceSpec ref;
    ASSERT_TRUE(metrology::ClassSpec("A", 1000.0, ref));
    ref.resolution_kPa = 0.01;
    ref.drift_kPa = 0.02;
    const Budget b = metrology::PointBudget(ref, metrology::CurrentSpec{}, WorkedExample());
    ASSERT_TRUE(b.valid) << b.why;

    // Each component by hand (kPa of error): value, divisor, u, c, ν.
    struct Expected {
        const char *key;
        double value, divisor, c, contribution, dof;
        Distribution dist;
    };
    const double inf = metrology::kInfiniteDof, r3 = std::sqrt(3.0);
    const Expected expected[] = {
        {"reference", 0.125, r3, -1, 0.0721688, inf, Distribution::Rectangular},  // 0.025 % of 500 kPa
        {"reference_drift", 0.02, r3, -1, 0.0115470, inf, Distribution::Rectangular},
        {"reference_resolution", 0.005, r3, -1, 0.0028868, inf, Distribution::Rectangular},
        {"reference_scatter", 0.010, 1, -1, 0.010, 9, Distribution::Normal},
        {"reading_scatter", 0.030, 1, 1, 0.030, 9, Distribution::Normal},
        {"current", 0.001002, r3, 62.5, 0.0361566, inf, Distribution::Rectangular},
        {"current_resolution", 0.00005, r3, 62.5, 0.0018042, inf, Distribution::Rectangular},
        {"repeatability", 0.040, 1, 1, 0.040, 2, Distribution::Normal},
    };
    ASSERT_EQ(b.components.size(), std::size(expected));
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.key);
        const BudgetComponent *c = Find(b, e.key);
        ASSERT_NE(c, nullptr);
        EXPECT_NEAR(c->value, e.value, 1e-12);
        EXPECT_NEAR(c->divisor, e.divisor, 1e-12);
        EXPECT_DOUBLE_EQ(c->sensitivity, e.c);
        EXPECT_NEAR(c->Contribution_kPa(), e.contribution, 1e-7);
        EXPECT_EQ(c->dof, e.dof);
        EXPECT_EQ(c->distribution, e.dist);
    }
    // u_c = 0.096232 kPa; ν_eff = u_c⁴ / (0.010⁴/9 + 0.030⁴/9 + 0.040⁴/2)
    // = 62.5; k = t(50) = 2.05; U = 0.19728 -> 0.20 kPa, 0.020 % of span.
    EXPECT_NEAR(b.uc_kPa, 0.0962318, 1e-6);
    EXPECT_NEAR(b.nu_eff, 62.546, 1e-2);
    EXPECT_DOUBLE_EQ(b.k, 2.05);
    EXPECT_NEAR(b.U_kPa, 0.20, 1e-12);
    EXPECT_NEAR(b.U_pct, 0.020, 1e-12);
    EXPECT_DOUBLE_EQ(b.p, 0.9545);
}

// The reference's own component at 800 kPa on a 1000 kPa calibrator, and
// U of a point with nothing else (no current, no scatter), span 1000 kPa.
TEST(Budget, ReferenceByClassAndByCertificate) {
    struct Case {
        const char *cls;  // "" : a certificate U
        double certU, certK;
        double u_ref, U_kPa;
    };
    const double r3 = std::sqrt(3.0);
    const Case cases[] = {
        {"А0", 0, 0, 0.1 / r3, 0.12},                               // 0.01 % of 1000 kPa: U = 2·0.057735 = 0.11547
        {"A0", 0, 0, 0.1 / r3, 0.12}, {"A", 0, 0, 0.2 / r3, 0.23},  // 0.025 % of 800 kPa
        {"B", 0, 0, 0.4 / r3, 0.46},                                // 0.05 % of 800 kPa
        {"", 0.05, 2, 0.025, 0.050},                                // certificate: U 0.05 kPa at k = 2
        {"", 0.09, 3, 0.03, 0.060},                                 // certificate at k = 3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.certU));
        metrology::ReferenceSpec ref;
        if (*c.cls) {
            ASSERT_TRUE(metrology::ClassSpec(c.cls, 1000.0, ref));
        } else {
            ref.cert_U_kPa = c.certU;
            ref.cert_k = c.certK;
        }
        metrology::PointInput in;
        in.p_ref_kPa = 800;
        in.span_kPa = 1000;
        const Budget b = metrology::PointBudget(ref, metrology::CurrentSpec{}, in);
        ASSERT_TRUE(b.valid) << b.why;
        ASSERT_EQ(b.components.size(), 1u);
        EXPECT_NEAR(b.components[0].u, c.u_ref, 1e-9);
        EXPECT_DOUBLE_EQ(b.k, 2.0);
        EXPECT_NEAR(b.U_kPa, c.U_kPa, 1e-12);
    }
}

TEST(Budget, ClassesNotOfferedAreRefused) {
    metrology::ReferenceSpec ref;
    for (const char *cls : {"", "C", "0.05", "А1"}) EXPECT_FALSE(metrology::ClassSpec(cls, 1000, ref)) << cls;
    EXPECT_TRUE(metrology::ClassSpec(" B ", 1000, ref));
}

// The t-factor for 95.45 % (JCGM 100 G.2), ν_eff rounded down; 2 from 100 on.
TEST(Budget, CoverageFactor) {
    const std::pair<double, double> cases[] = {{0.4, 13.97},
                                               {1, 13.97},
                                               {2.9, 4.53},
                                               {9, 2.32},
                                               {10.5, 2.28},
                                               {22, 2.13},
                                               {49, 2.06},
                                               {99, 2.05},
                                               {100, 2.0},
                                               {1e9, 2.0},
                                               {metrology::kInfiniteDof, 2.0}};
    for (auto [nu, k] : cases) EXPECT_DOUBLE_EQ(metrology::CoverageFactor(nu), k) << nu;
}

TEST(Budget, RoundsToTwoSignificantDigits) {
    const std::pair<double, double> cases[] = {{0.19728, 0.20}, {0.01049, 0.010},   {0.0105, 0.011}, {1.234, 1.2},
                                               {12.51, 13},     {0.000996, 0.0010}, {0, 0}};
    for (auto [u, r] : cases) EXPECT_NEAR(metrology::RoundUncertainty(u), r, r * 1e-12) << u;
    EXPECT_TRUE(std::isnan(metrology::RoundUncertainty(std::nan(""))));
}

TEST(Budget, WhatCannotBeComputedHasNoFigures) {
    metrology::ReferenceSpec cls;
    ASSERT_TRUE(metrology::ClassSpec("А0", 1000, cls));
    metrology::ReferenceSpec none;  // neither class nor certificate
    metrology::ReferenceSpec zeroU, lowK;
    zeroU.cert_U_kPa = 0;
    lowK.cert_U_kPa = 0.05;
    lowK.cert_k = 0.5;
    metrology::PointInput ok = WorkedExample(), noRef = ok, noCurve = ok, noScatter = ok;
    noRef.p_ref_kPa = -9.9e31;
    noCurve.dP_dI = std::nan("");
    noScatter.reference = metrology::SingleReadingScatter(std::nan(""), 10);
    const std::pair<const metrology::ReferenceSpec *, const metrology::PointInput *> cases[] = {
        {&none, &ok}, {&zeroU, &ok}, {&lowK, &ok}, {&cls, &noRef}, {&cls, &noCurve}, {&cls, &noScatter}};
    for (auto [ref, in] : cases) {
        const Budget b = metrology::PointBudget(*ref, metrology::CurrentSpec{}, *in);
        EXPECT_FALSE(b.valid);
        EXPECT_FALSE(b.why.empty());
        EXPECT_TRUE(std::isnan(b.U_kPa) && std::isnan(b.U_pct) && std::isnan(b.uc_kPa)) << b.why;
    }
}

// The recorded row holds one reading: its scatter is s of a single reading,
// √n times the standard deviation of the mean.
TEST(Budget, ScatterIsThatOfASingleReading) {
    const metrology::WindowStat w = metrology::SingleReadingScatter(0.01, 16);
    EXPECT_EQ(w.n, 16);
    EXPECT_DOUBLE_EQ(w.s, 0.04);
    EXPECT_TRUE(std::isnan(metrology::SingleReadingScatter(0.01, 1).s));
}

// A reset difference of two switch readings: both readings' components.
TEST(Budget, DifferenceOfTwoReadings) {
    metrology::ReferenceSpec ref;
    ref.cert_U_kPa = 0.06;  // u = 0.03 each
    metrology::PointInput on;
    on.p_ref_kPa = 150;
    on.ramp_step_kPa = 0.3;  // u = 0.3 / √3 = 0.17321 each
    metrology::PointInput off = on;
    off.p_ref_kPa = 140;
    const Budget a = metrology::PointBudget(ref, {}, on), b = metrology::PointBudget(ref, {}, off);
    const Budget d = metrology::DifferenceBudget(a, b);
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.components.size(), 4u);
    EXPECT_NE(Find(d, "ramp_resolution_off"), nullptr);
    // u_c = √(2·(0.03² + 0.3²/3)) = 0.248596 -> U = 0.49719 -> 0.50 kPa
    EXPECT_NEAR(d.uc_kPa, 0.2485961, 1e-6);
    EXPECT_NEAR(d.U_kPa, 0.50, 1e-12);
}

TEST(Budget, TestUncertaintyRatio) {
    EXPECT_DOUBLE_EQ(metrology::TestUncertaintyRatio(0.25, 0.12), 0.25 / 0.12);
    EXPECT_TRUE(std::isinf(metrology::TestUncertaintyRatio(0.25, 0)));
    EXPECT_TRUE(std::isnan(metrology::TestUncertaintyRatio(0.25, std::nan(""))));
}

}  // namespace
