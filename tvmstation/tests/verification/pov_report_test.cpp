// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol record assembled from the verification area, the binding of
// the report library, and a protocol written from the run screen's button.
#include <dlfcn.h>
#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <tvmtest/build_paths.h>

#include "ReportRecord.h"
#include "Unit_4_pov.h"
#include "pov_screens.h"
#include "workbook_reader.h"

using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Checks how the protocol record is filled from a measurement record, how the report library is
// bound, and what the run screen writes when its protocol buttons are pressed. The helpers build a
// TDev by hand; the record tests pass it to the assembling functions and compare the fixed-size
// text fields, while the screen tests put the same data into the global Dev and press buttons on a
// Station. Screen tests open the report library themselves to set its program folder and ask for
// the last path written. The program folder, the candidate list and any replaced hooks are
// process-wide, so they are set before the Station is built and put back at the end of the test.
QString ReportLibrary() { return QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/libxlreport.so"; }

// The size bounds the conversion, so a field filled to its last byte with no terminator can still
// be read. The tests with 'N' and 'S' fill depend on this.
QString Text(const char *field, size_t size) { return station::FromDev(field, size); }
// Takes the length from the array type, so a comparison covers the whole declared field and a
// plain pointer doesn't match by mistake.
template <size_t N>
QString Text(const char (&field)[N]) {
    return Text(field, N);
}

// Compares raw bytes rather than texts: a field that merely starts with a terminator but has
// leftovers behind it counts as not empty.
bool AllZero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Sensor c taking part, 0..400 kPa, tolerance 0.5 %.
void Sensor(TDev &d, int c, const char *name, const char *sn) {
    // A reference into the record, so the settings land in the caller's TDev; fields not named
    // here, such as I_lo and I_hi, keep what they had.
    TSensor &s = d.Sens[c];
    // Both flags are needed for a channel to be reported; channelsVerdictsAndLimits clears one at
    // a time to show it.
    s.IsOn = s.IsUsed = 1;
    std::strcpy(s.Name, name);
    // Name holds two texts, the second starting at byte 40. The protocol joins them with two
    // spaces, here "АИР-20  М-1".
    std::strcpy(s.Name + 40, "М-1"_cp1251);
    std::strcpy(s.SN, sn);
    std::strcpy(s.UnitText, "кПа"_cp1251);
    s.P_lo = 0;
    s.P_hi = 400;
    // Factor is the number of kPa in one sensor unit: 1 for kPa, 1000 in the tests that use МПа.
    // Pressures printed in sensor units are the kPa value divided by it.
    s.Factor = 1;
    s.ErrOk = 0.5f;
}

// Records point i with the same figures in each channel of the row; a test that needs channels to
// differ changes a single Ch afterwards.
void Row(TDev &d, int i, float pEtl, float err) {
    TResult &r = d.Result[i];
    r.IsValid = 1;
    r.P_etl = pEtl;
    // The initialiser is positional, so it depends on the field order of TResultCh. The current
    // follows 0..400 kPa onto 4..20 mA: 200 kPa gives 4 + 200 / 25 = 12 mA. The last figure,
    // 0.0123, is a U the protocol must not print.
    for (TResultCh &m : r.Ch) m = TResultCh{4 + pEtl / 25, pEtl, pEtl, err, 0.0123f};
}

// A measurement record with the calibrator, the conditions and a finished run filled in, but no
// sensors and no rows; the caller owns it and adds those.
std::unique_ptr<TDev> Record() {
    auto d = std::make_unique<TDev>();
    // Must come before the assignments below, which it would wipe. Zeroed bytes also mean no
    // channel is on and no result is valid until a test says so.
    std::memset(d.get(), 0, sizeof(TDev));
    d->P_min = -100;
    d->P_max = 2500;
    std::strcpy(d->I_sn, "1234");
    d->ModelName = "TVM-12KM";  // as the link identified it
    std::strcpy(d->Cond.OwnerName, "Завод"_cp1251);
    std::strcpy(d->Cond.FIO, "Петров"_cp1251);
    std::strcpy(d->Cond.Class, "А0"_cp1251);
    std::strcpy(d->Cond.Temp, "22.0");
    // iPoint below nPoints makes the run count as stopped early, so a test with 2 points taken of
    // 5 gets the "не завершена" ending instead of a pass.
    d->nPoints = d->iPoint = 5;  // the run took all its points
    return d;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name.
class PovReportTest : public QObject {
    Q_OBJECT
private slots:
    // Follows one sensor on channel index 1 through every printed field, with the other three
    // channels left out to show they stay untouched.
    void recordOfOneVerification() {
        auto d = Record();
        Sensor(*d, 1, "АИР-20"_cp1251, "SN-7");
        Row(*d, 0, 0, 0.1f);
        // Leaves records 1 and 2 invalid on purpose: valid records are packed together, so this
        // one becomes protocol row 1, not row 3.
        Row(*d, 3, 200, -0.5f);  // equal to the tolerance: passes
        auto rec = std::make_unique<TAllTextToExcel>();
        // The last argument looks up the method document by sensor name. It answers for "АИР-20"
        // alone, so the test also shows that the lookup gets the first part of Name without the
        // "М-1" behind it.
        report::Assemble(*rec, *d, XLR_KIND_VERIFICATION,
                         [](const QString &name) { return name == "АИР-20" ? QString("МИ 1997-89") : QString(); });
        QCOMPARE(rec->Kind, XLR_KIND_VERIFICATION);
        // The record holds the address of the caller's TDev, not a copy, so the TDev has to
        // outlive it.
        QCOMPARE(static_cast<void *>(rec->pDev), static_cast<void *>(d.get()));
        // Size and Marker are filled in by the assembly itself; the caller hands over a record
        // without them.
        QCOMPARE(rec->Size, int32_t(sizeof(TAllTextToExcel)));
        QCOMPARE(rec->Marker, 0xAA55u);
        const TTextToExcel_Channel &ch = rec->Chan[1];
        QCOMPARE(ch.HasData, 1);
        QCOMPARE(ch.nRows, 2);
        QCOMPARE(Text(ch.Title), QString("первичной поверки датчика давления"));
        QCOMPARE(Text(ch.Owner), QString("Завод"));
        QCOMPARE(Text(ch.Device), QString("АИР-20  М-1"));
        QCOMPARE(Text(ch.SerialNo), QString("SN-7"));
        QCOMPARE(Text(ch.Signal), QString("ток"));
        QCOMPARE(Text(ch.MethodDoc), QString("МИ 1997-89"));
        QCOMPARE(Text(ch.RefModel), QString("TVM-12KM"));  // the calibrator connected, no fixed text
        QCOMPARE(Text(ch.RefSerial), QString("1234"));
        QCOMPARE(Text(ch.RefRange), QString("-100...2500 кПа"));
        QCOMPARE(Text(ch.RefClass), QString("А0"));
        QCOMPARE(Text(ch.Temp), QString("22.0"));
        for (int k = 0; k < 3; ++k) QCOMPARE(Text(ch.UnitHead[k]), QString("кПа"));
        QCOMPARE(Text(ch.UnitHead[3]), QString("%"));  // over the error in %
        // The record alone keeps no hold windows: no budget, so no U (never
        // the library's own figure 0.0123).
        const QStringList row1{"0.0...400.0", "200.0000", "200.0000", "12.0000", "-0.500", "0.500", "нет значения"};
        // Columns are range, reference, measured pressure, current, error, tolerance and U. For
        // record 3 the current is 4 + 200 / 25 = 12 mA, and the error -0.5 keeps its sign.
        for (int k = 0; k < 7; ++k) QCOMPARE(Text(ch.PointRows[1][k]), row1[k]);
        // Rows from nRows on stay zero, so the row after the two that were filled has no stray
        // text.
        QVERIFY(AllZero(ch.PointRows[2], sizeof ch.PointRows[2]));
        QCOMPARE(Text(ch.Conclusion),
                 QString("Датчик давления  АИР-20, зав. № SN-7: соответствует установленным требованиям. "
                         "Правило принятия решения: простая приёмка."));
        QCOMPARE(Text(ch.Date), station::TodayText());
        QCOMPARE(Text(ch.FIO), QString("Петров"));
        QCOMPARE(Text(ch.SheetName), QString("SN-7"));
        // A channel without a sensor taking part is left as zero bytes throughout, not given
        // headings or a conclusion.
        for (int c : {0, 2, 3}) QVERIFY(AllZero(&rec->Chan[c], sizeof rec->Chan[c]));
    }

    // A list 0, 50, 100, 75, 50, 0 % whose 75 % was not recorded: the pairs
    // at 50 and 0 % land on protocol rows 3 and 4 (their ways down), with the
    // limit; they count in the conclusion against the hysteresis limit, and
    // a pair without a value fails.
    void hysteresisBesideTheRows() {
        auto d = Record();
        Sensor(*d, 0, "A", "1");
        Sensor(*d, 1, "B", "2");
        // Six points are counted as taken although record 3 stays invalid, so the run is complete
        // and the verdict isn't "не завершена".
        d->nPoints = d->iPoint = 6;
        // The span turns set points in percent into pressure: 50 % of 400 kPa is 200 kPa, which is
        // why the rows below use set[i] * 4.
        d->Pov_Span = 400;
        // The pair at 50 % has errors 0.2 and -0.2, so its hysteresis is 0.4; the pair at 0 % has
        // 0.1 both ways, so 0.
        const float set[] = {0, 50, 100, 75, 50, 0}, err[] = {0.1f, 0.2f, 0.1f, 0, -0.2f, 0.1f};
        for (int i = 0; i < 6; ++i) {
            d->Points[i] = TPoint{set[i], 10};
            if (i != 3) Row(*d, i, set[i] * 4, err[i]);
        }
        // Spoils the way down at 0 % for channel index 1 alone, leaving channel index 0 to show
        // the numeric pairs.
        d->Result[5].Ch[1].Err_pct = TVM_NOVALUE;
        // A limit of 0 means none was given, and the sensor's tolerance of 0.5 is used. The pair
        // of 0.4 then passes at 0.5, fails at 0.3 and passes at 0.4, since a value equal to the
        // limit is within it.
        const struct {
            float limit;
            const char *limitText, *verdict;
        } cases[] = {{0, "0.500", ": соответствует"},
                     {0.3f, "0.300", ": не соответствует"},
                     {0.4f, "0.400", ": соответствует"}};
        for (const auto &c : cases) {
            report::LabNote note;
            note.hystLimit[0] = c.limit;
            auto rec = std::make_unique<TAllTextToExcel>();
            auto hyst = std::make_unique<TAllHystToExcel>();
            // The same note goes to both calls: this one judges the conclusion with the hysteresis
            // limit, the next prints that limit beside the rows, and the two must agree.
            report::Assemble(*rec, *d, XLR_KIND_VERIFICATION, {}, true, note);
            procedure::AssembleHysteresis(*hyst, *d, note);
            QCOMPARE(hyst->Size, int32_t(sizeof(TAllHystToExcel)));
            QCOMPARE(hyst->Marker, 0xAA55u);
            const TTextToExcel_Hyst &h = hyst->Chan[0];
            // Six points less the one not recorded. Points 4 and 5 therefore move up to protocol
            // rows 3 and 4, and the hysteresis texts have to follow that shift.
            QCOMPARE(rec->Chan[0].nRows, 5);
            QCOMPARE(Text(h.Limit), QString(c.limitText));
            const QStringList rows{"", "", "", "0.400", "0.000", ""};
            // The value stands on the row of the way down; the way up at 50 % and 0 %, rows 1 and
            // 0, stays blank.
            for (int r = 0; r < 6; ++r) QCOMPARE(Text(h.Rows[r]), rows[r]);
            // The errors themselves are within 0.5 in this channel, so a failure at the limit 0.3
            // can come from the hysteresis alone.
            QVERIFY2(Text(rec->Chan[0].Conclusion).contains(c.verdict), qPrintable(Text(rec->Chan[0].Conclusion)));
            // Channel 2: the pair at 0 % has no value.
            QCOMPARE(Text(hyst->Chan[1].Rows[4]), QString("—"));
            QVERIFY(Text(rec->Chan[1].Conclusion).contains(": не соответствует"));
            QVERIFY(AllZero(&hyst->Chan[2], sizeof hyst->Chan[2]));
        }
        // A list that only goes up has no pairs: nothing beside the rows.
        d->Points[4].Prc = 150;
        // With 150 and 200 in place of the second 50 and 0, no set point occurs twice and nothing
        // can be paired.
        d->Points[5].Prc = 200;
        // A fresh zeroed record, so texts from the cases above can't be taken for output of this
        // call.
        auto hyst = std::make_unique<TAllHystToExcel>();
        procedure::AssembleHysteresis(*hyst, *d);
        // The limit is left out along with the rows: a limit with no pair to compare against isn't
        // printed.
        QVERIFY(AllZero(hyst->Chan[0].Limit, sizeof hyst->Chan[0].Limit));
        QVERIFY(AllZero(hyst->Chan[0].Rows, sizeof hyst->Chan[0].Rows));
    }

    // Covers which channels are reported, how many rows fit, and what happens with no rows and
    // with overfull texts; later parts reuse the same two records.
    void channelsVerdictsAndLimits() {
        auto d = Record();
        Sensor(*d, 0, "A", "1");
        Sensor(*d, 1, "B", "2");
        Sensor(*d, 2, "C", "3");
        d->Sens[2].IsUsed = 0;  // found but not used
        d->Sens[3].IsUsed = 1;  // used but not on
        d->Cond.IsPeriodic = 1;
        // Fills 45 points, five more than the protocol can show, and puts the 9 % error in the
        // very last one, where no printed row reveals it.
        for (int i = 0; i < 45; ++i) Row(*d, i, float(i), i == 44 ? 9.0f : 0.2f);
        d->Result[10].Ch[1].Err_pct = -0.51f;
        d->Result[11].Ch[0].U = TVM_NOVALUE;
        auto rec = std::make_unique<TAllTextToExcel>();
        report::Assemble(*rec, *d, XLR_KIND_VERIFICATION, {});
        QCOMPARE(rec->Chan[0].nRows, 40);  // the last ten records are never reported
        // Row 44 is not shown, yet it is one of the run's points: the
        // conclusion is the run's verdict over all of them.
        QVERIFY(Text(rec->Chan[0].Conclusion).contains(": не соответствует"));
        QVERIFY(Text(rec->Chan[1].Conclusion).contains(": не соответствует"));
        QCOMPARE(Text(rec->Chan[0].PointRows[11][6]), QString("нет значения"));
        // The wording follows Cond.IsPeriodic, set above; with the flag at zero, as in
        // recordOfOneVerification, the title says "первичной".
        QCOMPARE(Text(rec->Chan[0].Title), QString("периодической поверки датчика давления"));
        for (int c : {2, 3}) QVERIFY(AllZero(&rec->Chan[c], sizeof rec->Chan[c]));

        // No rows at all: no data, and nothing against the sensor.
        for (TResult &r : d->Result) r.IsValid = 0;
        // Assembles into the record already used, so the zeros checked next also show that the
        // earlier 40 rows and HasData don't survive a second call.
        report::Assemble(*rec, *d, XLR_KIND_CALIBRATION, {});
        QCOMPARE(rec->Chan[0].HasData, 0);
        QCOMPARE(rec->Chan[0].nRows, 0);
        // With no points there is nothing to judge, and an empty table must not lead to a
        // conclusion that the sensor conforms.
        QVERIFY2(!Text(rec->Chan[0].Conclusion).contains(": соответствует"), qPrintable(Text(rec->Chan[0].Conclusion)));
        QCOMPARE(Text(rec->Chan[0].Title), QString("калибровки датчика давления"));
        // Full-length texts without terminators stay inside their fields.
        std::memset(d->Sens[0].Name, 'N', sizeof d->Sens[0].Name);
        // Fills the 20 bytes of SN without a terminator; reading past the field would show up as
        // extra characters in SheetName.
        std::memset(d->Sens[0].SN, 'S', sizeof d->Sens[0].SN);
        // The reference in sensor units is the pressure divided by Factor. At zero the cell stays
        // blank instead of showing infinity.
        d->Sens[0].Factor = 0;
        Row(*d, 0, 10, 0);
        report::Assemble(*rec, *d, XLR_KIND_VERIFICATION, {});
        // 39 characters from the first part, two spaces and 38 from the second make 79. The first
        // part ends at 39 although byte 39 is filled too.
        QCOMPARE(Text(rec->Chan[0].Device), QString(39, 'N') + "  " + QString(38, 'N'));  // cut to 79
        QCOMPARE(Text(rec->Chan[0].SheetName), QString(20, 'S'));                         // the whole field, no further
        QCOMPARE(Text(rec->Chan[0].PointRows[0][1]), QString());  // no factor, no reference in sensor units
    }

    // What the conclusion says: a row without an error value or a run
    // stopped before its last point is never judged as passed.
    void conclusionOfEachRun_data() {
        // The first row of the run is within tolerance in each case, so the ending depends on this
        // second error and on the number of points taken.
        QTest::addColumn<float>("err");  // the second row's error
        QTest::addColumn<int>("taken");  // points the run took of 5
        QTest::addColumn<QString>("ending");
        QTest::newRow("all within") << 0.2f << 5 << ": соответствует установленным";
        QTest::newRow("one beyond") << 0.7f << 5 << ": не соответствует установленным";
        // A missing value or a NaN fails a finished run. NaN needs its own case because
        // comparisons with it are false, so a plain "beyond the tolerance" test would let it
        // through.
        QTest::newRow("no value") << TVM_NOVALUE << 5 << ": не соответствует установленным";
        QTest::newRow("not a number") << std::nanf("") << 5 << ": не соответствует установленным";
        QTest::newRow("stopped early") << 0.2f << 2 << " не завершена.";
        // One error beyond the tolerance settles the matter: 0.7 against 0.5 can't be mended by
        // the points not taken, so the failure comes before "не завершена".
        QTest::newRow("stopped early, one beyond") << 0.7f << 2 << ": не соответствует установленным";
    }
    void conclusionOfEachRun() {
        QFETCH(float, err);
        QFETCH(int, taken);
        QFETCH(QString, ending);
        auto d = Record();
        Sensor(*d, 0, "A", "1");
        Row(*d, 0, 0, 0.1f);
        Row(*d, 1, 100, err);
        // Overrides the 5 that Record sets; nPoints stays 5.
        d->iPoint = taken;
        auto rec = std::make_unique<TAllTextToExcel>();
        report::Assemble(*rec, *d, XLR_KIND_VERIFICATION, {});
        QVERIFY2(Text(rec->Chan[0].Conclusion).contains(ending), qPrintable(Text(rec->Chan[0].Conclusion)));
        // The missing-value mark lies below TVM_NOVALUE_LIMIT, and NaN needs its own check since
        // it compares false with everything. In both cases the error cell is blank, so no odd
        // number gets printed.
        if (err < TVM_NOVALUE_LIMIT || std::isnan(err)) QCOMPARE(Text(rec->Chan[0].PointRows[1][4]), QString());
    }

    // The calibration protocol's U, from the point's budget, in the unit
    // printed over it with its k and P.
    void calibrationUncertaintyInTheSensorUnit() {
        auto d = Record();
        Sensor(*d, 0, "A", "1");
        std::strcpy(d->Sens[0].UnitText, "МПа"_cp1251);
        d->Sens[0].Factor = 1000;  // kPa per MPa
        d->Sens[0].I_lo = 4;
        d->Sens[0].I_hi = 20;
        Row(*d, 0, 200, 0.1f);
        d->Result[0].Ch[0].U = 0.25f;  // the library's own figure: not printed
        // Starts from the rules the record itself gives, then replaces just the parts that feed
        // the budget.
        procedure::RunRules rules = procedure::RulesOf(*d, XLR_KIND_CALIBRATION, {});
        // With k = 2 the certificate's 0.5 kPa is a standard uncertainty of 0.25 kPa. With no
        // other part, doubling it again gives back U = 0.5 kPa, which makes the expected text easy
        // to check by hand.
        rules.reference.cert_U_kPa = 0.5;  // U = 0.5 kPa, k = 2: the budget's only part
        // Any current error or resolution left here would add to the budget and move U away from
        // 0.5 kPa.
        rules.current.mpe_mA = rules.current.resolution_mA = 0;
        procedure::PointWindows windows{};
        // The windows are otherwise zero, so they add no scatter, but marking them taken is what
        // lets the points have a budget.
        for (procedure::PointWindow &w : windows) w.taken = true;
        const procedure::RunResults results = procedure::JudgeRun(*d, rules, true, &windows);
        auto rec = std::make_unique<TAllTextToExcel>();
        // Takes results already judged with the windows, unlike report::Assemble, which judges
        // from the record alone and so has no U to print.
        procedure::AssembleReport(*rec, *d, XLR_KIND_CALIBRATION, {}, results);
        QCOMPARE(Text(rec->Chan[0].UnitHead[3]), QString("МПа; k = 2, P = 0.95"));
        // 0.5 kPa / 1000 = 0.0005 MPa, printed to two significant digits; the same rule gives
        // "0.50" in kPa below.
        QCOMPARE(Text(rec->Chan[0].PointRows[0][6]), QString("0.00050"));
        QCOMPARE(Text(rec->Chan[0].PointRows[0][1]), QString("0.2000"));
        // Without a factor U stays in kPa and is headed so.
        d->Sens[0].Factor = 0;
        // The run is judged again because the earlier results were worked out with the factor
        // 1000.
        procedure::AssembleReport(*rec, *d, XLR_KIND_CALIBRATION, {}, procedure::JudgeRun(*d, rules, true, &windows));
        QCOMPARE(Text(rec->Chan[0].UnitHead[3]), QString("кПа; k = 2, P = 0.95"));
        QCOMPARE(Text(rec->Chan[0].PointRows[0][6]), QString("0.50"));
    }

    // The protocols as a reader sees them.
    void protocolsReadBack() {
        // Gives the library a folder for this test's workbooks; reports.last() below names the one
        // written most recently.
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        report::Link link({protocoltest::ReportLibrary()}, {}, {});
        QVERIFY(link.IsBound());
        auto d = Record();
        // Record leaves Size at zero, and here the library itself receives the TDev through the
        // record's pointer.
        d->Size = TDEV_SIZE;
        Sensor(*d, 0, "A", "V-1");
        std::strcpy(d->Sens[0].UnitText, "МПа"_cp1251);
        d->Sens[0].Factor = 1000;
        // The range is in sensor units: 0.4 МПа times the factor 1000 is the usual 400 kPa.
        d->Sens[0].P_hi = 0.4f;
        Row(*d, 0, 0, 0.1f);
        Row(*d, 1, 200, TVM_NOVALUE);
        d->Result[1].Ch[0].U = 2.0f;
        auto rec = std::make_unique<TAllTextToExcel>();
        report::Assemble(*rec, *d, XLR_KIND_VERIFICATION, {});
        // Form returns 0 when the workbook was written; an unbound link returns 1, as
        // bindingMessages checks.
        QCOMPARE(link.Form(*rec), 0);
        // Cells are named by sheet index and address. F30 and F31 are the heading and unit of the
        // column, F32 is the first point and F33 the second, the one without an error value.
        QStringList v = protocoltest::ReadCells(reports.last(), {"0!F30", "0!F31", "0!F33", "0!A44"});
        // An empty list means the reader could not run. The skip comes after Form, so writing the
        // workbook is tested even without it.
        if (v.isEmpty()) QSKIP("python3 with openpyxl is not installed");
        QCOMPARE(v[0], QString("Приведённая погрешность, %"));
        QCOMPARE(v[1], QString("%"));
        QCOMPARE(v[2], QString());  // no value: no data
        QVERIFY2(v[3].contains(": не соответствует установленным"), qPrintable(v[3]));
        // Same data as a calibration: column F now carries U instead of the error, so heading,
        // unit and cell must all change.
        report::Assemble(*rec, *d, XLR_KIND_CALIBRATION, {});
        QCOMPARE(link.Form(*rec), 0);
        v = protocoltest::ReadCells(reports.last(), {"0!F30", "0!F31", "0!F33"});
        QCOMPARE(v[0], QString("Расширенная неопределённость U"));
        QCOMPARE(v[1], QString("МПа; k = 2, P = 0.95"));
        QCOMPARE(v[2], QString("нет значения"));  // judged from the record alone: no budget
    }

    // Tries a missing file, a library lacking the function, and a good one behind a missing one,
    // collecting what the operator would be told.
    void bindingMessages() {
        QStringList told;
        auto tell = [&](const QString &m) { told << m; };
        {
            report::Link none({"/nonexistent/libxlreport.so"}, tell, {});
            QVERIFY(!none.IsBound());
            // Calling an unbound link is allowed and reports failure by its result; the exact list
            // compared below shows that it adds no message.
            QCOMPARE(none.Form(TAllTextToExcel{}), 1);
        }
        {
            report::Link other({tvmtest::built::tvm_library}, tell, {});  // a library without FormReport
            QVERIFY(!other.IsBound());
        }
        // One message for each failed link, in order: the file not found, then the file found but
        // without the function.
        QCOMPARE(told, (QStringList{"Библиотека libxlreport.so не найдена!", "Функция FormReport() не найдена!"}));
        // Candidates are tried in turn. The missing first one isn't reported when a later one
        // binds, so the count stays at two.
        report::Link real({"/nonexistent/libxlreport.so", ReportLibrary()}, tell, {});
        QVERIFY(real.IsBound());
        QCOMPARE(told.size(), 2);
    }

    // With LibreOffice (here a stand-in "soffice" on PATH that writes the
    // PDF), each protocol button has its "PDF" choice beside it.
    void pdfChoiceWhereLibreOfficeIsInstalled() {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("template_xml"));
        QDir().mkpath(dir.filePath("tools"));
        const QString tplDir = QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/template_xml";
        for (const QString &f : QDir(tplDir).entryList(QDir::Files))
            QVERIFY(QFile::copy(tplDir + "/" + f, dir.filePath("template_xml/" + f)));
        QFile tool(dir.filePath("tools/soffice"));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The script relies on the order in which the library passes its arguments: the seventh is
        // the output folder and the eighth the workbook. It writes a PDF of the same base name
        // there.
        tool.write("#!/bin/sh\nb=$(basename \"$8\" .xlsx)\necho '%PDF-1.4' > \"$7/$b.pdf\"\n");
        tool.close();
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.filePath("tools").toLocal8Bit() + ":" + oldPath);
        qputenv("TVM_NO_SHOW", "1");
        // Opening a library that is already loaded gives the same instance, so the folder set here
        // and the path read here are the ones the program's own link uses.
        void *lib = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        auto setDir = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetReportProgramDir"));
        auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib, "GetLastReportPath"));
        setDir(dir.path().toUtf8().constData());
        protocoltest::ChosenFolder chosen(dir.filePath("reports"));
        // Points the screen at the built library; this has to be in place before the Station
        // creates its frame.
        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
        {
            VirtualClock clock;
            Station st;
            TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
            QVERIFY(pov.pn_ProtPovPdf->isVisibleTo(&pov) && pov.pn_ProtCalibPdf->isVisibleTo(&pov));
            // There is nothing to write a protocol about before a run, so the button is shown but
            // disabled until Stop.
            QVERIFY(!pov.pn_ProtPovPdf->isEnabled());
            QTest::qWait(20);  // the deferred load of the parameters, before the rows
            Sensor(::Dev, 0, "АИР-20"_cp1251, "SN-4711");
            for (int i = 0; i < 3; ++i) Row(::Dev, i, 100.0f * i, 0.1f);
            pov.Stop();
            QVERIFY(pov.pn_ProtPovPdf->isEnabled());
            st.form->SelectMode(3);
            QCoreApplication::processEvents();
            stationtest::Screenshot(st.form.get(), "mode4_protocols_pdf");
            povtest::Press(pov.pn_ProtPovPdf);
            // The press returns before the conversion ends; the wait keeps events running, and the
            // PDF may be looked for once PdfBusy is false.
            QTRY_VERIFY_WITH_TIMEOUT(!pov.PdfBusy(), 60000);
            const QString written = QString::fromUtf8(lastPath());
            QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
            const QString pdf = written.left(written.size() - 5) + ".pdf";
            QVERIFY2(QFileInfo(pdf).isFile(), qPrintable(pdf));
        }
        qputenv("PATH", oldPath);
        // Clears the folder while the library is still open, since the function pointer is of no
        // use after dlclose. The block above has already destroyed the Station.
        setDir(nullptr);
        dlclose(lib);
        TFrame_Mode_4_Pov::ReportCandidates.clear();
    }

    // LibreOffice takes seconds: the conversion (a stand-in soffice that
    // sleeps) runs while the window goes on answering events, its button
    // shows it is busy, and the operator is told where the protocol and the
    // PDF are, or that the PDF failed.
    void pdfInTheBackground_data() {
        QTest::addColumn<QByteArray>("soffice");
        QTest::addColumn<QString>("told");
        QTest::newRow("done") << QByteArray("sleep 2\nb=$(basename \"$8\" .xlsx)\necho '%PDF-1.4' > \"$7/$b.pdf\"\n")
                              << "PDF записан: ";
        // Exits with an error and leaves no file, so the screen has to report the failure rather
        // than name a PDF.
        QTest::newRow("failed") << QByteArray("sleep 2\nexit 1\n") << "Не удалось сделать PDF из ";
    }
    void pdfInTheBackground() {
        QFETCH(QByteArray, soffice);
        QFETCH(QString, told);
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("template_xml"));
        QDir().mkpath(dir.filePath("tools"));
        const QString tplDir = QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/template_xml";
        for (const QString &f : QDir(tplDir).entryList(QDir::Files))
            QVERIFY(QFile::copy(tplDir + "/" + f, dir.filePath("template_xml/" + f)));
        QFile tool(dir.filePath("tools/soffice"));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n" + soffice);
        tool.close();
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.filePath("tools").toLocal8Bit() + ":" + oldPath);
        qputenv("TVM_NO_SHOW", "1");
        void *lib = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        auto setDir = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetReportProgramDir"));
        auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib, "GetLastReportPath"));
        setDir(dir.path().toUtf8().constData());
        protocoltest::ChosenFolder chosen(dir.filePath("reports"));
        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
        QStringList opened;
        const auto openFolder = TFrame_Mode_4_Pov::OpenFolder;
        // The hook records the folder instead of opening a file manager. It refers to the local
        // list, so the original must be put back before the test ends.
        TFrame_Mode_4_Pov::OpenFolder = [&](const QString &folder) { opened << folder; };
        {
            VirtualClock clock;
            Station st;
            TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
            Sensor(::Dev, 0, "АИР-20"_cp1251, "SN-4711");
            for (int i = 0; i < 3; ++i) Row(::Dev, i, 100.0f * i, 0.1f);
            pov.Stop();
            st.form->SelectMode(3);
            QVERIFY(pov.lab_Written->isHidden());

            povtest::Press(pov.pn_ProtPovPdf);
            // Read straight after the press: the workbook is written within the press, and just
            // the conversion to PDF goes on in the background.
            const QString written = QString::fromUtf8(lastPath());
            QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
            QVERIFY2(pov.PdfBusy(), "the press returned before LibreOffice finished");
            QCOMPARE(pov.pn_ProtPovPdf->caption(), QString("PDF…"));
            // Both PDF buttons are locked while one conversion runs, not just the one pressed.
            QVERIFY(!pov.pn_ProtPovPdf->isEnabled() && !pov.pn_ProtCalibPdf->isEnabled());
            QVERIFY(pov.lab_Written->isVisibleTo(&pov));
            QCOMPARE(pov.lab_Written->text(), "Протокол записан: " + written);
            int ticks = 0;
            QTimer tick;
            // Counts timer events during the conversion; they are delivered only if the window's
            // event loop keeps running.
            connect(&tick, &QTimer::timeout, [&] { ++ticks; });
            tick.start(20);
            QTRY_VERIFY_WITH_TIMEOUT(!pov.PdfBusy(), 60000);
            // Two seconds at 20 ms would allow about 100 ticks. Asking for 10 leaves room for a
            // slow machine, yet a press that blocked would not reach it.
            QVERIFY2(ticks >= 10, qPrintable(QString("events answered while converting: %1").arg(ticks)));
            QCOMPARE(pov.pn_ProtPovPdf->caption(), QString("PDF"));
            QVERIFY(pov.pn_ProtPovPdf->isEnabled());
            QVERIFY2(pov.lab_Written->text().contains(told), qPrintable(pov.lab_Written->text()));
            // Cuts four characters, "xlsx", and keeps the dot, so "pdf" is enough here.
            const QString pdf = written.left(written.size() - 4) + "pdf";
            // The expected message doubles as the switch: it starts with "PDF" in the "done" case,
            // and in the "failed" case no file may exist.
            QCOMPARE(QFileInfo(pdf).isFile(), told.startsWith("PDF"));
            if (told.startsWith("PDF")) QVERIFY(pov.lab_Written->text().endsWith(pdf));
            stationtest::Screenshot(st.form.get(), QString("mode4_protocol_written_") + QTest::currentDataTag());
            povtest::Press(pov.pn_OpenFolder);
            // One press opens one folder, the one holding the workbook, whether or not the PDF was
            // made.
            QCOMPARE(opened, QStringList{QFileInfo(written).absolutePath()});
        }
        TFrame_Mode_4_Pov::OpenFolder = openFolder;
        qputenv("PATH", oldPath);
        setDir(nullptr);
        dlclose(lib);
        TFrame_Mode_4_Pov::ReportCandidates.clear();
    }

    // The C library in the operators' locale writes "0,0...400,0"; the
    // protocol's point rows keep "." like its conditions (read back with
    // openpyxl).
    void numbersInTheProtocolKeepThePoint() {
        // With a null locale the call merely asks for the current one. The answer is copied
        // because a later setlocale may overwrite the string it points to.
        const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
        // A null result means the locale is missing and nothing was changed, so the test can skip
        // with nothing to restore.
        if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
            QSKIP("locale ru_RU.UTF-8 not generated (scripts/install-deps)");
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("template_xml"));
        const QString tplDir = QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/template_xml";
        for (const QString &f : QDir(tplDir).entryList(QDir::Files))
            QVERIFY(QFile::copy(tplDir + "/" + f, dir.filePath("template_xml/" + f)));
        qputenv("TVM_NO_SHOW", "1");
        void *lib = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        auto setDir = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetReportProgramDir"));
        auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib, "GetLastReportPath"));
        setDir(dir.path().toUtf8().constData());
        protocoltest::ChosenFolder chosen(dir.filePath("reports"));
        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
        // Declared outside the block because the workbook is read after the Station has gone.
        QString written;
        {
            VirtualClock clock;
            Station st;
            TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
            Sensor(::Dev, 0, "АИР-20"_cp1251, "SN-4711");
            for (int i = 0; i < 3; ++i) Row(::Dev, i, 100.0f * i, 0.1f);
            pov.Stop();
            povtest::Press(pov.pn_ProtPov);
            written = QString::fromUtf8(lastPath());
        }
        // Restored before the checks: a failed QVERIFY leaves the function at once, and the comma
        // locale would carry over into the tests that follow.
        std::setlocale(LC_NUMERIC, before.constData());
        setDir(nullptr);
        dlclose(lib);
        TFrame_Mode_4_Pov::ReportCandidates.clear();
        QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));

        QProcess py;
        // Tries the system's interpreter first, which may have openpyxl when another python3
        // earlier on PATH doesn't.
        py.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                 {"-c",
                  "import sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                  "print('|'.join(str(c.value) for r in ws.iter_rows(min_row=32, max_row=34)\n"
                  "               for c in r if c.value is not None))\n"
                  "print(ws['I15'].value)\n",
                  written});
        QVERIFY(py.waitForFinished(30000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split('\n');
        // The script prints two lines: the filled cells of rows 32 to 34, one row for each of the
        // three points, joined by "|", and then cell I15.
        QCOMPARE(lines.size(), 2);
        const QStringList cells = lines[0].split('|');
        // range, reference and pressure, current, error, tolerance
        for (const char *text :
             {"0.0...400.0", "100.0000", "200.0000", "4.0000", "8.0000", "12.0000", "0.100", "0.500"})
            QVERIFY2(cells.contains(QString(text)), qPrintable(QString(text) + " in " + lines[0]));
        // Looks for a comma between two digits, so a comma in ordinary text doesn't count as a
        // decimal comma.
        for (const QString &cell : cells) QVERIFY2(!cell.contains(QRegularExpression("\\d,\\d")), qPrintable(cell));
        // the calibrator's range, "%.0f...%.0f кПа"
        QVERIFY2(QRegularExpression("^-?\\d+\\.\\.\\.-?\\d+ кПа$").match(lines[1]).hasMatch(), qPrintable(lines[1]));
    }

    void protocolFromTheRunScreen() {
        // The templates in a folder of the test's own; the workbook is not opened.
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("template_xml"));
        const QString tplDir = QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/template_xml";
        for (const QString &f : QDir(tplDir).entryList(QDir::Files))
            QVERIFY(QFile::copy(tplDir + "/" + f, dir.filePath("template_xml/" + f)));
        qputenv("TVM_NO_SHOW", "1");
        void *lib = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        auto setDir = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetReportProgramDir"));
        auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib, "GetLastReportPath"));
        QVERIFY(setDir && lastPath);
        setDir(dir.path().toUtf8().constData());
        protocoltest::ChosenFolder chosen(dir.filePath("reports"));

        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
        QStringList told;
        // Installed before the Station is built, so a complaint made while the screen binds the
        // library would be caught.
        TFrame_Mode_4_Pov::ReportBindMessage = [&](const QString &m) { told << m; };
        VirtualClock clock;
        Station st;
        QVERIFY(told.isEmpty());
        TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
        // Disabled at first and enabled by Stop below, once there are rows to report.
        QVERIFY(!pov.pn_ProtPov->isEnabled());
        Sensor(::Dev, 0, "АИР-20"_cp1251, "SN-4711");
        for (int i = 0; i < 3; ++i) Row(::Dev, i, 100.0f * i, 0.1f);
        pov.Stop();  // as at the end of a run
        QVERIFY(pov.pn_ProtPov->isEnabled());
        QCOMPARE(pov.pn_ProtPov->fontColor(), QColor(Qt::white));
        povtest::Press(pov.pn_ProtPov);
        const QString written = QString::fromUtf8(lastPath());
        QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
        QVERIFY(QFileInfo(written).fileName().startsWith("Протокол поверки ДД"));
        // The serial number is in the first worksheet (read with Python's zip reader).
        QProcess py;
        // Uses just Python's standard library: a workbook is a zip archive, and the serial number
        // is searched for in the bytes of its parts.
        py.start("python3", {"-c",
                             "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                             "print(any(b'SN-4711' in z.read(n) for n in z.namelist()))",
                             written});
        if (!py.waitForFinished(20000) || py.exitCode() != 0) QSKIP("python3 not available");
        QCOMPARE(py.readAllStandardOutput().trimmed(), QByteArray("True"));
        // The "PDF" choice is there exactly where LibreOffice is installed.
        auto pdfAvailable = reinterpret_cast<int32_t (*)()>(dlsym(lib, "ReportPdfAvailable"));
        QVERIFY(pdfAvailable);
        // Compares with the library's own answer instead of a fixed value, so the test holds on
        // machines with and without LibreOffice.
        QCOMPARE(pov.pn_ProtPovPdf->isVisibleTo(&pov), pdfAvailable() == 1);
        setDir(nullptr);
        dlclose(lib);
        TFrame_Mode_4_Pov::ReportCandidates.clear();
        TFrame_Mode_4_Pov::ReportBindMessage = nullptr;
    }
    // Protocols go where the desktop keeps documents (xdg-user-dirs'
    // "Документы"), not beside the program in the build tree, until the
    // operator chooses a folder; the choice outlives the screen.
    void protocolsInTheDocumentsFolderOrTheChosenOne() {
        QTemporaryDir home;
        const QStringList vars{"HOME", "XDG_CONFIG_HOME", "TVM_PARAM_DIR"};
        QList<QByteArray> saved;
        for (const QString &v : vars) saved << qgetenv(qPrintable(v));
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        QDir().mkpath(home.filePath(".config"));
        // The file in which the desktop keeps its folder names; the Cyrillic name and the $HOME in
        // it both have to be resolved.
        QFile dirs(home.filePath(".config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
        dirs.close();
        // Without TVM_PARAM_DIR the settings are the user's configuration.
        qunsetenv("TVM_PARAM_DIR");
        QCOMPARE(protocols::SettingsFile(), home.filePath(".config/tvm/tvmstation.conf"));
        // From here on the settings go into the test's own folder, which both Stations below
        // share.
        qputenv("TVM_PARAM_DIR", home.filePath("params").toUtf8());

        // The library as the build tree has it: templates beside it, and
        // without the station's folder it would write into bin/reports.
        qputenv("TVM_NO_SHOW", "1");
        void *lib = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib, "GetLastReportPath"));
        auto setDir = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetReportProgramDir"));
        QVERIFY(lastPath && setDir);
        const QString bin = QFileInfo(tvmtest::built::tvm_library).absolutePath();
        setDir(bin.toUtf8().constData());
        // Counts what is already there, since earlier runs may have left workbooks; the later
        // check is that the number hasn't grown.
        const int inBin = QDir(bin + "/reports").entryList({"*.xlsx"}, QDir::Files).size();
        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
        const QString chosen = home.filePath("Протоколы поверки");
        int asked = 0;
        // What the replaced question replies with: a folder stands for a choice, an empty string
        // for a cancelled dialog. The hook reads it by reference, so changing it later changes the
        // reply.
        QString answer = chosen, openedAt;
        // Kept for two uses: it is called directly below to test the real dialog, and put back at
        // the end.
        const auto ask = TFrame_Mode_4_Pov::AskProtocolFolder;
        TFrame_Mode_4_Pov::AskProtocolFolder = [&](QWidget *, const QString &current) {
            ++asked;
            openedAt = current;
            return answer;
        };
        // Does a whole run's worth: fills Dev, stops the run, presses the calibration button and
        // returns the path of the workbook just written.
        auto writeProtocol = [&](TFrame_Mode_4_Pov &pov) {
            Sensor(::Dev, 0, "АИР-20"_cp1251, "SN-4711");
            for (int i = 0; i < 3; ++i) Row(::Dev, i, 100.0f * i, 0.1f);
            pov.Stop();
            povtest::Press(pov.pn_ProtCalib);
            return QString::fromUtf8(lastPath());
        };
        {
            VirtualClock clock;
            Station st;
            TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
            const QString written = writeProtocol(pov);
            QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
            QCOMPARE(QFileInfo(written).absolutePath(), home.filePath("Документы/reports"));
            QCOMPARE(pov.lab_Written->text(), "Протокол записан: " + written);
            QCOMPARE(QDir(bin + "/reports").entryList({"*.xlsx"}, QDir::Files).size(), inBin);
            st.form->SelectMode(3);
            QCoreApplication::processEvents();
            stationtest::Screenshot(st.form.get(), "mode4_protocol_in_documents");
            // The program's own question: Qt's folder dialog, in Russian,
            // opened where the protocols go now (cancelled here).
            QVERIFY(station::InstallQtRussian());
            QString shownAt, title;
            QStringList buttons;
            // The question blocks in a modal dialog, so it is examined and closed from a timer
            // that the dialog's own event loop serves.
            QTimer closer;
            connect(&closer, &QTimer::timeout, [&] {
                auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                // The timer may fire before the dialog is up; it then simply tries again 50 ms
                // later.
                if (!d || !d->isVisible()) return;
                closer.stop();
                shownAt = d->directory().absolutePath();
                title = d->windowTitle();
                // Strips "&", which marks the shortcut letter, so the captions can be compared as
                // plain words.
                for (QPushButton *b : d->findChildren<QPushButton *>())
                    if (b->isVisible()) buttons << b->text().remove('&');
                stationtest::Screenshot(d, "protocol_folder_dialog");
                d->reject();
            });
            closer.start(50);
            // Calls the real question, not the replacement; rejecting the dialog gives an empty
            // string, and the next checks show that no choice was stored.
            QCOMPARE(ask(&pov, protocols::Folder()), QString());
            QCOMPARE(shownAt, home.filePath("Документы/reports"));
            QCOMPARE(title, QString("Папка протоколов"));
            QVERIFY2(buttons.contains("Отмена") && buttons.contains("Открыть"), qPrintable(buttons.join(", ")));
            QVERIFY(protocols::Chosen().isEmpty());
            QVERIFY(pov.pn_ProtFolder->isVisibleTo(&pov));
            // This press goes through the replaced hook, which answers with the chosen folder at
            // once.
            povtest::Press(pov.pn_ProtFolder);
            QCOMPARE(asked, 1);
            QCOMPARE(openedAt, home.filePath("Документы/reports"));  // where they go now
            QVERIFY(pov.lab_Written->text().contains(chosen));
        }
        {
            VirtualClock clock;
            Station st;  // the program started again
            TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
            QVERIFY(pov.pn_ProtFolder->toolTip().contains(chosen));
            const QString written = writeProtocol(pov);
            // Nothing was asked in this Station yet, so the folder can only have come from the
            // stored settings.
            QCOMPARE(QFileInfo(written).absolutePath(), chosen);
            answer.clear();  // a cancelled dialog keeps the choice
            povtest::Press(pov.pn_ProtFolder);
            QCOMPARE(asked, 2);
            QCOMPARE(QFileInfo(writeProtocol(pov)).absolutePath(), chosen);
            // Two protocols were written in this Station, and the second did not overwrite the
            // first.
            QCOMPARE(QDir(chosen).entryList({"*.xlsx"}, QDir::Files).size(), 2);
        }
        TFrame_Mode_4_Pov::AskProtocolFolder = ask;
        TFrame_Mode_4_Pov::ReportCandidates.clear();
        setDir(nullptr);
        dlclose(lib);
        for (int k = 0; k < vars.size(); ++k) qputenv(qPrintable(vars[k]), saved[k]);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(PovReportTest)
#include "pov_report_test.moc"
