// SPDX-License-Identifier: GPL-3.0-or-later
// The register of reference standards in the laboratory's settings: read,
// written back, refused entry by entry, and the figures a budget takes.
#include <metrology/labsettings.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace metrology;

namespace {

// Follows an entry of the reference register from the settings file to the uncertainty budget.
// LoadLab and SaveLab carry the entries in and out, CheckRegister judges them, and FiguresOf and
// SpecOf turn one entry and a day into the figures a budget uses. An entry states its accuracy in
// one of three ways: an expanded uncertainty with its k, a class, or a permissible error in kPa.
// Most tests begin with the entry from Sound and change a few fields, so a result can be traced to
// that change. A bad entry is treated differently by the two directions: SaveLab refuses the whole
// file, while LoadLab reports the entry, drops it and keeps the rest.
std::string TempDir() {
    char dir[] = "/tmp/labregXXXXXX";
    return mkdtemp(dir);
}

void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// A repeated [calibrator] header starts another entry instead of adding to the last. The first
// entry states U with k and the second a class, so both forms go through the round trip. The
// method's name stands inside its header.
const char kTwoCalibrators[] = R"([lab]
name = Лаборатория давления

[calibrator]
model = TVM-12KM
serial = 12K-0990
certificate = С-ВЯ/12-03-2026/123456
issuer = ФБУ «Тест-С.-Петербург»
date = 2026-03-12
due = 2027-03-11
expanded_uncertainty = 0.05
k = 2
resolution = 0.001
drift = 0.02

[calibrator]
model = TVM-12K
serial = 11-0001
certificate = С-ВЯ/01-02-2026/777
date = 2026-02-01
due = 2027-01-31
class = A

[thermometer]
model = ТЛ-4
serial = 4471
certificate = С-Т/55
date = 2026-05-01
due = 2027-04-30

[method МИ 1997-89]
temperature = 15..25
humidity = 30..80
pressure = 84..106.7
outside = record
)";

// Passes CheckRegister as it stands, and has to: tests spoil one thing in it and expect that to be
// the complaint. The accuracy is given by U and k alone, so a test that wants a class or a
// permissible error must set both to zero first.
ReferenceStandard Sound() {
    ReferenceStandard r;
    r.model = "TVM-12KM";
    r.serial = "12K-0990";
    r.certificate = "С-1";
    r.date = "2026-03-12";
    r.due = "2027-03-11";
    r.expanded_kPa = 0.05;
    r.k = 2;
    return r;
}

}  // namespace

TEST(ReferenceRegister, ReadWrittenBackAndFound) {
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");  // the file keeps its points
    const std::string dir = TempDir(), path = dir + "/lab.ini";
    Write(path, kTwoCalibrators);
    LabSettings lab;
    std::string err;
    ASSERT_TRUE(LoadLab(path, lab, err)) << err;
    ASSERT_EQ(lab.calibrators.size(), 2u);
    // The spaces are deliberate: the search ignores them around a serial, while a serial that
    // differs in its last digit is not found below.
    const ReferenceStandard *km = FindCalibrator(lab, " 12K-0990 ");
    // Stops the test here if nothing was found, since the next lines go through the pointer.
    ASSERT_NE(km, nullptr);
    EXPECT_EQ(km->model, "TVM-12KM");
    EXPECT_EQ(km->certificate, "С-ВЯ/12-03-2026/123456");
    EXPECT_EQ(km->issuer, "ФБУ «Тест-С.-Петербург»");
    EXPECT_EQ(km->expanded_kPa, 0.05);
    EXPECT_EQ(km->k, 2);
    EXPECT_EQ(km->drift_kPa_per_year, 0.02);
    EXPECT_EQ(FindCalibrator(lab, "11-0001")->accuracy_class, "A");
    EXPECT_EQ(FindCalibrator(lab, "12K-0991"), nullptr);
    ASSERT_EQ(lab.auxiliaries.size(), 1u);
    EXPECT_EQ(lab.auxiliaries[0].kind, AuxKind::Thermometer);
    EXPECT_EQ(EntryName(lab.auxiliaries[0]), "термометр ТЛ-4 зав. № 4471");
    const MethodLimits *m = FindMethod(lab, "МИ 1997-89");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pressure_kPa.max, 106.7);
    // Comes from "outside = record" in the file: conditions beyond the limits are noted and don't
    // rule out the work.
    EXPECT_TRUE(m->allowDeviation);
    // The range is 15..25 with its ends included, so 25 holds and 26 does not.
    EXPECT_FALSE(m->temperature_C.Holds(26));
    EXPECT_TRUE(m->temperature_C.Holds(25));

    // Saved under a second name, so the load after it reads what SaveLab wrote and not the text
    // put there by hand.
    ASSERT_TRUE(SaveLab(dir + "/again.ini", lab, err)) << err;
    LabSettings back;
    ASSERT_TRUE(LoadLab(dir + "/again.ini", back, err)) << err;
    // Reading and writing are over by now; what follows compares values in memory and doesn't
    // depend on the locale.
    std::setlocale(LC_NUMERIC, old.c_str());
    ASSERT_EQ(back.calibrators.size(), 2u);
    EXPECT_EQ(back.calibrators[0].expanded_kPa, 0.05);
    EXPECT_EQ(back.calibrators[0].resolution_kPa, 0.001);
    EXPECT_EQ(back.calibrators[1].accuracy_class, "A");
    EXPECT_EQ(back.auxiliaries[0].due, "2027-04-30");
    ASSERT_EQ(back.methods.size(), 1u);
    EXPECT_EQ(back.methods[0].humidity_pct.min, 30);
}

// Each unsound entry is refused by SaveLab (the page's "Сохранить")
// naming it, and nothing is written.
TEST(ReferenceRegister, UnsoundEntriesRefusedNamingThem) {
    using Set = void (*)(LabSettings &);
    struct {
        // Describes the case in a failure message; the check itself uses named, a fragment of the
        // expected refusal.
        const char *what;
        Set set;
        const char *named;
    } cases[] = {
        {"the same serial twice", [](LabSettings &l) { l.calibrators.push_back(l.calibrators[0]); },
         "Калибратор зав. № 12K-0990: внесён в реестр эталонов дважды"},
        {"dated after its due date", [](LabSettings &l) { l.calibrators[0].date = "2027-03-12"; },
         "Калибратор TVM-12KM зав. № 12K-0990: дата свидетельства 2027-03-12 позже срока его действия 2027-03-11"},
        {"U zero", [](LabSettings &l) { l.calibrators[0].expanded_kPa = 0; },
         "Калибратор TVM-12KM зав. № 12K-0990: расширенная неопределённость U должна быть больше нуля"},
        {"U negative", [](LabSettings &l) { l.calibrators[0].expanded_kPa = -0.05; }, "U должна быть больше нуля"},
        {"k below 1", [](LabSettings &l) { l.calibrators[0].k = 0.9; }, "k не может быть меньше 1"},
        {"a class the calibrators lack",
         [](LabSettings &l) {
             // U and k are taken out first, otherwise the entry would state its accuracy twice and
             // could be refused for that instead of for the unknown class.
             l.calibrators[0].expanded_kPa = l.calibrators[0].k = 0;
             l.calibrators[0].accuracy_class = "C";
         },
         "класса точности «C» у калибраторов нет"},
        {"U and a class", [](LabSettings &l) { l.calibrators[0].accuracy_class = "A"; }, "укажите одно"},
        {"no accuracy at all", [](LabSettings &l) { l.calibrators[0].expanded_kPa = l.calibrators[0].k = 0; },
         "укажите одно"},
        {"no due date", [](LabSettings &l) { l.calibrators[0].due.clear(); }, "не задан срок действия"},
        {"a due date that is none", [](LabSettings &l) { l.calibrators[0].due = "2027-02-30"; }, "ГГГГ-ММ-ДД"},
        {"no certificate", [](LabSettings &l) { l.calibrators[0].certificate = " "; }, "не задан номер свидетельства"},
        {"no serial", [](LabSettings &l) { l.calibrators[0].serial.clear(); }, "не задан заводской номер"},
        {"an auxiliary dated after its due date",
         [](LabSettings &l) {
             // No model is set, so the expected name goes from the kind straight to the serial.
             // The two dates are one day apart in the wrong order, the smallest step that must be
             // refused.
             AuxInstrument a;
             a.kind = AuxKind::Hygrometer;
             a.serial = "H-1";
             a.certificate = "Г-1";
             a.date = "2026-05-02";
             a.due = "2026-05-01";
             l.auxiliaries.push_back(a);
         },
         "Гигрометр зав. № H-1: дата свидетельства 2026-05-02 позже"},
    };
    const std::string dir = TempDir();
    for (const auto &c : cases) {
        LabSettings lab;
        lab.calibrators = {Sound()};
        ReferenceStandard other = Sound();
        // The second entry needs a serial of its own, or the register would be refused as holding
        // a duplicate before the case has changed anything.
        other.serial = "11-0001";
        lab.calibrators.push_back(other);
        // Shows the register is sound beforehand, so the refusal that follows is due to c.set.
        ASSERT_EQ(CheckRegister(lab), "");
        c.set(lab);
        EXPECT_NE(CheckRegister(lab).find(c.named), std::string::npos) << c.what << ": " << CheckRegister(lab);
        std::string err;
        EXPECT_FALSE(SaveLab(dir + "/refused.ini", lab, err)) << c.what;
        EXPECT_NE(err.find(c.named), std::string::npos) << c.what << ": " << err;
        // The cases share one file name, so a file written by one of them would make the later
        // ones fail as well.
        EXPECT_NE(access((dir + "/refused.ini").c_str(), F_OK), 0) << c.what << ": nothing written";
    }
}

// A file's bad values: the entry named with its line, left out; the sound
// entries and settings stay.
TEST(ReferenceRegister, BadValuesInTheFileLeaveTheEntryOut) {
    struct {
        const char *entry;
        const char *named;
    } cases[] = {
        {"serial = 12K-0990\ncertificate = С-1\ndue = 2027-03-11\nexpanded_uncertainty = 0,05\nk = 2\n",
         ":13: expanded_uncertainty: не число"},
        {"serial = 12K-0990\ncertificate = С-1\ndue = 2027-03-11\nexpanded_uncertainty = 0\nk = 2\n",
         "U должна быть больше нуля"},
        {"serial = 12K-0990\ncertificate = С-1\ndue = 2027-03-11\nexpanded_uncertainty = 0.05\nk = 0.5\n",
         "k не может быть меньше 1"},
        {"serial = 12K-0990\ncertificate = С-1\ndue = 2027-03-11\nclass = 0.05\n", "класса точности «0.05»"},
        {"serial = 11-0001\ncertificate = С-3\ndue = 2027-03-11\nclass = B\n", "внесён в реестр эталонов дважды"},
        {"serial = 12K-0990\ncertificate = С-1\ndate = 2027-04-01\ndue = 2027-03-11\nmpe = 0.25\n",
         "позже срока его действия"},
    };
    const std::string path = TempDir() + "/lab.ini";
    for (const auto &c : cases) {
        // The entry in front is sound and must outlive a bad neighbour; the case's text is
        // appended as the second entry.
        Write(path,
              std::string("[lab]\nname = Лаб\n[calibrator]\nmodel = TVM-12K\nserial = 11-0001\ncertificate = С-2\n"
                          "due = 2027-01-01\nclass = B\n[calibrator]\n") +
                  c.entry);
        LabSettings lab;
        std::string err;
        EXPECT_FALSE(LoadLab(path, lab, err)) << c.entry;
        EXPECT_NE(err.find(c.named), std::string::npos) << c.entry << " -> " << err;
        EXPECT_EQ(FindCalibrator(lab, "12K-0990"), nullptr) << "an unsound entry is not used: " << c.entry;
        EXPECT_EQ(lab.name, "Лаб");
        // True for the one case whose entry repeats the serial of the sound one. There the search
        // must find nothing; in the others the sound entry must still be there.
        const bool twice = std::string(c.entry).find("11-0001") != std::string::npos;
        EXPECT_EQ(FindCalibrator(lab, "11-0001") == nullptr, twice)
            << "a serial given twice leaves both out, which is right is unknown";
    }
}

TEST(ReferenceRegister, ClassesAsTyped) {
    EXPECT_EQ(CalibratorClass("А0"), "А0");
    EXPECT_EQ(CalibratorClass("A0"), "А0") << "Latin A0 is the Cyrillic А0 of the parameters screen";
    // Cyrillic В with spaces around it becomes Latin B. The stored forms differ in script: А0 is
    // kept in Cyrillic, B in Latin, so compare classes after this call and not as typed.
    EXPECT_EQ(CalibratorClass(" В "), "B");
    // An unknown class gives an empty text and not the nearest class.
    EXPECT_EQ(CalibratorClass("A1"), "");
    EXPECT_EQ(CalibratorClasses().size(), 3u);
}

// What a budget takes from the entry: one way of stating the accuracy,
// resolution, drift with the years since the certificate.
TEST(ReferenceRegister, FiguresForTheBudget) {
    ReferenceStandard r = Sound();
    r.resolution_kPa = 0.001;
    r.drift_kPa_per_year = 0.02;
    // 19 days are left in March, then 30, 31, 30, 31 and 31 up to the end of August, and 11 in
    // September: 183. That is about 0.501 of a year, so a drift of 0.02 kPa a year comes to about
    // 0.01 kPa.
    ReferenceFigures f = FiguresOf(r, 2026, 9, 11);  // 183 days after 2026-03-12
    EXPECT_EQ(f.expanded_kPa, 0.05);
    EXPECT_EQ(f.k, 2);
    // A way of stating the accuracy that the entry doesn't use comes out as NaN, so it can't be
    // taken for an error of zero.
    EXPECT_TRUE(std::isnan(f.mpe_kPa));
    EXPECT_TRUE(f.accuracy_class.empty());
    EXPECT_EQ(f.resolution_kPa, 0.001);
    EXPECT_NEAR(f.years_since_calibration, 183 / 365.25, 1e-12);
    EXPECT_NEAR(f.drift_kPa(), 0.02 * 183 / 365.25, 1e-12);
    EXPECT_EQ(FiguresOf(r, 2026, 1, 1).years_since_calibration, 0) << "before the certificate: no drift yet";
    r.expanded_kPa = r.k = 0;
    // Small Latin letters are accepted too and come out as the Cyrillic А0.
    r.accuracy_class = "a0";
    r.drift_kPa_per_year = 0;
    r.date.clear();
    f = FiguresOf(r, 2026, 9, 11);
    EXPECT_EQ(f.accuracy_class, "А0");
    EXPECT_TRUE(std::isnan(f.expanded_kPa));
    // With no yearly drift and no certificate date the drift is unknown, hence NaN, and not the 0
    // given for a day before the certificate.
    EXPECT_TRUE(std::isnan(f.drift_kPa()));
    r.accuracy_class.clear();
    r.mpe_kPa = 0.25;
    EXPECT_EQ(FiguresOf(r, 2026, 9, 11).mpe_kPa, 0.25);
}

// The budget's reference from the entry, each way a certificate states it.
TEST(ReferenceRegister, BudgetReferenceFromTheEntry) {
    ReferenceStandard r = Sound();
    r.resolution_kPa = 0.01;
    r.drift_kPa_per_year = 0.1;
    ReferenceSpec ref;
    // No 29 February lies between the two days, so 365 of them have passed and the drift is 0.1 *
    // 365 / 365.25, just under 0.1 kPa.
    ASSERT_TRUE(SpecOf(r, 2500, 2027, 3, 12, ref));  // a year after 2026-03-12
    EXPECT_EQ(ref.cert_U_kPa, 0.05);
    EXPECT_EQ(ref.cert_k, 2);
    EXPECT_EQ(ref.label, "С-1");
    EXPECT_EQ(ref.resolution_kPa, 0.01);
    EXPECT_NEAR(ref.drift_kPa, 0.1 * 365 / 365.25, 1e-12);
    EXPECT_EQ(ReferenceProblem(ref), "");
    r.expanded_kPa = r.k = 0;
    r.accuracy_class = "A0";
    // ref still holds the U of the first call, so the NaN expected below shows that SpecOf clears
    // what the new entry doesn't state.
    ASSERT_TRUE(SpecOf(r, 2500, 2027, 3, 12, ref));
    ReferenceSpec byClass;
    // Supplies the expected figure, so the test needs no copy of the class's own numbers.
    ASSERT_TRUE(ClassSpec("А0", 2500, byClass));
    EXPECT_TRUE(std::isnan(ref.cert_U_kPa));
    EXPECT_EQ(ref.mpe_range, byClass.mpe_range);
    EXPECT_EQ(ref.p_max_kPa, 2500);
    EXPECT_EQ(ref.resolution_kPa, 0.01) << "the entry's own resolution stays with the class";
    r.accuracy_class.clear();
    r.mpe_kPa = 0.5;
    ASSERT_TRUE(SpecOf(r, 2500, 2027, 3, 12, ref));
    // An error in kPa is carried as a share of the upper pressure: 0.5 / 2500 = 0.0002, with no
    // part that grows with the reading. The product is compared to allow for rounding in the
    // division.
    EXPECT_DOUBLE_EQ(ref.mpe_range * ref.p_max_kPa, 0.5);
    EXPECT_EQ(ref.mpe_reading, 0);
    // U, the class and the permissible error are now all unset.
    r.mpe_kPa = 0;
    EXPECT_FALSE(SpecOf(r, 2500, 2027, 3, 12, ref)) << "no accuracy: no budget from it";
}
