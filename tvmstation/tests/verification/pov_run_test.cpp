// SPDX-License-Identifier: GPL-3.0-or-later
// The run screen and the HART verification screen against the real link
// library and the in-process simulator, in virtual time: a five-point
// verification, pruning its rows, a relay check and HART verifications.
#include <tvm/tvm_const.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include "HistoryRecorder.h"
#include "LabPanel.h"
#include "Unit_4_pov.h"
#include "Unit_5_povh.h"
#include "pov_screens.h"
#include "workbook_reader.h"
#include <tvmtest/scenarios.h>

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;

namespace {

// Channel 1: 0..400 kPa with a zero error of 0.56 % of span; channel 2:
// an exact one; channel 3: loop open (the measuring unit reports a fault).
const char kTwoSensors[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
trim_zero = 0.09
[channel2]
type = plain
lrv = 0
urv = 400
[channel3]
type = plain
lrv = 0
urv = 400
state = 1
)";

// URV2 is not a number but a token that HartPair replaces, so each test picks the upper range of
// the second transmitter and with it whether the two ranges agree.
const char kHartPair[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000101
lrv = 0
urv = 400
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = URV2
)";

const char *const kSwitch = tvmtest::kSwitchOnChannel2;

// The exact text colours the screen gives a live error: kGood while it is within the allowed
// limit, kBad once it is beyond it.
const QColor kGood{0, 159, 0}, kBad{206, 0, 0};

QColor Text(QWidget *w) { return station::TextColor(w); }

int Rows(const TFrame_Mode_4_Pov &p) { return povtest::ResultRows(p); }

// Checks the first and the last of the mode buttons, so a test can tell that the operator may
// still change screens during and after a run.
bool ModeButtonsEnabled(TFormMain &f) { return f.pn_Mode_1_Reg->isEnabled() && f.pn_Mode_5_PovHart->isEnabled(); }

// Connected, the window's deferred load done, parameters screen in front.
TFrame_Mode_3_Param &Connect(VirtualClock &clock, Station &st) {
    QTest::qWait(20);
    [&] { QVERIFY(clock.RunUntil(Measuring, 20)); }();
    clock.Run(4);  // the CMU's loops reported
    st.form->SelectMode(2);
    return *st.form->Frame_Mode_3_Param1;
}

// The window bound to the library, the simulator with scenario, connected.
struct Connected {
    VirtualClock clock;
    Station st;
    TFrame_Mode_3_Param &par;
    TFrame_Mode_4_Pov &pov;
    TFrame_Mode_5_PovH &povh;
    tvmsim_Sim *sim = nullptr;
    explicit Connected(const QByteArray &scenario)
        : par(*st.form->Frame_Mode_3_Param1), pov(*st.form->Frame_Mode_4_Pov1), povh(*st.form->Frame_Mode_5_PovH1) {
        sim = clock.Simulator(7, scenario.constData());
        Connect(clock, st);
    }
};

// Works on a fresh copy of the template, so kHartPair stays unchanged. "400" gives two
// transmitters with the same 0..400 range, "3000" a pair whose ranges differ.
QByteArray HartPair(const char *urv2) { return QByteArray(kHartPair).replace("URV2", urv2); }

// A mistrimmed HART transmitter 0..400 kPa: its output reads 0.12 mA high
// (0.75 % of the span), its sensor 1.5 kPa high (0.375 %).
const char kMistrimmed[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000303
lrv = 0
urv = 400
dac_offset = 0.12
sensor_offset = 1.5
)";
// Both faults push the reading the same way, so their shares add up: 0.12 of the 16 mA span is
// 0.75 %, 1.5 of 400 kPa is 0.375 %, together 1.125 % at each point.
const float kMistrim = 0.12f / 16.0f * 100.0f + 1.5f / 400.0f * 100.0f;

// A technician's bench: a mistrimmed HART transmitter that answers busy
// now and then, a slow HART device (250 ms turnaround), a plain transmitter
// and a pressure switch whose contact closes at 150.77 kPa and opens 6.49
// lower.
const char kOperatorsBench[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000303
lrv = 0
urv = 400
dac_offset = 0.12
sensor_offset = 1.5
[channel2]
type = hart
device_id = 0x000404
lrv = 0
urv = 400
turnaround_ms = 250
[channel3]
type = plain
lrv = 0
urv = 400
[channel4]
type = switch
contact1 = 150.77
hysteresis1 = 6.49
)";

}  // namespace

class PovRunTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function. Without it, parameters saved by one test could
    // be loaded by the window of the next; a missing file is no problem, as the result is ignored.
    void init() { QFile::remove(TFormMain::ParamFilePath()); }

    void fivePointVerificationFromTheRunScreen() {
        Connected run(kTwoSensors);
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_3_Param &par = run.par;
        TFrame_Mode_4_Pov &pov = run.pov;
        SetSensor(par, 0, "0", "400");
        SetSensor(par, 1, "0", "400");
        EditCell(par, Row::kRowErrOk, 0, "0.5");
        EditCell(par, Row::kRowErrOk, 1, "0.5");
        QVERIFY(par.IsReady());
        QCOMPARE(par.lab_Range->text(), QString("Диапазон: 0...400 кПа"));

        Press(st.form->pn_Mode_4_Pov);
        clock.Run(2);
        // Nothing chosen on this screen yet.
        QVERIFY(!pov.pn_Start->isEnabled());
        QCOMPARE(pov.lab_Hint->text(), QString("* Канал не выбран"));
        Press(pov.pn_On[2]);  // its loop is open: stays off
        QCOMPARE(pov.pn_On[2]->caption(), QString("нет"));
        Press(pov.pn_On[0]);
        Press(pov.pn_On[1]);
        clock.Run(2);
        QVERIFY(pov.pn_Start->isEnabled());
        QVERIFY(pov.lab_Hint->isHidden());

        Press(pov.pn_Start);
        QCOMPARE(::Dev.Task, TASK_CHECK);
        QCOMPARE(::Dev.nPoints, 5);
        QCOMPARE(pov.ProgressBar1->maximum(), 5);
        QVERIFY(pov.pn_Start->isHidden() && !pov.pn_Stop->isHidden());
        QVERIFY(ModeButtonsEnabled(*st.form));  // only the kind of run is fixed
        QVERIFY(!pov.pn_ModePov->isEnabled() && !pov.pn_ModeRelay->isEnabled());
        // The rows appear one by one as the points are recorded.
        QList<int> seen;
        QVERIFY(clock.RunUntil(
            [&] {
                if (seen.isEmpty() || seen.back() != Rows(pov)) seen << Rows(pov);
                return pov.pn_Stop->isHidden();
            },
            900));
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(st.dialog->windowTitle(), QString("Сообщение"));
        QCOMPARE(st.dialog->Label1->text(), QString("Поверка завершена."));
        QVERIFY(ModeButtonsEnabled(*st.form));
        QCOMPARE(pov.ProgressBar1->value(), 5);
        for (int i = 0; i < 5; ++i) {
            const povtest::ResultRow row = povtest::ResultAt(pov, i);
            QCOMPARE(row.text(0), QString::number(i));
            QVERIFY(std::fabs(row.text(1).toDouble() - 100 * i) < 1);
            QCOMPARE(row.text(1).section('.', 1).size(), 4);
            QVERIFY(!row.text(4).isEmpty() && !row.text(7).isEmpty());
            QVERIFY(row.text(8).isEmpty() && row.text(13).isEmpty());  // channels 3 and 4 not used
        }
        QVERIFY(pov.pn_DelAll->isEnabled());
        QVERIFY(!pov.pn_DelRecord->isEnabled());
        // The protocols may be asked for from now on.
        QVERIFY(pov.pn_ProtPov->isEnabled() && pov.pn_ProtCalib->isEnabled());
        QCOMPARE(pov.pn_ProtCalib->fontColor(), QColor(Qt::white));

        // Live colours: the tolerance times the analysis coefficient
        // (0.5 x 0.8 = 0.4 %): channel 1 is off by about 0.56 %.
        clock.Run(6);
        // Red beyond the tolerance; beyond k_Korr times it the early
        // warning's colour; green within.
        const QColor kWarning{150, 120, 0};
        auto live = [](int c) {
            const float e = std::fabs(::Dev.Ch[c].Err_pct), t = ::Dev.Sens[c].ErrOk;
            return !(e <= t) ? QColor(206, 0, 0) : e <= t * ::Dev.Cond.k_Korr ? QColor(0, 159, 0) : QColor(150, 120, 0);
        };
        for (int c = 0; c < 2; ++c) QCOMPARE(Text(pov.ChCells[size_t(c)][TFrame_Mode_4_Pov::kColErr]), live(c));
        QVERIFY(Text(pov.ChCells[0][TFrame_Mode_4_Pov::kColErr]) != kGood);
        QCOMPARE(Text(pov.ChCells[1][TFrame_Mode_4_Pov::kColErr]), kGood);
        // The coefficient only warns: a looser one never turns an error
        // beyond the tolerance green.
        ::Dev.Cond.k_Korr = 2.0f;
        clock.Run(3);
        for (int c = 0; c < 2; ++c) {
            QCOMPARE(Text(pov.ChCells[size_t(c)][TFrame_Mode_4_Pov::kColErr]), live(c));
            QVERIFY(Text(pov.ChCells[size_t(c)][TFrame_Mode_4_Pov::kColErr]) != kWarning);
        }
        ::Dev.Cond.k_Korr = 0.8f;
        clock.Run(3);
        stationtest::Screenshot(st.form.get(), "pov_run");
        st.form->resize(st.form->minimumSize());
        QCoreApplication::processEvents();
        stationtest::Screenshot(st.form.get(), "pov_run_min");
        st.form->resize(1214, 740);

        // "Удалить запись" on the second row.
        pov.ListView_Result->selectRow(1);
        QVERIFY(pov.pn_DelRecord->isEnabled());
        stationtest::AnswerNextQuestion(st.dialog, "pn_Yes", nullptr);
        Press(pov.pn_DelRecord);
        QCOMPARE(Rows(pov), 4);
        QCOMPARE(::Dev.Result[1].IsValid, uint8_t(0));
        QCOMPARE(::Dev.Result[1].P_etl, 0.0f);
        QCOMPARE(povtest::ResultAt(pov, 1).text(0), QString("2"));  // not rebuilt
        clock.Run(3);
        QCOMPARE(Rows(pov), 4);
        // "Удалить всё".
        stationtest::AnswerNextQuestion(st.dialog, "pn_Yes", nullptr);
        Press(pov.pn_DelAll);
        QCOMPARE(Rows(pov), 0);
        for (const TResult &r : ::Dev.Result) QCOMPARE(r.IsValid, uint8_t(0));
        QVERIFY(!pov.pn_DelAll->isEnabled());
        QCOMPARE(pov.pn_DelAll->fontColor(), QColor(192, 192, 192));
    }

    void setPointEntryInKPa() {
        VirtualClock clock;
        Station st;
        tvmsim_Sim *sim = clock.Simulator(7, "[calibrator]\nunits = 2\n");  // the calibrator shows bar
        Connect(clock, st);
        TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
        Press(st.form->pn_Mode_4_Pov);
        pov.Edit_P_target->setFocus();
        pov.Edit_P_target->clear();
        stationtest::Type(pov.Edit_P_target, "150x");
        QCOMPARE(pov.Edit_P_target->text(), QString("150"));
        QCOMPARE(pov.Edit_P_target->palette().color(QPalette::Base), QColor(Qt::yellow));
        stationtest::Type(pov.Edit_P_target, "\r");
        QCOMPARE(::Dev.P_target, 150.0f);
        QCOMPARE(pov.Edit_P_target->palette().color(QPalette::Base), QColor(Qt::white));
        QVERIFY(
            clock.RunUntil([&] { return std::fabs(VirtualClock::Status(sim).set_point_kPa - 150.0f) < 0.01f; }, 10));
        clock.Run(2);
        QCOMPARE(pov.Edit_P_target->text(), station::FormatValueDigits(150.0));
    }

    void stopByTheOperator() {
        Connected run(kTwoSensors);
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_3_Param &par = run.par;
        TFrame_Mode_4_Pov &pov = run.pov;
        SetSensor(par, 1, "0", "400");
        Press(st.form->pn_Mode_4_Pov);
        Press(pov.pn_On[1]);
        clock.Run(2);
        Press(pov.pn_Start);
        // iPoint counts from 0, so reaching 1 means that the first point is done and recorded.
        // Stopping here must leave exactly that one row in the list.
        QVERIFY(clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 200));
        Press(pov.pn_Stop);
        clock.Run(2);
        // A stop returns the library to plain measuring, shows Start again in place of Stop and
        // keeps the point already recorded.
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QCOMPARE(::Dev.Mode, uint8_t(0));
        QVERIFY(!pov.pn_Start->isHidden() && pov.pn_Stop->isHidden());
        QVERIFY(ModeButtonsEnabled(*st.form));
        QCOMPARE(Rows(pov), 1);
        // With no valid record left the list keeps what it shows.
        for (TResult &r : ::Dev.Result) r.IsValid = 0;
        clock.Run(4);
        QCOMPARE(Rows(pov), 1);
    }

    // A ramp whose step over one pass is more than a quarter of a contact's
    // tolerance is warned about at "ПУСК", naming the speed; the check goes
    // on as set.
    void aRampTooFastForTheToleranceIsWarnedAbout() {
        Connected run(kSwitch);
        TFrame_Mode_3_Param &par = run.par;
        TFrame_Mode_4_Pov &pov = run.pov;
        SetSensor(par, 1, "0", "400");
        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("100");
        par.ed_Hyst1->setText("5");
        par.ed_Speed->setText("2");
        par.ed_Tol1->setText("2");
        QCOMPARE(par.Apply(), 0);
        Press(run.st.form->pn_Mode_4_Pov);
        Press(pov.pn_ModeRelay);
        Press(pov.pn_On[1]);
        run.clock.Run(3);
        Press(pov.pn_Start);
        QVERIFY(pov.Running());
        QVERIFY(run.st.dialog->isVisible());
        QCOMPARE(run.st.dialog->windowTitle(), QString("Предупреждение"));
        QVERIFY2(run.st.dialog->Label1->text().startsWith("скорость развёртки 2.00 кПа/с"),
                 qPrintable(run.st.dialog->Label1->text()));
        Press(pov.pn_Stop);
    }

    void relayCheckFillsTheRelayPanel() {
        Connected run(kSwitch);
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_3_Param &par = run.par;
        TFrame_Mode_4_Pov &pov = run.pov;
        SetSensor(par, 1, "0", "400");
        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("100");
        par.ed_Hyst1->setText("5");
        par.ed_Speed->setText("0.5");
        QCOMPARE(par.Apply(), 0);

        Press(st.form->pn_Mode_4_Pov);
        Press(pov.pn_ModeRelay);
        QCOMPARE(::Dev.PovMode, 1);
        QVERIFY(!pov.Panel_Relay->isHidden());
        QCOMPARE(pov.pn_ModeRelay->color(), station::kGreenOn);
        QCOMPARE(pov.RelayLabels[1][2]->text(), QString("- - -"));  // no pressure yet
        Press(pov.pn_On[1]);
        clock.Run(2);
        QVERIFY(pov.pn_Start->isEnabled());
        Press(pov.pn_Start);
        bool scanShown = false;
        QVERIFY(clock.RunUntil(
            [&] {
                if (::Dev.CheckStep == 2 &&
                    pov.Edit_P_target->text() == station::FormatValueDigits(::Dev.RelayPar.P_Scan))
                    scanShown = true;
                return pov.pn_Stop->isHidden();
            },
            900));
        QVERIFY(scanShown);
        QCOMPARE(st.dialog->Label1->text(), QString("Поверка завершена"));
        const auto &l = pov.RelayLabels[1];
        QVERIFY(std::fabs(l[2]->text().toDouble() - 100) < 2);
        QVERIFY(std::fabs(l[3]->text().toDouble() - 95) < 2);
        QCOMPARE(l[1]->text(), QString("выкл."));
        QCOMPARE(l[5]->text(), QString("- - -"));  // contact 2 was not tested
        QCOMPARE(pov.ProgressBar1->maximum(), 7);
        stationtest::Screenshot(st.form.get(), "pov_relay");
        st.form->resize(st.form->minimumSize());
        QCoreApplication::processEvents();
        stationtest::Screenshot(st.form.get(), "pov_relay_min");

        // With both relays off in the parameters there is nothing to start.
        par.chk_Relay1->setChecked(false);
        par.Apply();
        clock.Run(2);
        QVERIFY(!pov.pn_Start->isEnabled());
        // A faulty channel toggles in relay mode.
        ::Dev.Cmu_ChState[3] = 1;
        Press(pov.pn_On[3]);
        QCOMPARE(pov.pn_On[3]->caption(), QString("Да"));
        Press(pov.pn_ModePov);
        QVERIFY(pov.Panel_Relay->isHidden());
    }

    void hartVerificationFromItsScreen() {
        Connected run(HartPair("400"));
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_5_PovH &h = run.povh;
        Press(st.form->pn_Mode_5_PovHart);
        clock.Run(2);
        QVERIFY(h.pn_Start->isEnabled());
        h.ed_Tol[0]->setText("0.25");
        h.ed_Tol[3]->setText("abc");
        QCOMPARE(h.pn_Tune->caption(), QString("нет"));
        ::Dev.Result[7].IsValid = 1;  // left from before
        Press(h.pn_Start);
        QVERIFY(h.IsRunning());
        QCOMPARE(::Dev.Task, TASK_CHECK_HART);
        QCOMPARE(::Dev.Sens[0].ErrOk, 0.25f);
        QCOMPARE(::Dev.Sens[3].ErrOk, 0.0f);
        QCOMPARE(::Dev.PovH_Tune, uint8_t(0));
        QCOMPARE(::Dev.nPoints, 9);
        QCOMPARE(::Dev.Points[4].Prc, 100.0f);
        QCOMPARE(::Dev.Points[8].Prc, 0.0f);
        QCOMPARE(::Dev.Result[7].IsValid, uint8_t(0));
        QVERIFY(!h.pn_Start->isEnabled() || h.pn_Start->isHidden());

        // The strip fills left to right with the points.
        auto lime = [&] {
            int n = 0;
            for (QLabel *l : h.lab_Points) n += l->palette().color(QPalette::Window) == QColor(Qt::green);
            return n;
        };
        int last = 0;
        bool inOrder = true, shot = false, labelsLive = false, statusSeen = false;
        int limeAtFive = 0;
        QVERIFY(clock.RunUntil(
            [&] {
                const int n = lime();
                if (h.IsRunning() && !h.lab_Status->text().trimmed().isEmpty()) statusSeen = true;
                if (n < last) inOrder = false;
                last = n;
                if (h.IsRunning() && n > 0 && n != std::min(::Dev.iPoint + 1, 9)) inOrder = false;
                if (!shot && ::Dev.iPoint == 5) {
                    labelsLive = !h.lab_Status->isHidden() && !h.lab_Channel->isHidden();
                    limeAtFive = n;
                    stationtest::Screenshot(st.form.get(), "pov_hart");
                    shot = true;
                }
                return !h.IsRunning();
            },
            1500));
        QVERIFY(shot);
        QVERIFY(inOrder);
        QVERIFY(labelsLive);
        QVERIFY(statusSeen);
        QCOMPARE(limeAtFive, 6);  // points 0 to 5: the sixth is being worked on
        QCOMPARE(st.dialog->Label1->text(), QString("Поверка по завершена"));
        QVERIFY(h.pn_Stop->isHidden() && !h.pn_Start->isHidden());
        QVERIFY(h.lab_Status->isHidden());
        clock.Run(3);
        QCOMPARE(lime(), 0);  // grey again from the next change on
        for (int i = 0; i < 9; ++i) QCOMPARE(::Dev.Result[i].IsValid, uint8_t(1));
        // "Результаты" shows them on the run screen.
        Press(h.pn_Results);
        QVERIFY(st.form->Frame_Mode_4_Pov1->IsActive());
        QCOMPARE(Rows(*st.form->Frame_Mode_4_Pov1), 9);
    }

    // As found, trimmed, as left, from the screen: the as-found errors show
    // the mistrim, the as-left ones are within 0.05 %; the history keeps
    // both as one job under one protocol number, the protocol prints both.
    void hartAsFoundAndAsLeft() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        metrology::LabSettings lab;
        lab.protocol_format = "%Y/%06n";
        station::SetLab(lab);
        struct Restore {
            ~Restore() { station::SetLab(metrology::LabSettings()); }
        } restore;
        Connected run(kMistrimmed);
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_5_PovH &h = run.povh;
        Press(st.form->pn_Mode_5_PovHart);
        clock.Run(2);
        QVERIFY2(!h.chk_AsFound->isEnabled(), "only with the adjustment");
        Press(h.pn_Tune);
        QVERIFY(h.chk_AsFound->isEnabled());
        h.chk_AsFound->setChecked(true);
        clock.Run(1);
        stationtest::Screenshot(st.form.get(), "pov_hart_as_found");
        Press(h.pn_Start);
        QCOMPARE(::Dev.PovH_Tune, uint8_t(0));  // the points as found come first
        bool trimmedBetween = false;
        QVERIFY(clock.RunUntil(
            [&] {
                if (st.form->Frame_Mode_4_Pov1->AsFound() && ::Dev.PovH_Tune == 1) trimmedBetween = true;
                return !h.IsRunning();
            },
            3000));
        QVERIFY(trimmedBetween);
        QCOMPARE(st.dialog->Label1->text(), QString("Поверка по завершена"));
        const TDev *found = st.form->Frame_Mode_4_Pov1->AsFound();
        QVERIFY(found);
        int rows = 0;
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(found->Result[i].IsValid, uint8_t(1));
            QCOMPARE(::Dev.Result[i].IsValid, uint8_t(1));
            const float before = found->Result[i].Ch[0].Err_pct, after = ::Dev.Result[i].Ch[0].Err_pct;
            QVERIFY2(std::fabs(before - kMistrim) <= 0.05f, qPrintable(QString("as found %1: %2").arg(i).arg(before)));
            QVERIFY2(std::fabs(after) <= 0.05f, qPrintable(QString("as left %1: %2").arg(i).arg(after)));
            ++rows;
        }
        QCOMPARE(rows, 9);
        clock.Run(2);
        QCOMPARE(Rows(*st.form->Frame_Mode_4_Pov1), 9);  // the list shows the points as left

        THistoryRecorder *history = st.form->History();
        QVERIFY(history && history->Db() && history->LastStored() > 0);
        static HistRun left, before;
        QCOMPARE(hist_LoadRun(history->Db(), history->LastStored(), &left), HIST_OK);
        int64_t other = 0;
        QCOMPARE(hist_JobPartner(history->Db(), left.Id, &other), HIST_OK);
        QVERIFY(other > 0);
        QCOMPARE(hist_LoadRun(history->Db(), other, &before), HIST_OK);
        QCOMPARE(left.JobStage, int32_t(HIST_STAGE_AS_LEFT));
        QCOMPARE(before.JobStage, int32_t(HIST_STAGE_AS_FOUND));
        QCOMPARE(left.JobId, other);
        QCOMPARE(before.Verdict, int32_t(HIST_VERDICT_FAIL));
        QCOMPARE(left.Verdict, int32_t(HIST_VERDICT_PASS));
        QVERIFY(left.ProtocolNo[0] != '\0');
        QCOMPARE(QString::fromUtf8(left.ProtocolNo), QString::fromUtf8(before.ProtocolNo));
        QCOMPARE(history->LastProtocolNo(), QString::fromUtf8(left.ProtocolNo));
        QCOMPARE(before.Ch[0].nPoints, 9);
        QCOMPARE(left.Ch[0].nPoints, 9);

        // One protocol with both: the as-left sheet first, the as-found one named so.
        Press(st.form->Frame_Mode_4_Pov1->pn_ProtPov);
        const QString path = reports.last();
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        const QStringList cells = protocoltest::ReadCells(
            path, {"0!A4", "4!A4", "4!A44", "0!F32", "4!F32", "4!state", "0!title", "4!title", "0!A3", "4!A3"});
        QCOMPARE(cells.size(), 10);
        const QString sn = QString::fromUtf8(left.Ch[0].SN);
        QVERIFY2(!cells[0].contains("до настройки"), qPrintable(cells[0]));
        QVERIFY2(cells[1].endsWith(" до настройки"), qPrintable(cells[1]));
        QVERIFY2(cells[2].startsWith("До настройки: ") && cells[2].contains(": не соответствует установленным"),
                 qPrintable(cells[2]));
        QVERIFY2(std::fabs(cells[3].toDouble()) <= 0.05, qPrintable(cells[3]));
        QVERIFY2(std::fabs(cells[4].toDouble() - kMistrim) <= 0.05, qPrintable(cells[4]));
        QCOMPARE(cells[5], QString("visible"));
        QVERIFY(!sn.isEmpty());
        QCOMPARE(cells[6], sn);
        QCOMPARE(cells[7], sn + " до настройки");
        const QString number = "ПРОТОКОЛ № " + QString::fromUtf8(left.ProtocolNo);
        QCOMPARE(cells[8], number);
        QCOMPARE(cells[9], number);  // one protocol, one number
    }

    void hartRangeFailureIsShownAsAnError() {
        Connected run(HartPair("3000"));
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_5_PovH &h = run.povh;
        Press(st.form->pn_Mode_5_PovHart);
        clock.Run(2);
        Press(h.pn_Start);
        QVERIFY(clock.RunUntil([&] { return !h.IsRunning(); }, 900));
        const procedure::RunEnd &end = st.form->Session()->Ended();
        QCOMPARE(int(end.reason), int(procedure::EndReason::RangeRefused));
        QVERIFY(end.errorCode >= 12 && end.errorCode <= 15);
        QCOMPARE(st.dialog->Label1->text(), QString::fromStdString(end.text));
        QVERIFY2(st.dialog->Label1->text().contains(QRegularExpression("^Канал \\d: Диапазон")),
                 qPrintable(st.dialog->Label1->text()));
    }

    // What the operator set on the run screen and the HART verification
    // screen is there again at the next start of the program.
    void screensKeepWhatTheOperatorSetAcrossAStart() {
        {
            Connected run(kTwoSensors);
            TFrame_Mode_4_Pov &pov = run.pov;
            TFrame_Mode_5_PovH &h = run.povh;
            Press(run.st.form->pn_Mode_4_Pov);
            QCOMPARE(pov.pn_On[1]->caption(), QString("нет"));
            Press(pov.pn_On[1]);
            QCOMPARE(pov.pn_On[1]->caption(), QString("Да"));
            Press(run.st.form->pn_Mode_5_PovHart);
            run.clock.Run(1);
            h.ed_Tol[0]->setText("0.25");
            Press(h.pn_Tune);
            QCOMPARE(h.pn_Tune->caption(), QString("Да"));
            h.chk_AsFound->setChecked(true);
        }
        Station st(true);
        TFrame_Mode_4_Pov &pov = *st.form->Frame_Mode_4_Pov1;
        TFrame_Mode_5_PovH &h = *st.form->Frame_Mode_5_PovH1;
        QCOMPARE(pov.pn_On[0]->caption(), QString("нет"));
        QCOMPARE(pov.pn_On[1]->caption(), QString("Да"));
        QCOMPARE(h.ed_Tol[0]->text(), QString("0.25"));
        QCOMPARE(h.ed_Tol[1]->text(), QString("0.50"));
        QCOMPARE(h.pn_Tune->caption(), QString("Да"));
        QVERIFY(h.chk_AsFound->isChecked());
    }

    // The technician's day on the mixed bench: an as-found / as-left job whose busy device is asked again
    // and trimmed, then a relay check that passes a good switch.
    void anOperatorsDayOnAMixedBench() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Connected run(kOperatorsBench);
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_5_PovH &h = run.povh;

        // the job: as found, trimmed, as left; the mistrimmed device answers
        // busy three times as the job begins
        Press(st.form->pn_Mode_5_PovHart);
        clock.Run(2);
        Press(h.pn_Tune);
        h.chk_AsFound->setChecked(true);
        tvmsim_Sim *bench = run.sim;
        tvmsim_SetHartBusy(bench, 0, 3);
        Press(h.pn_Start);
        QVERIFY(h.IsRunning());
        QVERIFY(clock.RunUntil([&] { return !h.IsRunning(); }, 4000));
        QCOMPARE(st.dialog->Label1->text(), QString("Поверка по завершена"));
        QCOMPARE(int(st.form->Session()->Ended().reason), int(procedure::EndReason::Complete));
        const TDev *found = st.form->Frame_Mode_4_Pov1->AsFound();
        QVERIFY(found);
        QVERIFY(tvmsim_HartCarried(bench, 0, 45) >= 1);  // trimmed after all
        for (int i = 0; i < ::Dev.nPoints; ++i) {
            QCOMPARE(::Dev.Result[i].IsValid, uint8_t(1));
            QVERIFY2(std::fabs(found->Result[i].Ch[0].Err_pct - kMistrim) <= 0.05f, qPrintable(QString::number(i)));
            for (int c : {0, 1})
                QVERIFY2(
                    std::fabs(::Dev.Result[i].Ch[c].Err_pct) <= 0.05f,
                    qPrintable(
                        QString("as left %1, channel %2: %3").arg(i).arg(c + 1).arg(::Dev.Result[i].Ch[c].Err_pct)));
        }
        clock.Run(2);
        Press(st.form->Frame_Mode_4_Pov1->pn_ProtPov);
        const QString protocol = reports.last();
        QVERIFY2(QFileInfo(protocol).isFile(), qPrintable(protocol));
        stationtest::Screenshot(st.form.get(), "operators_day_as_left");

        // the relay check of the switch on channel 4
        TFrame_Mode_3_Param &par = run.par;
        st.form->SelectMode(2);
        SetSensor(par, 3, "0", "400");
        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("150");
        par.ed_Hyst1->setText("6.5");
        // the fastest ramp the tolerance allows: its step over a pass a
        // quarter of the 2 kPa at most, so nothing is warned about at "ПУСК"
        par.ed_Speed->setText("0.3");
        par.ed_Tol1->setText("2");
        QCOMPARE(par.Apply(), 0);
        TFrame_Mode_4_Pov &pov = run.pov;
        Press(st.form->pn_Mode_4_Pov);
        Press(pov.pn_ModeRelay);
        for (int c = 0; c < 4; ++c)
            if ((pov.pn_On[size_t(c)]->caption() == "Да") != (c == 3)) Press(pov.pn_On[size_t(c)]);
        clock.Run(2);
        QVERIFY(pov.pn_Start->isEnabled());
        st.dialog->hide();
        Press(pov.pn_Start);
        QVERIFY(pov.Running());
        QVERIFY2(!st.dialog->isVisible(), qPrintable(st.dialog->Label1->text()));  // no warning at this speed
        QVERIFY(clock.RunUntil([&] { return pov.pn_Stop->isHidden(); }, 1500));
        clock.Run(2);
        const auto &l = pov.RelayLabels[3];
        QVERIFY2(std::fabs(l[2]->text().toDouble() - 150.77) < 1.5, qPrintable(l[2]->text()));
        QVERIFY2(std::fabs(l[3]->text().toDouble() - (150.77 - 6.49)) < 1.5, qPrintable(l[3]->text()));
        QCOMPARE(pov.RelayLabels[3][TFrame_Mode_4_Pov::kRelayVerdict]->text(), QString("соответствует"));
        stationtest::Screenshot(st.form.get(), "operators_day_relay");
    }

    void hartStopByTheOperator() {
        Connected run(HartPair("400"));
        VirtualClock &clock = run.clock;
        Station &st = run.st;
        TFrame_Mode_5_PovH &h = run.povh;
        Press(st.form->pn_Mode_5_PovHart);
        // The adjustment is on but the as-found pass is not chosen, so PovH_Tune is 1 directly
        // after Start, where the as-found test has 0.
        Press(h.pn_Tune);
        QCOMPARE(h.pn_Tune->caption(), QString("Да"));
        Press(h.pn_Start);
        QCOMPARE(::Dev.PovH_Tune, uint8_t(1));
        QCOMPARE(::Dev.Trim_Time, 10);
        clock.Run(20);
        Press(h.pn_Stop);
        // The screen counts as stopped at once, while the library needs some clock time to return
        // to measuring; that is why the task is checked only after the run below.
        QVERIFY(!h.IsRunning());
        clock.Run(2);
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QVERIFY(h.lab_Channel->isHidden());
    }
};

// Supplies main with the QApplication that widgets need. The moc file is included after it because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(PovRunTest)
#include "pov_run_test.moc"
