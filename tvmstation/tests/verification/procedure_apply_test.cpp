// SPDX-License-Identifier: GPL-3.0-or-later
// A procedure file applied by tvmrun and the same parameters typed into the
// parameters screen and applied with "Применить" leave the verification area
// of the record byte for byte the same.
#include <tvm/tvm_const.h>

#include <history/history.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tvmtest/build_paths.h>
#include <xlreport/report.h>

#include "pov_screens.h"
#include "procfile.h"
#include "runner.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;

namespace {

// The lower limit and transfer function of sensor1, and the times of points 0 and 100, are left
// out here on purpose of comparison: TypeProcedure enters them as 0, "Линейная" and 10 s, so the
// areas match only if the values filled in for absent keys equal those. Change a value here and in
// TypeProcedure together.
const char kProcedure[] = R"([run]
kind = calibration
owner = АО "Приборный завод"
operator = Петрова А. С.
class = B
periodic = yes
[conditions]
temperature = 19.5
humidity = 55
pressure = 99.8
ready_time = 15
corridor = 0.1
k_korr = 0.75
[sensor1]
name = АИР-20
model = М2-ДИ
serial = 240501
upper = 16
unit = бар
tolerance = 0.25
[sensor3]
name = Метран-150
model = TG
serial = 88-77
lower = 0
upper = 16.5
unit = бар
transfer = sqrt
tolerance = 0.3
[points]
point = 0
point = 30, 20
point = 60, 15
point = 100
)";

// sensor4 is table channel 3, as the screen counts from 0. Relay 2 is off but still has its set
// point and hysteresis, because the test types those into the screen too and both sides must carry
// them.
const char kRelayProcedure[] = R"([run]
kind = relay
operator = Сидоров П. П.
[conditions]
temperature = 22.0
humidity = 30.0
pressure = 101.5
[sensor4]
name = ДЕМ-102
serial = 77-1201
lower = -50
upper = 1600
[relay]
relay1 = yes
setpoint1 = 400.5
hysteresis1 = 20
relay2 = no
setpoint2 = 1000
hysteresis2 = 25
speed = 2.5
)";

// One exact transmitter 0..400 kPa on channel 1, for a run made by both programs.
const char kOneTransmitter[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
)";

// Absent keys stand for what the screen run enters or leaves alone: lower limit 0, 10 s per point,
// not periodic, and the unit and transfer function as the table has them.
const char kShortVerification[] = R"([run]
kind = verification
owner = ООО "Завод"
operator = Иванов И. И.
class = A
[conditions]
temperature = 21.0
humidity = 40
pressure = 100.2
ready_time = 10
corridor = 0.05
k_korr = 0.8
[sensor1]
name = АИР-20
model = М2
serial = 7001
upper = 400
tolerance = 0.5
[points]
point = 0
point = 50
point = 100
)";

// The run stored last in the history file at path.
bool LoadLast(const std::string &path, HistRun &run) {
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK) return false;
    int64_t id = 0;
    // The callback keeps only the id; the full run is loaded by that id below. With an empty
    // history it is not called and id stays 0.
    hist_ListRuns(
        h, nullptr, 0, 1,
        [](const HistRun *r, void *ctx) {
            *static_cast<int64_t *>(ctx) = r->Id;
            return 1;
        },
        &id);
    // The id is tested first, so an empty history gives false without a load, and the handle is
    // closed on either outcome.
    const bool ok = id > 0 && hist_LoadRun(h, id, &run) == HIST_OK;
    hist_Close(h);
    return ok;
}

// Copies TDEV_TESTDEV_SIZE bytes starting at PovMode, so it depends on the verification fields
// lying in one block from that member on. QByteArray makes a deep copy: the result stays valid
// after the record changes or is deleted.
QByteArray Area(const TDev &dev) {
    const char *from = reinterpret_cast<const char *>(&dev.PovMode);
    return QByteArray(from, int(TDEV_TESTDEV_SIZE));
}

void SetText(QLineEdit *e, const QString &text) { e->setText(text); }

// Picks an item as a user would. setCurrentIndex does not emit activated, which Qt keeps for user
// choices, so it is emitted by hand. A failed QVERIFY returns from this helper only; the caller
// goes on, though the test is already marked failed.
void ChooseInCell(TFrame_Mode_3_Param &f, int row, int channel, QComboBox *box, const QString &item) {
    ClickCell(f, row, channel);
    const int index = box->findText(item);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The operator's version of kProcedure, through the screen's controls.
void TypeProcedure(TFrame_Mode_3_Param &f) {
    SetText(f.ed_Owner, "АО \"Приборный завод\"");
    SetText(f.ed_FIO, "Петрова А. С.");
    f.cb_Class->setCurrentText("B");
    f.rb_Periodic->setChecked(true);
    SetText(f.ed_Temp, "19.5");
    SetText(f.ed_Higr, "55");
    SetText(f.ed_Patm, "99.8");
    SetText(f.ed_tRdy, "15");
    SetText(f.ed_Corridor, "0.1");
    SetText(f.ed_kKorr, "0.75");
    struct S {
        int ch;
        const char *name, *model, *sn, *lo, *hi, *fn, *tol;
    };
    // Channels count from 0 here, so sensor1 is 0 and sensor3 is 2. "Корнеизвл." is the table's
    // wording for transfer = sqrt.
    for (const S &s : {S{0, "АИР-20", "М2-ДИ", "240501", "0", "16", "Линейная", "0.25"},
                       S{2, "Метран-150", "TG", "88-77", "0", "16.5", "Корнеизвл.", "0.3"}}) {
        // Clicks without looking at the cell first, unlike SetSensor, so both channels must be off
        // when this is called.
        ClickCell(f, Row::kRowOn, s.ch);
        EditCell(f, Row::kRowName, s.ch, s.name);
        EditCell(f, Row::kRowModel, s.ch, s.model);
        EditCell(f, Row::kRowSN, s.ch, s.sn);
        ChooseInCell(f, Row::kRowUnits, s.ch, f.cb_Units, "бар");
        EditCell(f, Row::kRowPlo, s.ch, s.lo);
        EditCell(f, Row::kRowPhi, s.ch, s.hi);
        ChooseInCell(f, Row::kRowFn, s.ch, f.cb_Fn, s.fn);
        EditCell(f, Row::kRowErrOk, s.ch, s.tol);
    }
    // Points: the default five become 0, 30/20 s, 60/15 s, 100.
    QTreeWidget *l = f.ListView_Points;
    // Row 0 is deleted until none is left; the loop ends only because each press of pn_Del takes
    // the selected row away.
    while (l->topLevelItemCount() > 0) {
        l->setCurrentItem(l->topLevelItem(0));
        l->topLevelItem(0)->setSelected(true);
        Press(f.pn_Del);
    }
    // Per cent and seconds. The points at 0 and 100 have no time in the file, so 10 is written out
    // here.
    const char *points[][2] = {{"0", "10"}, {"30", "20"}, {"60", "15"}, {"100", "10"}};
    for (int k = 0; k < 4; ++k) {
        Press(f.pn_Add);
        l->clearSelection();
        // The list was emptied above, so the k-th press of pn_Add must have produced row k. It is
        // made the sole selection so that the two fields below edit that row.
        l->topLevelItem(k)->setSelected(true);
        f.ed_Value->setFocus();
        // Selecting everything makes the typed keys replace the old value instead of adding to it.
        f.ed_Value->selectAll();
        QTest::keyClicks(f.ed_Value, points[k][0]);
        f.ed_Time->setFocus();
        f.ed_Time->selectAll();
        QTest::keyClicks(f.ed_Time, points[k][1]);
    }
}

}  // namespace

class ProcedureApplyTest : public QObject {
    Q_OBJECT
private slots:
    void sameAreaAsTheParametersScreen() {
        // The clock is declared before the station and so is destroyed after it.
        VirtualClock clock;
        Station st;
        QTest::qWait(20);
        ::Dev.P_min = -100;
        ::Dev.P_max = 2500;
        st.form->SelectMode(2);
        TFrame_Mode_3_Param &f = *st.form->Frame_Mode_3_Param1;
        // Taken once the limits are set and before anything is typed: both ways start from the
        // same record, and bytes that neither of them writes compare equal.
        const TDev before = ::Dev;

        TypeProcedure(f);
        Press(f.pn_Apply);
        QVERIFY(f.IsReady());
        // The call matters as well as its result: it has to come before the area is copied below.
        QCOMPARE(f.CopyPoints(), 4);  // as "ПУСК" does
        ::Dev.PovMode = 0;
        const QByteArray screen = Area(::Dev);

        tvmrun::Procedure p;
        const auto faults = tvmrun::ParseProcedure(kProcedure, p);
        QVERIFY(faults.empty());
        TDev *viaRun = new TDev(before);
        // Starts as NoSensor, so finding Ok afterwards shows that ApplyProcedure really set it.
        procedure::Range range = procedure::Range::NoSensor;
        QCOMPARE(tvmrun::ApplyProcedure(*viaRun, p, &range), 0);
        QVERIFY(range == procedure::Range::Ok);
        const QByteArray run = Area(*viaRun);
        delete viaRun;
        // Walks the bytes so that a failure names the offset; both arrays have the same fixed
        // length, so one index serves both.
        for (int k = 0; k < run.size(); ++k)
            if (run[k] != screen[k]) QFAIL(qPrintable(QString("first difference at byte %1 of the area").arg(k)));
        // Two equal areas could still be equally wrong, so a few values are checked against the
        // procedure: "30, 20" must give 20 s at index 1, and sqrt on sensor3 must give 1 in
        // Sens[2].
        QCOMPARE(::Dev.nPoints, 4);
        QCOMPARE(::Dev.Points[1].Time, 20.0f);
        QCOMPARE(::Dev.Sens[2].TransferFn, uint8_t(1));
    }

    void sameRelayArea() {
        VirtualClock clock;
        Station st;
        QTest::qWait(20);
        ::Dev.P_min = -100;
        ::Dev.P_max = 2500;
        st.form->SelectMode(2);
        TFrame_Mode_3_Param &f = *st.form->Frame_Mode_3_Param1;
        const TDev before = ::Dev;
        SetText(f.ed_FIO, "Сидоров П. П.");
        ClickCell(f, Row::kRowOn, 3);
        EditCell(f, Row::kRowName, 3, "ДЕМ-102");
        EditCell(f, Row::kRowSN, 3, "77-1201");
        EditCell(f, Row::kRowPlo, 3, "-50");
        EditCell(f, Row::kRowPhi, 3, "1600");
        // Only relay 1 is ticked, but the fields of relay 2 are filled as well, as the file gives
        // them.
        f.chk_Relay1->setChecked(true);
        SetText(f.ed_P1, "400.5");
        SetText(f.ed_Hyst1, "20");
        SetText(f.ed_P2, "1000");
        SetText(f.ed_Hyst2, "25");
        SetText(f.ed_Speed, "2.5");
        Press(f.pn_Apply);
        QVERIFY(f.IsReady());
        ::Dev.PovMode = 1;  // "Поверка реле"
        const QByteArray screen = Area(::Dev);

        tvmrun::Procedure p;
        QVERIFY(tvmrun::ParseProcedure(kRelayProcedure, p).empty());
        TDev *viaRun = new TDev(before);
        procedure::Range range = procedure::Range::NoSensor;
        QCOMPARE(tvmrun::ApplyProcedure(*viaRun, p, &range), 0);
        // The relay check takes no point list: the screen's stays in both.
        std::memcpy(viaRun->Points, ::Dev.Points, sizeof viaRun->Points);
        // The count and the current index go with the copied list; without them the comparison
        // could fail over points that the relay procedure never mentions.
        viaRun->nPoints = ::Dev.nPoints;
        viaRun->iPoint = ::Dev.iPoint;
        const QByteArray run = Area(*viaRun);
        delete viaRun;
        for (int k = 0; k < run.size(); ++k)
            if (run[k] != screen[k]) QFAIL(qPrintable(QString("first difference at byte %1 of the area").arg(k)));
        QCOMPARE(::Dev.RelayPar.P1, 400.5f);
        // The only channel switched on spans -50..1600, so its lower limit must become that of the
        // run.
        QCOMPARE(::Dev.Pov_Pmin, -50.0f);
    }

    // The same procedure, once typed and run on the screens and once run by
    // tvmrun, leaves the same stored run apart from its id, identity and times.
    void sameStoredRunFromBothPrograms() {
        QTemporaryDir dir;
        const std::string stationDb = (dir.path() + "/station.sqlite3").toStdString();
        const std::string runDb = (dir.path() + "/tvmrun.sqlite3").toStdString();
        // Set before the station is built, so that the run made on the screens lands in stationDb
        // and not in the user's own history.
        setenv("TVM_HISTORY_DB", stationDb.c_str(), 1);
        VirtualClock clock;
        clock.Simulator(7, kOneTransmitter);
        // Held by pointer so that the station can be ended in mid-test, before tvmrun starts.
        auto st = std::make_unique<Station>();
        QTest::qWait(20);
        QVERIFY(clock.RunUntil([] { return ::Dev.LinkState == LINK_FOUND && ::Dev.Cmu_IsValid; }, 30));
        clock.Run(4);
        st->form->SelectMode(2);
        TFrame_Mode_3_Param &f = *st->form->Frame_Mode_3_Param1;
        SetText(f.ed_Owner, "ООО \"Завод\"");
        SetText(f.ed_FIO, "Иванов И. И.");
        f.cb_Class->setCurrentText("A");
        f.rb_Periodic->setChecked(false);
        SetText(f.ed_Temp, "21.0");
        SetText(f.ed_Higr, "40");
        SetText(f.ed_Patm, "100.2");
        SetText(f.ed_tRdy, "10");
        SetText(f.ed_Corridor, "0.05");
        SetText(f.ed_kKorr, "0.8");
        ClickCell(f, Row::kRowOn, 0);
        EditCell(f, Row::kRowName, 0, "АИР-20");
        EditCell(f, Row::kRowModel, 0, "М2");
        EditCell(f, Row::kRowSN, 0, "7001");
        EditCell(f, Row::kRowPlo, 0, "0");
        EditCell(f, Row::kRowPhi, 0, "400");
        EditCell(f, Row::kRowErrOk, 0, "0.5");
        QTreeWidget *l = f.ListView_Points;
        while (l->topLevelItemCount() > 0) {
            l->setCurrentItem(l->topLevelItem(0));
            l->topLevelItem(0)->setSelected(true);
            Press(f.pn_Del);
        }
        const char *points[] = {"0", "50", "100"};
        for (int k = 0; k < 3; ++k) {
            Press(f.pn_Add);
            l->clearSelection();
            l->topLevelItem(k)->setSelected(true);
            f.ed_Value->setFocus();
            f.ed_Value->selectAll();
            QTest::keyClicks(f.ed_Value, points[k]);
            f.ed_Time->setFocus();
            f.ed_Time->selectAll();
            QTest::keyClicks(f.ed_Time, "10");
        }
        Press(f.pn_Apply);
        QVERIFY(f.IsReady());
        TFrame_Mode_4_Pov &pov = *st->form->Frame_Mode_4_Pov1;
        Press(st->form->pn_Mode_4_Pov);
        // A press flips the button, so it is pressed only when the channel is not already on.
        if (pov.pn_On[0]->caption() != "Да") Press(pov.pn_On[0]);
        clock.Run(2);
        Press(pov.pn_Start);
        // Checked before the wait: a run that never started would satisfy "not running" at once.
        QVERIFY(pov.Running());
        QVERIFY(clock.RunUntil([&] { return !pov.Running(); }, 900));
        clock.Run(2);
        // From here f, l and pov refer to destroyed widgets and must not be used.
        st.reset();

        const std::string proc = (dir.path() + "/procedure.ini").toStdString();
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before tvmrun reads it.
        std::ofstream(proc) << kShortVerification;
        SetReportProgramDir(tvmtest::built::bin().c_str());
        FILE *out = tmpfile(), *err = tmpfile();
        const int status = tvmrun::Run(
            {proc, "--json", "--history", runDb, "--protocol", dir.path().toStdString(), "--connect-timeout", "20"},
            out, err);
        std::fclose(out);
        std::fclose(err);
        QCOMPARE(status, int(tvmrun::kPass));
        unsetenv("TVM_HISTORY_DB");

        // Static storage keeps both records off the stack and starts them zeroed.
        static HistRun a, b;
        QVERIFY(LoadLast(stationDb, a));
        QVERIFY(LoadLast(runDb, b));
        // Different identities prove that two separate runs were loaded, not one run twice.
        QVERIFY(a.Id > 0 && std::strcmp(a.Uuid, b.Uuid) != 0);
// b, the run of tvmrun, is the actual value and a, the screens' run, the expected one. Being
// macros, they put the field's name into the failure message.
#define SAME(field) QCOMPARE(b.field, a.field)
#define SAME_TEXT(field) QCOMPARE(QString::fromUtf8(b.field), QString::fromUtf8(a.field))
        SAME(Kind);
        SAME(Complete);
        SAME(Verdict);
        SAME(ErrorCode);
        SAME_TEXT(Operator);
        SAME_TEXT(Owner);
        SAME_TEXT(Temp);
        SAME_TEXT(Higr);
        // each the calibrator's barometer at its own run (the simulator's
        // drifts by up to 0.3 kPa)
        QVERIFY2(std::fabs(std::atof(a.Patm) - std::atof(b.Patm)) < 0.7, b.Patm);
        SAME_TEXT(Class);
        SAME(IsPeriodic);
        SAME(tRdy);
        SAME(Corridor);
        SAME(k_Korr);
        SAME_TEXT(CalibSN);
        SAME(Pov_Pmin);
        SAME(Pov_Span);
        SAME(DecisionRule);
        SAME(TurLimit);
        SAME(JobStage);
        SAME(nChannels);
        QCOMPARE(a.nChannels, 1);
        const HistChannel &ca = a.Ch[0], &cb = b.Ch[0];
        // The pairs hold pointers into a and b, so the texts are compared by content after
        // conversion and not by address.
        for (auto [x, y] : {std::pair{ca.Name, cb.Name}, std::pair{ca.Model, cb.Model}, std::pair{ca.SN, cb.SN},
                            std::pair{ca.UnitText, cb.UnitText}})
            QCOMPARE(QString::fromUtf8(y), QString::fromUtf8(x));
        QCOMPARE(cb.Channel, ca.Channel);
        QCOMPARE(cb.ErrOk, ca.ErrOk);
        QCOMPARE(cb.P_hi_kPa, ca.P_hi_kPa);
        QCOMPARE(cb.Verdict, ca.Verdict);
        QCOMPARE(cb.nPoints, ca.nPoints);
        QCOMPARE(ca.nPoints, 3);
        // The index and set point come from the procedure and must match exactly; the measured
        // values below get a tolerance.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(cb.Points[i].Index, ca.Points[i].Index);
            QCOMPARE(cb.Points[i].SetPct, ca.Points[i].SetPct);
            // measured twice: the same transmitter within the simulator's noise
            QVERIFY(std::fabs(cb.Points[i].Err_pct - ca.Points[i].Err_pct) < 0.05f);
            // On the 0..400 range 0.5 is 0.125 % of the span, wider than the 0.05 allowed for the
            // error, since the pressure reached may differ between runs while the error is taken
            // against it.
            QVERIFY(std::fabs(cb.Points[i].P_etl - ca.Points[i].P_etl) < 0.5f);
        }
#undef SAME
#undef SAME_TEXT
    }
};

// Supplies main with an application object and runs the private slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ProcedureApplyTest)
#include "procedure_apply_test.moc"
