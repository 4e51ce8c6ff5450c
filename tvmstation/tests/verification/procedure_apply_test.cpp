// SPDX-License-Identifier: GPL-3.0-or-later
// A procedure file applied by tvmrun and the same parameters typed into the
// parameters screen and applied with "Применить" leave the verification area
// of the record byte for byte the same.
#include <tvm/tvm_const.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <cstring>

#include "pov_screens.h"
#include "procfile.h"
#include "runner.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;

namespace {

// Sensor 1 gives no lower limit or transfer, and points 0 and 100 give no time. TypeProcedure
// enters 0, "Линейная" and 10 s for these, so the comparison also covers what a procedure leaves
// to its defaults. Sections count channels from 1, the screen helpers from 0: sensor3 is channel 2
// there.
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

// Relay 2 is off yet has a set point and hysteresis. The screen side types the same two numbers,
// because the area is compared whole, whether or not a relay is in use.
const char kRelayProcedure[] = R"([run]
kind = relay
operator = Сидоров П. П.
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

// Copies TDEV_TESTDEV_SIZE raw bytes starting at PovMode. The copy outlives the record, so a
// caller may change or delete it afterwards. Bytes behind a string's end count too, not just the
// visible text.
QByteArray Area(const TDev &dev) {
    const char *from = reinterpret_cast<const char *>(&dev.PovMode);
    return QByteArray(from, int(TDEV_TESTDEV_SIZE));
}

void SetText(QLineEdit *e, const QString &text) {
    e->setText(text);
}

// The click comes first, to put the box on the wanted cell. An item the box lacks fails the test
// before any choice is made.
void ChooseInCell(TFrame_Mode_3_Param &f, int row, int channel, QComboBox *box, const QString &item) {
    ClickCell(f, row, channel);
    const int index = box->findText(item);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so it is sent
    // by hand.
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
    for (const S &s : {S{0, "АИР-20", "М2-ДИ", "240501", "0", "16", "Линейная", "0.25"},
                       S{2, "Метран-150", "TG", "88-77", "0", "16.5", "Корнеизвл.", "0.3"}}) {
        // Clicks without reading the cell first, unlike SetSensor, so the channel must be off
        // beforehand.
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
    // Row 0 is deleted until none is left; the loop ends only if each press removes a row.
    while (l->topLevelItemCount() > 0) {
        l->setCurrentItem(l->topLevelItem(0));
        l->topLevelItem(0)->setSelected(true);
        Press(f.pn_Del);
    }
    const char *points[][2] = {{"0", "10"}, {"30", "20"}, {"60", "15"}, {"100", "10"}};
    for (int k = 0; k < 4; ++k) {
        // The list starts empty and each press appends a row, so row k is the new one. Clearing
        // the selection first leaves it the only row selected for the two edits below.
        Press(f.pn_Add);
        l->clearSelection();
        l->topLevelItem(k)->setSelected(true);
        f.ed_Value->setFocus();
        // With the old text selected, the first key replaces it instead of adding to it.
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
        VirtualClock clock;
        Station st;
        // Lets the deferred load finish before the limits below are set.
        QTest::qWait(20);
        ::Dev.P_min = -100;
        ::Dev.P_max = 2500;
        st.form->SelectMode(2);
        TFrame_Mode_3_Param &f = *st.form->Frame_Mode_3_Param1;
        // Taken before any typing, so both ways start from the same bytes and fields neither one
        // touches stay equal.
        const TDev before = ::Dev;

        TypeProcedure(f);
        Press(f.pn_Apply);
        QVERIFY(f.IsReady());
        QCOMPARE(f.CopyPoints(), 4);   // as "ПУСК" does
        ::Dev.PovMode = 0;
        const QByteArray screen = Area(::Dev);

        tvmrun::Procedure p;
        const auto faults = tvmrun::ParseProcedure(kProcedure, p);
        QVERIFY(faults.empty());
        TDev *viaRun = new TDev(before);
        // Starts at a value other than Ok, so the check below passes only if ApplyProcedure sets
        // it.
        procedure::Range range = procedure::Range::NoSensor;
        QCOMPARE(tvmrun::ApplyProcedure(*viaRun, p, &range), 0);
        QVERIFY(range == procedure::Range::Ok);
        const QByteArray run = Area(*viaRun);
        delete viaRun;
        for (int k = 0; k < run.size(); ++k)
            if (run[k] != screen[k]) QFAIL(qPrintable(QString("first difference at byte %1 of the area").arg(k)));
        // Fixed values from kProcedure: two areas equally left unfilled would match each other but
        // fail here. The second point holds 20 s, and sqrt on the third channel is stored as 1.
        QCOMPARE(::Dev.nPoints, 4);
        QCOMPARE(::Dev.Points[1].Time, 20.0f);
        QCOMPARE(::Dev.Sens[2].TransferFn, uint8_t(1));
    }

    // Same scheme as the calibration test, with the switch on the fourth channel (index 3). Model
    // and unit are given by neither side, so both keep what the snapshot had.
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
        f.chk_Relay1->setChecked(true);
        SetText(f.ed_P1, "400.5");
        SetText(f.ed_Hyst1, "20");
        SetText(f.ed_P2, "1000");
        SetText(f.ed_Hyst2, "25");
        SetText(f.ed_Speed, "2.5");
        Press(f.pn_Apply);
        QVERIFY(f.IsReady());
        ::Dev.PovMode = 1;   // "Поверка реле"
        const QByteArray screen = Area(::Dev);

        tvmrun::Procedure p;
        QVERIFY(tvmrun::ParseProcedure(kRelayProcedure, p).empty());
        TDev *viaRun = new TDev(before);
        procedure::Range range = procedure::Range::NoSensor;
        QCOMPARE(tvmrun::ApplyProcedure(*viaRun, p, &range), 0);
        // The relay check takes no point list: the screen's stays in both.
        std::memcpy(viaRun->Points, ::Dev.Points, sizeof viaRun->Points);
        viaRun->nPoints = ::Dev.nPoints;
        viaRun->iPoint = ::Dev.iPoint;
        // Taken only after the point list, its count and its index are copied over, or the
        // screen's points would show up as a difference.
        const QByteArray run = Area(*viaRun);
        delete viaRun;
        for (int k = 0; k < run.size(); ++k)
            if (run[k] != screen[k]) QFAIL(qPrintable(QString("first difference at byte %1 of the area").arg(k)));
        QCOMPARE(::Dev.RelayPar.P1, 400.5f);
        // The lower limit of the only sensor switched on, -50, becomes the lower limit of the
        // verification.
        QCOMPARE(::Dev.Pov_Pmin, -50.0f);
    }
};

QTEST_MAIN(ProcedureApplyTest)
#include "procedure_apply_test.moc"
