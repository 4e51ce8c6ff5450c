// SPDX-License-Identifier: GPL-3.0-or-later
// What a run must have before it starts: the calibrator of the register
// with a valid certificate, valid instruments of the conditions, the
// conditions within the method's limits, the barometer's pressure.
#include <procedure/startcheck.h>
#include <tvm/tvm_const.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Noon of a local day, as a run would start on it.
int64_t Noon(int y, int m, int d) {
    // std::tm counts years from 1900 and months from 0, so 2026, 7, 1 becomes 126, 6, 1. A
    // tm_isdst of -1 leaves it to mktime to find whether summer time applies on that day; a fixed
    // 0 or 1 could shift the hour.
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_hour = 12, t.tm_isdst = -1;
    return int64_t(std::mktime(&t));
}

std::unique_ptr<TDev> Connected() {
    auto d = std::make_unique<TDev>();
    // Zero bytes make every character array an empty string, so a field not filled below reads as
    // not entered.
    std::memset(d.get(), 0, sizeof *d);
    d->ModelName = "TVM-12KM";
    std::strcpy(d->I_sn, "12K-0990");
    std::strcpy(d->Cond.Temp, "21.5");
    std::strcpy(d->Cond.Higr, "45");
    std::strcpy(d->Cond.Patm, "101.5");
    // Marks the barometer as having no reading, which the first half of the barometer test depends
    // on.
    d->P_atm = TVM_NOVALUE;
    return d;
}

// The due day is text in year-month-day form, as the messages repeat it.
metrology::ReferenceStandard Calibrator(const char *serial, const char *due) {
    metrology::ReferenceStandard r;
    r.model = "TVM-12KM";
    r.serial = serial;
    r.certificate = "С-1";
    r.due = due;
    r.accuracy_class = "A";
    return r;
}

}  // namespace

TEST(StartCheck, ReferencesByRegisterAndDay) {
    const auto dev = Connected();
    // Measured against 2026-07-01, the first thermometer is one day overdue and the second has
    // almost a year left.
    metrology::AuxInstrument old, fresh;
    old.kind = fresh.kind = metrology::AuxKind::Thermometer;
    old.serial = "T-1", old.certificate = "Т-1", old.due = "2026-06-30";
    fresh.serial = "T-2", fresh.certificate = "Т-2", fresh.due = "2027-06-30";
    using Set = void (*)(metrology::LabSettings &);
    // The lambdas capture nothing, so they convert to the plain function pointer Set, and each one
    // edits settings that are still at their defaults.
    const struct {
        const char *what;
        Set set;
        const char *says;  // "" starts
    } cases[] = {
        {"no register, no certificate", [](metrology::LabSettings &) {}, ""},
        {"no register, the settings' certificate valid",
         [](metrology::LabSettings &l) { l.ref_cert_due = "2026-07-01"; }, ""},
        {"no register, the settings' certificate overdue",
         [](metrology::LabSettings &l) { l.ref_cert_no = "С-9", l.ref_cert_due = "2026-06-30"; },
         "Срок действия свидетельства о поверке № С-9 (калибратор TVM-12KM зав. № 12K-0990) истёк 2026-06-30"},
        {"another calibrator only",
         [](metrology::LabSettings &l) { l.calibrators = {Calibrator("11-0001", "2027-01-01")}; },
         "Калибратор TVM-12KM зав. № 12K-0990 не внесён в реестр эталонов"},
        {"the connected one overdue",
         [](metrology::LabSettings &l) { l.calibrators = {Calibrator("12K-0990", "2026-06-30")}; }, "истёк 2026-06-30"},
        {"its due day", [](metrology::LabSettings &l) { l.calibrators = {Calibrator("12K-0990", "2026-07-01")}; }, ""},
        {"the register's certificate wins over the settings'",
         [](metrology::LabSettings &l) {
             // This date is long past, so an empty answer can only come from the register's own
             // entry being the one consulted.
             l.ref_cert_due = "2020-01-01";
             l.calibrators = {Calibrator("12K-0990", "2027-01-01")};
         },
         ""},
    };
    // All cases are checked on the same day, 2026-07-01: a due day of 2026-06-30 is refused, while
    // 2026-07-01 itself still passes.
    for (const auto &c : cases) {
        metrology::LabSettings lab;
        c.set(lab);
        const std::string why = procedure::CheckReferences(lab, *dev, Noon(2026, 7, 1));
        // An empty expectation needs its own comparison, because find("") succeeds in any string
        // and would let a refusal through.
        if (!*c.says) EXPECT_EQ(why, "") << c.what;
        else EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
    // The instruments of the conditions: each kind needs one valid.
    metrology::LabSettings lab;
    lab.calibrators = {Calibrator("12K-0990", "2027-01-01")};
    lab.auxiliaries = {old};
    EXPECT_NE(procedure::CheckReferences(lab, *dev, Noon(2026, 7, 1)).find("(термометр зав. № T-1) истёк 2026-06-30"),
              std::string::npos);
    // The overdue thermometer stays in the list: one valid instrument of the kind is enough, and
    // the expired one beside it does not refuse the run.
    lab.auxiliaries.push_back(fresh);
    EXPECT_EQ(procedure::CheckReferences(lab, *dev, Noon(2026, 7, 1)), "") << "a valid thermometer is there";
}

TEST(StartCheck, ConditionsAgainstTheMethodsLimits) {
    auto dev = Connected();
    metrology::LabSettings lab;
    metrology::MethodLimits refuse, record;
    refuse.document = "МИ 1997-89";
    refuse.temperature_C = {15, 25};
    refuse.humidity_pct = {30, 80};
    // Copied after the limits are set, so the two methods differ only in their document and in
    // allowing a deviation.
    record = refuse;
    record.document = "МК 01-2024";
    record.allowDeviation = true;
    lab.methods = {refuse, record};
    // The last argument of CheckConditions is a bit mask over these places: 0x1 picks the first
    // document, 0x2 the second, 0x3 both, and 0x4 the empty third.
    const std::array<std::string, 4> docs = {"МИ 1997-89", "МК 01-2024", "", ""};
    EXPECT_EQ(procedure::CheckConditions(lab, *dev, docs, 0x3).refusal, "");
    // Two degrees above the upper limit, while the humidity of 45 stays within 30..80, so the
    // message names the temperature alone.
    std::strcpy(dev->Cond.Temp, "27.0");
    procedure::ConditionsCheck c = procedure::CheckConditions(lab, *dev, docs, 0x1);
    EXPECT_EQ(c.refusal,
              "Условия вне пределов методики «МИ 1997-89»: температура 27.0 °C вне 15..25 °C. Поверка не начата.");
    // The same reading under the method that allows deviations moves from refusal to deviation,
    // and the text loses its closing sentence about the run not being started.
    c = procedure::CheckConditions(lab, *dev, docs, 0x2);
    EXPECT_EQ(c.refusal, "");
    EXPECT_EQ(c.deviation, "Условия вне пределов методики «МК 01-2024»: температура 27.0 °C вне 15..25 °C");
    EXPECT_NE(procedure::CheckConditions(lab, *dev, docs, 0x3).refusal, "") << "one method refuses: not started";
    EXPECT_EQ(procedure::CheckConditions(lab, *dev, docs, 0x4).refusal, "") << "no limits for that method";
    // Back within 15..25, so that only the emptied humidity can cause the refusal.
    std::strcpy(dev->Cond.Temp, "20");
    dev->Cond.Higr[0] = 0;
    EXPECT_NE(procedure::CheckConditions(lab, *dev, docs, 0x1).refusal.find("влажность не измерена"), std::string::npos)
        << "a limit with no value to hold it to is not met";
}

TEST(StartCheck, TheBarometerIsTheRunsPressure) {
    auto dev = Connected();
    EXPECT_FALSE(procedure::TakeBarometer(*dev));
    EXPECT_STREQ(dev->Cond.Patm, "101.5") << "without a reading: as entered";
    // The reading replaces the entered text, rounded to two decimals: 99.8734 becomes "99.87". The
    // check without a reading has to come first, while the entered 101.5 is still there.
    dev->P_atm = 99.8734f;
    EXPECT_TRUE(procedure::TakeBarometer(*dev));
    EXPECT_STREQ(dev->Cond.Patm, "99.87");
}
