// SPDX-License-Identifier: GPL-3.0-or-later
// How a run on the run screen ends, whatever ends it, and what the operator
// can touch while it goes on: against the real link library and the
// in-process simulator in virtual time.  The screen, the calibrator, the
// record and the history must tell the same story afterwards.
#include <tvm/tvm_const.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <tvmtest/build_paths.h>

#include "HistoryRecorder.h"
#include "Unit_1_regul.h"
#include "Unit_2_hart.h"
#include "Unit_4_pov.h"
#include "Unit_5_povh.h"
#include "pov_screens.h"
#include "workbook_reader.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Channel 1 and 2: exact 0..400 kPa transmitters.
const char kPair[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
[channel2]
type = plain
lrv = 0
urv = 400
)";

// The pair and a pressure switch on channel 3.
const char kPairAndSwitch[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
[channel2]
type = plain
lrv = 0
urv = 400
[channel3]
type = switch
contact1 = 100
hysteresis1 = 5
)";

// HART transmitters on channels 1 and 2.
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
urv = 400
)";

QStringList PointTexts(const TFrame_Mode_3_Param &f) {
    QStringList out;
    for (int k = 0; k < f.ListView_Points->topLevelItemCount(); ++k)
        out << f.ListView_Points->topLevelItem(k)->text(1) + "/" + f.ListView_Points->topLevelItem(k)->text(2);
    return out;
}

// The program with its own history file, the simulator, connected.
struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<Station> st;
    tvmsim_Sim *sim = nullptr;

    explicit Bench(const char *scenario = kPair) {
        setenv("TVM_HISTORY_DB", (dir.path() + "/history.sqlite3").toLocal8Bit().constData(), 1);
        QFile::remove(TFormMain::ParamFilePath());
        clock = std::make_unique<VirtualClock>();
        st = std::make_unique<Station>();
        sim = clock->Simulator(7, scenario);
        QTest::qWait(20);  // the deferred load
        clock->RunUntil(Measuring, 20);
        clock->Run(4);  // the measuring unit's loops reported
    }
    ~Bench() {
        st.reset();
        clock.reset();
        unsetenv("TVM_HISTORY_DB");
    }
    TFormMain &form() { return *st->form; }
    TFrame_Mode_3_Param &par() { return *st->form->Frame_Mode_3_Param1; }
    TFrame_Mode_4_Pov &pov() { return *st->form->Frame_Mode_4_Pov1; }
    int calibratorMode() { return VirtualClock::Status(sim).mode; }

    // Runs stored in the history: all (0), complete (1) or incomplete (2).
    int64_t runs(int completion = 0) {
        THistoryRecorder *h = st ? st->form->History() : nullptr;
        if (!h || !h->Db()) return -1;
        HistFilter f{};
        f.Completion = completion;
        int64_t n = -1;
        hist_CountRuns(h->Db(), &f, &n);
        return n;
    }

    // The newest stored run of that completion (null: none).
    std::unique_ptr<HistRun> lastRun(int completion) {
        THistoryRecorder *h = st ? st->form->History() : nullptr;
        if (!h || !h->Db()) return nullptr;
        HistFilter f{};
        f.Completion = completion;
        int64_t id = 0;
        hist_ListRuns(
            h->Db(), &f, 0, 1, [](const HistRun *r, void *ctx) { return *static_cast<int64_t *>(ctx) = r->Id, 1; },
            &id);
        auto run = std::make_unique<HistRun>();
        return id > 0 && hist_LoadRun(h->Db(), id, run.get()) == HIST_OK ? std::move(run) : nullptr;
    }

    // Channel 2 verified over five points from the run screen.
    void startRun() {
        st->form->SelectMode(2);
        SetSensor(par(), 1, "0", "400");
        EditCell(par(), TFrame_Mode_3_Param::kRowErrOk, 1, "0.5");
        Press(st->form->pn_Mode_4_Pov);
        Press(pov().pn_On[1]);
        clock->Run(2);
        Press(pov().pn_Start);
    }
    bool idle() { return !pov().pn_Start->isHidden() && pov().pn_Stop->isHidden(); }
};

}  // namespace

class RunLifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void lostLinkEndsTheRunOnceAndVisibly() {
        Bench b;
        TFrame_Mode_4_Pov &pov = b.pov();
        b.startRun();
        QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 2; }, 300));
        QCOMPARE(b.calibratorMode(), 1);  // regulating to the third point
        QCOMPARE(b.runs(), 0);

        tvmsim_Unplug(b.sim, 20000);
        QVERIFY(b.clock->RunUntil([] { return ::Dev.LinkState != LINK_FOUND; }, 30));
        QVERIFY(b.idle());
        QVERIFY(b.st->dialog->isVisible());
        QCOMPARE(b.st->dialog->Label1->text(), QString("Поверка прервана: нет связи с калибратором."));
        QCOMPARE(pov.lab_Hint->text(), QString("* Поверка прервана: нет связи с калибратором"));
        QVERIFY(pov.lab_Hint->isVisibleTo(&pov));
        QVERIFY(pov.pn_ModePov->isEnabled() && pov.pn_ModeRelay->isEnabled());
        // No frozen values from before the loss.
        QVERIFY(pov.ChCells[1][TFrame_Mode_4_Pov::kColI]->text().trimmed().isEmpty());
        QVERIFY(pov.ChCells[1][TFrame_Mode_4_Pov::kColP]->text().trimmed().isEmpty());
        QVERIFY(pov.Label_Petl->text().isEmpty());
        // the run signs no verdict, from the moment it is lost
        QVERIFY2(pov.ChCells[1][TFrame_Mode_4_Pov::kColVerdict]->text().trimmed().isEmpty(),
                 qPrintable(pov.ChCells[1][TFrame_Mode_4_Pov::kColVerdict]->text()));
        QCOMPARE(b.form().Label_CurentState->text(), QString("подключение..."));
        stationtest::Screenshot(&b.form(), "run_lost_link");
        QCOMPARE(Rows(pov), 2);  // the rows taken stay for the record

        // The search goes on for a while: the run is stored once.
        b.clock->Run(12);
        QCOMPARE(b.runs(), 1);
        QCOMPARE(b.runs(2), 1);

        // Found again: the calibrator does not go on regulating.
        QVERIFY(b.clock->RunUntil(Measuring, 60));
        QVERIFY(b.clock->RunUntil([&] { return b.calibratorMode() == 0; }, 10));
        b.clock->Run(5);
        QCOMPARE(b.calibratorMode(), 0);
        QCOMPARE(::Dev.Mode, uint8_t(0));
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QVERIFY(pov.pn_Start->isEnabled());

        // The link coming and going after that stores nothing more.
        for (int k = 0; k < 3; ++k) {
            tvmsim_Unplug(b.sim, 4000);
            QVERIFY(b.clock->RunUntil([] { return ::Dev.LinkState != LINK_FOUND; }, 30));
            QVERIFY(b.clock->RunUntil(Measuring, 60));
        }
        QCOMPARE(b.runs(), 1);
    }

    // The window closed while the calibrator is away after a lost link: the
    // program says that it leaves the calibrator as it may be.
    void closingWhileTheReleaseIsOwedSaysSo() {
        Bench b;
        b.startRun();
        QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 1; }, 300));
        tvmsim_Unplug(b.sim, 120000);
        QVERIFY(b.clock->RunUntil([] { return ::Dev.LinkState != LINK_FOUND; }, 30));
        QVERIFY(b.form().Session()->ReleaseOwed());
        b.st->dialog->Label1->clear();
        b.form().close();
        QCOMPARE(b.st->dialog->Label1->text(),
                 QString("Калибратор не отпущен: связь не восстановлена, он может оставаться под давлением в "
                         "режиме управления от ПК."));
    }

    // Every way a run ends leaves one incomplete run in the history, the
    // screen idle and the record agreeing with the calibrator.
    void everyEndIsStoredOnce_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("mode");  // the calibrator's mode afterwards
        QTest::newRow("operator") << "operator" << 0;
        QTest::newRow("lost link") << "link" << 0;
        QTest::newRow("another task") << "task" << 1;
        QTest::newRow("program end") << "end" << -1;
    }
    void everyEndIsStoredOnce() {
        QFETCH(QString, cause);
        QFETCH(int, mode);
        Bench b;
        b.startRun();
        QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 1; }, 300));
        if (cause == "operator") {
            Press(b.pov().pn_Stop);
        } else if (cause == "link") {
            tvmsim_Unplug(b.sim, 5000);
            QVERIFY(b.clock->RunUntil([] { return ::Dev.LinkState != LINK_FOUND; }, 30));
            QVERIFY(b.clock->RunUntil(Measuring, 60));
        } else if (cause == "task") {
            // A new set point from the regulation screen.
            TFrame_Mode_1_Reg &reg = *b.form().Frame_Mode_1_Reg1;
            b.form().SelectMode(0);
            reg.Edit_P_target->setFocus();
            reg.Edit_P_target->clear();
            stationtest::Type(reg.Edit_P_target, "250\r");
        } else {
            // The window closes: the run is kept as incomplete.
            THistoryRecorder *h = b.form().History();
            HistFilter f{};
            b.form().close();
            int64_t n = -1;
            hist_CountRuns(h->Db(), &f, &n);
            QCOMPARE(n, int64_t(1));
            f.Completion = 2;
            hist_CountRuns(h->Db(), &f, &n);
            QCOMPARE(n, int64_t(1));
            return;
        }
        b.clock->Run(8);
        QVERIFY(b.idle());
        QCOMPARE(b.runs(), 1);
        QCOMPARE(b.runs(2), 1);
        QCOMPARE(b.calibratorMode(), mode);
        QCOMPARE(int(::Dev.Mode), mode);
        QVERIFY(b.pov().pn_Start->isEnabled());
        if (cause == "task") QCOMPARE(b.pov().lab_Hint->text(), QString("* Поверка прервана другой командой"));
    }

    // A history that cannot take the run (its disk full) is said once, in
    // the operator's words, and nothing is stored in part.
    void aFullHistoryIsSaidInTheOperatorsWords() {
        Bench b;
        THistoryRecorder *h = b.form().History();
        QVERIFY(h && h->Db());
        // Not a page more than it has, and those filled up.
        QCOMPARE(hist_SetPageLimit(h->Db(), 1), HIST_OK);
        static TDev filler;
        filler = ::Dev;
        HistRunInfo info{};
        info.Kind = HIST_KIND_CHECK;
        info.Channels = 1;
        int rc = HIST_OK;
        for (int k = 0; k < 100000 && rc == HIST_OK; ++k) rc = hist_StoreRun(h->Db(), &filler, &info, nullptr);
        QCOMPARE(rc, HIST_E_FULL);
        const int64_t before = b.runs();
        b.startRun();
        QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 1; }, 300));
        Press(b.pov().pn_Stop);
        b.clock->Run(2);
        QTest::qWait(20);  // the message is shown from the event loop
        QCOMPARE(b.runs(), before);
        QCOMPARE(b.st->dialog->Label1->text(), QString("Поверка не сохранена в архиве: на диске нет места"));
    }

    void resultsCannotBeEditedDuringARun() {
        Bench b;
        TFrame_Mode_4_Pov &pov = b.pov();
        b.startRun();
        QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 2; }, 300));
        pov.ListView_Result->selectRow(0);
        b.clock->Run(2);
        QVERIFY(!pov.pn_DelRecord->isEnabled());
        QVERIFY(!pov.pn_DelAll->isEnabled());
        pov.DeleteAll();
        pov.DeleteRecord();
        QCOMPARE(Rows(pov), 2);
        QCOMPARE(::Dev.Result[0].IsValid, uint8_t(1));
        QVERIFY(b.clock->RunUntil([&] { return b.idle(); }, 900));
        // The run went on untouched and is stored whole.
        QCOMPARE(Rows(pov), 5);
        QCOMPARE(b.runs(1), 1);

        // Afterwards each deletion asks first; "Нет" keeps the rows.
        pov.ListView_Result->selectRow(0);
        QVERIFY(pov.pn_DelRecord->isEnabled() && pov.pn_DelAll->isEnabled());
        struct Case {
            TPanel *button;
            const char *answer;
            int rows;
        };
        const Case cases[] = {{pov.pn_DelRecord, "pn_No", 5},
                              {pov.pn_DelRecord, "pn_Yes", 4},
                              {pov.pn_DelAll, "pn_No", 4},
                              {pov.pn_DelAll, "pn_Yes", 0}};
        for (const Case &c : cases) {
            if (Rows(pov) > 0) pov.ListView_Result->selectRow(0);
            bool asked = false;
            stationtest::AnswerNextQuestion(b.st->dialog, c.answer, &asked);
            Press(c.button);
            QVERIFY(asked);
            QCOMPARE(Rows(pov), c.rows);
        }
        QCOMPARE(::Dev.Result[0].IsValid, uint8_t(0));
    }

    void onlyTheKindOfRunIsLockedDuringARun() {
        Bench b;
        TFrame_Mode_4_Pov &pov = b.pov();
        TFormMain &form = b.form();
        b.startRun();
        b.clock->Run(3);
        QVERIFY(!pov.pn_ModePov->isEnabled() && !pov.pn_ModeRelay->isEnabled());
        Press(pov.pn_ModeRelay);
        QCOMPARE(::Dev.PovMode, 0);
        QVERIFY(pov.Panel_Relay->isHidden());
        // The other modes can be looked at while the run goes on.
        for (TPanel *mode : {form.pn_Mode_1_Reg, form.pn_Mode_2_HART, form.pn_Mode_3_PovParam, form.pn_Mode_5_PovHart,
                             form.pn_Mode_6_Graph, form.pn_Mode_7_Settings})
            QVERIFY(mode->isEnabled());
        Press(form.pn_Mode_6_Graph);
        QVERIFY(form.Frame_Mode_6_Graph1->IsActive());
        b.clock->Run(5);
        Press(form.pn_Mode_1_Reg);
        QVERIFY(form.Frame_Mode_1_Reg1->IsActive());
        QCOMPARE(::Dev.Task, TASK_CHECK);
        Press(form.pn_Mode_4_Pov);
        QVERIFY(!pov.pn_Stop->isHidden());
        QVERIFY(b.clock->RunUntil([&] { return b.idle(); }, 900));
        QVERIFY(pov.pn_ModePov->isEnabled() && pov.pn_ModeRelay->isEnabled());
    }

    void setPointFieldShowsTheSetPoint() {
        Bench b;
        TFrame_Mode_4_Pov &pov = b.pov();
        Press(b.form().pn_Mode_4_Pov);
        b.form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&b.form()));
        pov.Edit_P_target->setFocus();
        pov.Edit_P_target->clear();
        stationtest::Type(pov.Edit_P_target, "300\r");
        QCOMPARE(::Dev.P_target, 300.0f);
        // After a button click the field has the focus again, as it keeps
        // it on the desktop; the set point changes elsewhere.
        Press(pov.pn_ModePov);
        pov.Edit_P_target->setFocus();
        QVERIFY(pov.Edit_P_target->hasFocus());
        ::Dev.P_target = 200.0f;
        station::RunTask(TASK_MEAS_GUI);
        b.clock->Run(4);
        QCOMPARE(pov.Edit_P_target->text(), station::FormatValueDigits(200.0));
        // A value typed and not yet sent stays until Enter.
        pov.Edit_P_target->clear();
        stationtest::Type(pov.Edit_P_target, "150");
        b.clock->Run(4);
        QCOMPARE(pov.Edit_P_target->text(), QString("150"));
        stationtest::Type(pov.Edit_P_target, "\r");
        QCOMPARE(::Dev.P_target, 150.0f);
        b.clock->Run(4);
        QCOMPARE(pov.Edit_P_target->text(), station::FormatValueDigits(150.0));
    }

    // A verification, then a relay check on the switch: the verification's
    // rows stay on the screen and in its protocol; each protocol reports
    // its own kind of run.
    void relayCheckKeepsTheVerification() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Bench b(kPairAndSwitch);
        TFrame_Mode_4_Pov &pov = b.pov();
        TFrame_Mode_3_Param &par = b.par();
        b.form().SelectMode(2);
        EditCell(par, TFrame_Mode_3_Param::kRowSN, 1, "TR-2");
        EditCell(par, TFrame_Mode_3_Param::kRowSN, 0, "TR-1");
        EditCell(par, TFrame_Mode_3_Param::kRowSN, 2, "RL-3");
        b.startRun();
        QVERIFY(b.clock->RunUntil([&] { return b.idle(); }, 900));
        QCOMPARE(Rows(pov), 5);
        const QString lastRow = povtest::ResultAt(pov, 4).text(6);  // channel 2 pressure
        QVERIFY(!lastRow.isEmpty());

        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("100");
        par.ed_Hyst1->setText("5");
        par.ed_Speed->setText("0.5");
        QCOMPARE(par.Apply(), 0);
        Press(pov.pn_ModeRelay);
        Press(pov.pn_On[1]);  // the transmitter off, the switch on
        Press(pov.pn_On[2]);
        b.clock->Run(2);
        QVERIFY(pov.pn_Start->isEnabled());
        Press(pov.pn_Start);
        QVERIFY(b.clock->RunUntil([&] { return b.idle(); }, 900));
        QCOMPARE(b.st->dialog->Label1->text(), QString("Поверка завершена"));
        QVERIFY(std::fabs(pov.RelayLabels[2][2]->text().toDouble() - 100) < 2);

        b.clock->Run(3);
        QCOMPARE(Rows(pov), 5);
        QCOMPARE(povtest::ResultAt(pov, 4).text(6), lastRow);
        for (int i = 0; i < 5; ++i) QCOMPARE(::Dev.Result[i].IsValid, uint8_t(1));

        // The relay protocol: only the switch's channel.
        Press(pov.pn_ProtPov);
        const QString relay = reports.last();
        QVERIFY2(QFileInfo(relay).fileName().startsWith("Проверка реле"), qPrintable(relay));
        QFile::remove(QString::fromStdString(tvmtest::built::build("tests/screenshots")) + "/relay_protocol.xlsx");
        QDir().mkpath(QString::fromStdString(tvmtest::built::build("tests/screenshots")));
        QFile::copy(relay, QString::fromStdString(tvmtest::built::build("tests/screenshots")) + "/relay_protocol.xlsx");
        const QStringList r = protocoltest::ReadCells(
            relay, {"0!E22", "0!G22", "0!I22", "0!E30", "0!G30", "0!I30", "0!G31", "0!I31"});
        if (r.isEmpty()) QSKIP("python3 with openpyxl is not installed");
        QCOMPARE(r.mid(0, 6), (QStringList{"", "", "RL-3", "", "", "RL-3"}));
        QCOMPARE(r[6], QString());
        QVERIFY(std::fabs(r[7].toDouble() - 100) < 2);

        // Back to verification: its protocol has the verification's rows.
        Press(pov.pn_ModePov);
        Press(pov.pn_ProtPov);
        const QString ver = reports.last();
        QVERIFY2(QFileInfo(ver).fileName().startsWith("Протокол поверки ДД"), qPrintable(ver));
        const QStringList v = protocoltest::ReadCells(
            ver, {"1!state", "1!C8", "1!D32", "1!D36", "1!D37", "0!state", "1!F31"});
        QCOMPARE(v[0], QString("visible"));
        QCOMPARE(v[1], QString("TR-2"));
        QVERIFY(!v[2].isEmpty() && !v[3].isEmpty());
        QCOMPARE(v[3], lastRow);
        QCOMPARE(v[4], QString());  // five rows, no more
        QCOMPARE(v[5], QString("hidden"));
        QCOMPARE(v[6], QString("%"));
    }

    void noProtocolWithoutRows() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Bench b;
        TFrame_Mode_4_Pov &pov = b.pov();
        pov.EnableProtocols();
        for (int mode : {0, 1}) {
            Press(mode ? pov.pn_ModeRelay : pov.pn_ModePov);
            b.st->dialog->hide();
            Press(pov.pn_ProtCalib);
            QCOMPARE(reports.written(), 0);
            QVERIFY(b.st->dialog->isVisible());
            QCOMPARE(b.st->dialog->Label1->text(), QString("Нет результатов для протокола."));
        }
        // A run stopped before its first point has no row either.
        Press(pov.pn_ModePov);
        b.startRun();
        Press(pov.pn_Stop);
        b.clock->Run(2);
        b.st->dialog->hide();
        Press(pov.pn_ProtPov);
        QCOMPARE(reports.written(), 0);
        QCOMPARE(b.st->dialog->Label1->text(), QString("Нет результатов для протокола."));
    }

    // The HART verification's nine fixed points go to the record only: the
    // parameters screen keeps the operator's list and unapplied edits, and
    // takes in the devices its search found.
    void hartVerificationLeavesTheParametersAlone() {
        Bench b(kHartPair);
        TFrame_Mode_3_Param &par = b.par();
        TFrame_Mode_5_PovH &h = *b.form().Frame_Mode_5_PovH1;
        b.form().SelectMode(2);
        const QStringList points = PointTexts(par);
        QCOMPARE(points.size(), 5);
        par.ed_Temp->setText("23.4");
        par.ed_P1->setText("77.000");
        EditCell(par, TFrame_Mode_3_Param::kRowSN, 2, "X-3");  // a channel without a device
        Press(b.form().pn_Mode_5_PovHart);
        b.clock->Run(2);
        Press(h.pn_Start);
        QCOMPARE(::Dev.nPoints, 9);
        QVERIFY(b.clock->RunUntil([&] { return !h.IsRunning(); }, 1500));
        QCOMPARE(::Dev.Result[8].IsValid, uint8_t(1));
        QCOMPARE(PointTexts(par), points);
        QCOMPARE(par.ed_Temp->text(), QString("23.4"));
        QCOMPARE(par.ed_P1->text(), QString("77.000"));
        QCOMPARE(Cell(par, TFrame_Mode_3_Param::kRowSN, 2), QString("X-3"));
        // The found transmitters are in the table.
        for (int c = 0; c < 2; ++c) {
            QCOMPARE(Cell(par, TFrame_Mode_3_Param::kRowPhi, c), station::FormatValue(::Dev.Sens[c].P_hi, 2));
            QCOMPARE(Cell(par, TFrame_Mode_3_Param::kRowSN, c), station::FromDev(::Dev.Sens[c].SN));
            QVERIFY(!Cell(par, TFrame_Mode_3_Param::kRowSN, c).trimmed().isEmpty());
        }
    }

    // Every way an as-found / as-left HART job ends, from its own screen:
    // the screen idle and saying why, the session's reason, the history's
    // runs and the calibrator's mode agree.
    void hartJobEndsAgree_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("complete");    // stored runs that are complete
        QTest::addColumn<int>("incomplete");  // and those that are not
        QTest::addColumn<QString>("said");
        using procedure::EndReason;
        QTest::newRow("complete") << "complete" << int(EndReason::Complete) << 2 << 0 << "Поверка по завершена";
        QTest::newRow("operator") << "operator" << int(EndReason::Stopped) << 0 << 1 << "";
        QTest::newRow("lost link") << "link" << int(EndReason::LinkLost) << 0 << 1
                                   << "Поверка прервана: нет связи с калибратором.";
        // the transmitters fall silent once the points as found are in
        const QString noDevice =
            "Нет подключенных HART-устройств. Проверьте подключение приборов и нагрузку 250 Ом в "
            "петле, затем повторите поиск.";
        QTest::newRow("HART error") << "silent" << int(EndReason::HartError) << 1 << 1 << noDevice;
        // and while the last point as found is read
        QTest::newRow("HART error at the last point as found")
            << "silent-last" << int(EndReason::HartError) << 1 << 1 << noDevice;
        // a device that stays busy past the retries: named, with what to do
        QTest::newRow("busy device") << "busy" << int(EndReason::HartError) << 1 << 1
                                     << "Канал 2: Ошибка HART-команды 0   Код ошибки: 32. Прибор занят: подождите "
                                        "несколько секунд и повторите.";
    }
    void hartJobEndsAgree() {
        QFETCH(QString, cause);
        QFETCH(int, reason);
        QFETCH(int, complete);
        QFETCH(int, incomplete);
        QFETCH(QString, said);
        Bench b(kHartPair);
        TFrame_Mode_5_PovH &h = *b.form().Frame_Mode_5_PovH1;
        procedure::RunSession &session = *b.form().Session();
        Press(b.form().pn_Mode_5_PovHart);
        b.clock->Run(2);
        Press(h.pn_Tune);
        h.chk_AsFound->setChecked(true);
        b.st->dialog->Label1->clear();
        Press(h.pn_Start);
        QVERIFY(h.IsRunning() && session.Running() && session.AsFoundJob());
        if (cause == "operator" || cause == "link") {
            QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 2; }, 900));
            QCOMPARE(b.calibratorMode(), 1);
            if (cause == "operator") {
                Press(h.pn_Stop);
            } else {
                tvmsim_Unplug(b.sim, 5000);
                QVERIFY(b.clock->RunUntil([] { return !::Dev.IsConnected; }, 30));
                QVERIFY(!h.IsRunning());
                stationtest::Screenshot(&b.form(), "hart_lost_link");
                QVERIFY(b.clock->RunUntil(Measuring, 60));
            }
        } else if (cause == "busy") {
            QVERIFY(b.clock->RunUntil([] { return ::Dev.iPoint >= 1; }, 900));
            tvmsim_SetHartBusy(b.sim, 1, 100000);
        } else if (cause == "silent-last") {
            QVERIFY(b.clock->RunUntil([&] { return ::Dev.nPoints > 0 && ::Dev.iPoint == ::Dev.nPoints - 1; }, 1500));
            QVERIFY(!session.AsFound());
            for (int c = 0; c < 2; ++c) tvmsim_SetHartSilent(b.sim, c, 1);
        } else if (cause == "silent") {
            QVERIFY(b.clock->RunUntil([&] { return session.AsFound() != nullptr; }, 1500));
            for (int c = 0; c < 2; ++c) tvmsim_SetHartSilent(b.sim, c, 1);
        }
        QVERIFY(b.clock->RunUntil([&] { return !h.IsRunning(); }, 2500));
        b.clock->Run(8);
        QCOMPARE(int(session.Ended().reason), reason);
        QVERIFY(!h.pn_Start->isHidden() && h.pn_Stop->isHidden());
        QCOMPARE(b.st->dialog->Label1->text(), said);
        QCOMPARE(b.runs(1), int64_t(complete));
        QCOMPARE(b.runs(2), int64_t(incomplete));
        QCOMPARE(b.calibratorMode(), 0);
        QCOMPARE(int(::Dev.Mode), 0);
        QVERIFY(!session.ReleaseOwed());
        if (complete > 0 && cause != "complete") {
            // the as found stored complete holds every point, as read before the silence
            const std::unique_ptr<HistRun> found = b.lastRun(1);
            QVERIFY(found);
            QCOMPARE(found->JobStage, int32_t(HIST_STAGE_AS_FOUND));
            for (int c = 0; c < found->nChannels; ++c) QCOMPARE(found->Ch[c].nPoints, ::Dev.nPoints);
        }
    }

    // A trim field without a number stops a run with adjustment before it
    // starts, naming the field; nothing is sent in its place.
    void aTrimFieldWithoutANumberIsRefused() {
        Bench b(kHartPair);
        TFrame_Mode_5_PovH &h = *b.form().Frame_Mode_5_PovH1;
        b.form().Frame_Mode_2_HART1->Frame_Mode_2_3_HART1->ed_Kor->setText("");
        Press(b.form().pn_Mode_5_PovHart);
        b.clock->Run(2);
        Press(h.pn_Tune);
        Press(h.pn_Start);
        QVERIFY(!h.IsRunning());
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QCOMPARE(b.st->dialog->Label1->text(), QString("Подстройка сенсора: поле «Коридор, %» не задано числом"));
    }

private:
    static int Rows(const TFrame_Mode_4_Pov &p) { return povtest::ResultRows(p); }
};

QTEST_MAIN(RunLifecycleTest)
#include "run_lifecycle_test.moc"
