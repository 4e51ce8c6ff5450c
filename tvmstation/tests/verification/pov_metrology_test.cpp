// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings on the verification screens, against the real
// link library and the in-process simulator in virtual time: a transmitter
// tuned into the guard band, the rule on the run screen, in the protocol
// and in the history; an overdue calibrator certificate; the settings page
// refusing bad input.
#include <tvm/tvm_const.h>

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include <QCheckBox>

#include <procedure/report.h>
#include <procedure/session.h>
#include <tvmtest/scenarios.h>

#include "HistoryRecorder.h"
#include "HistoryWindow.h"
#include "LabPanel.h"
#include "ReportRecord.h"
#include "Unit_4_pov.h"
#include "pov_screens.h"
#include "workbook_reader.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;

namespace {

// Two 0..100 kPa transmitters.  The first has a zero error of 0.072 mA,
// 0.45 % of span: within its tolerance of 0.5 % but inside the guard band
// of some 0.17 % (u_c about 0.085 kPa, from the 2500 kPa calibrator's own
// 0.01 %), and beyond the run screen's 0.5 x 0.8.  The second is exact.
const char kBand[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 100
trim_zero = 0.072
[channel2]
type = plain
lrv = 0
urv = 100
)";

// The same with a steady barometer.
const char kBandBarometer[] = R"(
[calibrator]
baro = 99.87
baro_drift = 0
[channel1]
type = plain
lrv = 0
urv = 100
trim_zero = 0.072
[channel2]
type = plain
lrv = 0
urv = 100
)";

// Two pressure switches: channel 2 closes at 100 kPa and opens 5 kPa
// lower, channel 3 closes 4 kPa higher (still inside the check's ramp,
// which ends at set point + hysteresis).
const char kSwitches[] = R"(
[calibrator]
[channel2]
type = switch
contact1 = 100
hysteresis1 = 5
[channel3]
type = switch
contact1 = 104
hysteresis1 = 5
)";

// These RGB values are compared for equality, with label colours read through station::TextColor
// and with the foreground of the result rows. A change of shade on the run screen has to be
// repeated here.
const QColor kGood{0, 159, 0}, kBad{206, 0, 0}, kConditional{230, 140, 0};

QString LabFile() {
    return QDir::tempPath() + QString("/pov_metrology_%1.ini").arg(QCoreApplication::applicationPid());
}

// The certificate runs out far in the future, so pressing Start raises no question about it. The
// format "%Y/%06n" gives a year, a slash and six digits. The TUR limit keeps its default, which
// the TUR check below expects to see as 4:1.
metrology::LabSettings Settings(metrology::Rule rule) {
    metrology::LabSettings lab;
    lab.name = "Лаборатория давления";
    lab.rule = rule;
    lab.protocol_format = "%Y/%06n";
    lab.ref_cert_no = "С-1234";
    lab.ref_cert_due = "2099-12-31";
    return lab;
}

// Member order matters here. The clock is declared before the station, so it exists when the form
// is built and outlives it. The two references are bound to frames inside st.form, so st has to
// come before them.
struct Connected {
    VirtualClock clock;
    Station st;
    TFrame_Mode_3_Param &par;
    TFrame_Mode_4_Pov &pov;
    explicit Connected(const char *scenario = kBand, bool transmitters = true)
        : par(*st.form->Frame_Mode_3_Param1), pov(*st.form->Frame_Mode_4_Pov1) {
        clock.Simulator(7, scenario);
        QTest::qWait(20);
        // QVERIFY returns from the function it stands in when it fails. Inside this lambda that
        // ends the lambda alone: the failure is recorded and the constructor goes on.
        [&] { QVERIFY(clock.RunUntil(Measuring, 20)); }();
        clock.Run(4);
        st.form->SelectMode(2);
        // With transmitters false the fixture stops on the parameter page, with no sensor set and
        // no channel switched on. The relay test then fills in its own ranges, contacts and
        // tolerances.
        if (!transmitters) return;
        // Channels count from 0 here and from 1 in the scenario: index 0 is [channel1] with the
        // zero error, index 1 is [channel2]. Both get the range 0..100 and a tolerance of 0.5 %.
        SetSensor(par, 0, "0", "100");
        SetSensor(par, 1, "0", "100");
        EditCell(par, Row::kRowErrOk, 0, "0.5");
        EditCell(par, Row::kRowErrOk, 1, "0.5");
        Press(st.form->pn_Mode_4_Pov);
        clock.Run(2);
        Press(pov.pn_On[0]);
        Press(pov.pn_On[1]);
        clock.Run(2);
    }
    // The task is checked before the wait because a hidden Stop button is the sign of a finished
    // run. A start that was refused could otherwise pass for a run that ended at once. False also
    // comes back when the run does not end within the limit of 900.
    bool Run() {
        Press(pov.pn_Start);
        if (::Dev.Task != TASK_CHECK) return false;
        return clock.RunUntil([&] { return pov.pn_Stop->isHidden(); }, 900);
    }
    QString Verdict(int c) const { return pov.ChCells[size_t(c)][TFrame_Mode_4_Pov::kColVerdict]->text(); }
    QColor VerdictColor(int c) const {
        return station::TextColor(pov.ChCells[size_t(c)][TFrame_Mode_4_Pov::kColVerdict]);
    }
};

// The protocol's conclusion of channel c had the run been judged by this
// rule, with the hold windows the run's session kept (each point's budget).
QString Conclusion(metrology::Rule rule, bool overdue, int c, const procedure::PointWindows *windows = nullptr) {
    auto rec = std::make_unique<TAllTextToExcel>();
    report::LabNote note;
    note.rule = rule;
    note.certOverdue = overdue;
    const procedure::RunResults results = procedure::JudgeRun(
        ::Dev, procedure::RulesOf(::Dev, XLR_KIND_VERIFICATION, note), report::RunComplete(::Dev), windows);
    procedure::AssembleReport(*rec, ::Dev, XLR_KIND_VERIFICATION, {}, results, note);
    return station::FromDev(rec->Chan[c].Conclusion);
}

}  // namespace

class PovMetrologyTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function. The laboratory settings are held for the whole
    // process, so the defaults are put back here; otherwise the rule or certificate date of one
    // test would decide the verdicts of the next. The files go too, so that no saved parameters or
    // settings are loaded.
    void init() {
        QFile::remove(TFormMain::ParamFilePath());
        QFile::remove(LabFile());
        qputenv("TVM_LAB_SETTINGS", LabFile().toLocal8Bit());
        station::SetLab(metrology::LabSettings());
    }
    void cleanup() { QFile::remove(LabFile()); }

    void transmitterInTheGuardBand() {
        station::SetLab(Settings(metrology::Rule::Guarded));
        Connected run;
        QVERIFY(run.Run());
        // The fixture does what it says: every row of channel 1 lies between
        // T - U and T + U of its budget, channel 2 within T - U.
        const procedure::RunSession *session = run.st.form->Session();
        QVERIFY(session);
        const procedure::RunResults &judged = session->Results();
        QCOMPARE(int(judged.rows.size()), 5);
        for (size_t r = 0; r < judged.rows.size(); ++r) {
            const procedure::PointResult &a = judged.channels[0].points[r], &b = judged.channels[1].points[r];
            QVERIFY2(a.budget.valid && b.budget.valid, a.budget.why.c_str());
            const double u = a.budget.U_pct, e = std::fabs(a.err_pct);
            QVERIFY2(e > 0.5 - u && e <= 0.5 + u, qPrintable(QString("e %1, U %2").arg(e).arg(u)));
            QVERIFY(std::fabs(b.err_pct) <= 0.5 - b.budget.U_pct);
        }
        run.clock.Run(2);
        QCOMPARE(run.Verdict(0), QString("условно соответствует"));
        QCOMPARE(run.VerdictColor(0), kConditional);
        QCOMPARE(run.Verdict(1), QString("соответствует"));
        QCOMPARE(run.VerdictColor(1), kGood);
        const povtest::ResultRow row = povtest::ResultAt(run.pov, 2);
        QCOMPARE(row.colour(4), kConditional);
        QCOMPARE(row.colour(7), kGood);
        QVERIFY2(run.pov.ListView_Result->isColumnHidden(TFrame_Mode_4_Pov::kResTur), "TUR only under its rule");
        stationtest::Screenshot(run.st.form.get(), "pov_conditional");

        // The protocol names the rule and says conditional.
        const QString guarded = Conclusion(metrology::Rule::Guarded, false, 0, &session->Windows());
        QVERIFY2(guarded.startsWith("Датчик давления  ") &&
                     guarded.endsWith(": условно соответствует установленным требованиям. Правило принятия решения: "
                                      "приёмка с защитной полосой w = U."),
                 qPrintable(guarded));
        QVERIFY(Conclusion(metrology::Rule::Guarded, false, 1, &session->Windows())
                    .contains(": соответствует установленным требованиям. Правило"));
        // Without the hold windows no budget can be made: nothing passes
        // the guarded rule.
        QVERIFY(Conclusion(metrology::Rule::Guarded, false, 1).contains(": условно соответствует"));
        // The simple rule is named too: on the plain tolerance 0.5 % the
        // transmitter passes.
        const QString simple = Conclusion(metrology::Rule::Simple, false, 0);
        QVERIFY2(
            simple.endsWith(": соответствует установленным требованиям. Правило принятия решения: простая приёмка."),
            qPrintable(simple));

        // The history keeps the rule, the verdicts and the protocol's number.
        THistoryRecorder *history = run.st.form->History();
        QVERIFY(history && history->Db() && history->LastStored() > 0);
        static HistRun stored;
        QCOMPARE(hist_LoadRun(history->Db(), history->LastStored(), &stored), HIST_OK);
        QCOMPARE(stored.DecisionRule, HIST_RULE_GUARDED);
        QCOMPARE(stored.Ch[0].Verdict, HIST_VERDICT_CONDITIONAL_PASS);
        QCOMPARE(stored.Ch[1].Verdict, HIST_VERDICT_PASS);
        QCOMPARE(stored.Verdict, HIST_VERDICT_CONDITIONAL_PASS);
        const QString number = history->LastProtocolNo();
        QVERIFY2(QRegularExpression(QString("^%1/\\d{6}$").arg(QDate::currentDate().year())).match(number).hasMatch(),
                 qPrintable(number));
        QCOMPARE(QString::fromUtf8(stored.ProtocolNo), number);
        QCOMPARE(QString::fromUtf8(stored.RefCertNo), QString("С-1234"));
        QCOMPARE(stored.RefCertOverdue, 0);

        // The laboratory now works by the simple rule: the run keeps the
        // verdict it was judged by at its end.
        station::SetLab(Settings(metrology::Rule::Simple));
        run.clock.Run(2);
        QCOMPARE(run.Verdict(0), QString("условно соответствует"));
        QCOMPARE(run.VerdictColor(0), kConditional);

        // The TUR rule shows each point's ratio: T / U is about 3, below 4:1.
        station::SetLab(Settings(metrology::Rule::Tur));
        bool asked = false;
        stationtest::AnswerNextQuestion(run.st.dialog, "pn_Yes", &asked);
        Press(run.pov.pn_DelAll);
        QVERIFY(asked);
        QVERIFY(run.Run());
        run.clock.Run(2);
        QVERIFY(!run.pov.ListView_Result->isColumnHidden(TFrame_Mode_4_Pov::kResTur));
        const povtest::ResultRow r2 = povtest::ResultAt(run.pov, 2);
        const double tur = r2.text(TFrame_Mode_4_Pov::kResTur).toDouble();
        const procedure::PointResult *p2 = session->Results().Point(0, 2);
        QVERIFY(p2 && p2->budget.valid);
        QVERIFY2(std::fabs(tur - 0.5 / p2->budget.U_pct) < 0.06,
                 qPrintable(QString("TUR %1, U %2 %").arg(tur).arg(p2->budget.U_pct)));
        QVERIFY(tur < 4.0);
        QCOMPARE(r2.colour(TFrame_Mode_4_Pov::kResTur), kBad);
        QVERIFY(run.pov.lab_TurWarn->isVisible());
        QCOMPARE(run.pov.lab_TurWarn->text().left(15), QString("* TUR ниже 4:1 "));
        stationtest::Screenshot(run.st.form.get(), "pov_tur");
        QVERIFY2(history->LastProtocolNo() != number, "every protocol its own number");

        // The guarded run's protocol made again from the history window while
        // the laboratory now works by another rule and the run screen has
        // written the TUR run's protocol: the run's own rule, verdict, number
        // and certificate line.
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Press(run.pov.pn_ProtPov);
        THistoryWindow *w = run.st.form->ShowHistory();
        for (int r = 0; r < w->tblRuns->rowCount() && w->SelectedRun() != stored.Id; ++r) w->tblRuns->selectRow(r);
        QCOMPARE(w->SelectedRun(), stored.Id);
        QCOMPARE(w->MakeProtocol(), 0);
        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        const QStringList cells = protocoltest::ReadCells(reports.last(), {"0!A3", "0!A44", "0!A16"});
        QCOMPARE(cells.size(), 3);
        QCOMPARE(cells[0], "ПРОТОКОЛ № " + number);
        QVERIFY2(cells[1].endsWith(": условно соответствует установленным требованиям. Правило принятия решения: "
                                   "приёмка с защитной полосой w = U."),
                 qPrintable(cells[1]));
        QVERIFY2(cells[2].startsWith("Свидетельство о поверке эталона № С-1234"), qPrintable(cells[2]));
    }

    // Channel 2's switch inside its tolerances passes, channel 3's, 4 kPa
    // off its set point, fails: on the relay panel, in the channel table,
    // in the relay protocol as a reader sees it, and in the history.
    // Rows of 0, 50, 100, 50, 0 % each within the tolerance (0.5 % x 0.8)
    // whose way down lies 0.6 % below the way up at 50 %: beyond the
    // tolerance the hysteresis is judged against when no limit is set.
    void hysteresisBeyondTheToleranceFailsTheChannel() {
        Connected run;
        const float set[] = {0, 50, 100, 50, 0}, err[] = {0, 0.3f, 0.1f, -0.3f, 0};
        auto fill = [&](float down) {
            ::Dev.nPoints = 5;
            ::Dev.Pov_Span = 100;
            for (int i = 0; i < 5; ++i) {
                ::Dev.Points[i] = TPoint{set[i], 10};
                ::Dev.Result[i].IsValid = 1;
                ::Dev.Result[i].Ch[0].Err_pct = i == 3 ? down : err[i];
                ::Dev.Result[i].Ch[0].U = 0;
            }
        };
        fill(-0.3f);
        run.clock.Run(2);
        QCOMPARE(run.Verdict(0), QString("не соответствует"));
        const povtest::ResultRow down = povtest::ResultAt(run.pov, 3);
        QVERIFY(down.row < povtest::ResultRows(run.pov));
        const int col = TFrame_Mode_4_Pov::kResHyst;
        QCOMPARE(down.text(col), QString("0.600"));
        QCOMPARE(down.colour(col), kBad);
        QCOMPARE(povtest::ResultAt(run.pov, 4).text(col), QString("0.000"));
        QCOMPARE(povtest::ResultAt(run.pov, 2).text(col), QString());
        QVERIFY(!run.pov.ListView_Result->isColumnHidden(col));
        QCOMPARE(povtest::ResultAt(run.pov, 3).text(col + 1), QString("0.000"));
        QVERIFY2(run.pov.ListView_Result->isColumnHidden(col + 2), "channel 3 takes no part");
        run.pov.ListView_Result->scrollTo(run.pov.ListView_Result->model()->index(down.row, col),
                                          QAbstractItemView::EnsureVisible);
        run.pov.ListView_Result->horizontalScrollBar()->setValue(
            run.pov.ListView_Result->horizontalScrollBar()->maximum());
        stationtest::Screenshot(run.st.form.get(), "pov_hysteresis_fail");
        QCOMPARE(hist_JudgeChannelHyst(&::Dev, 0, HIST_RULE_SIMPLE, 0), HIST_VERDICT_FAIL);
        fill(0.25f);  // 0.05 % of hysteresis
        run.clock.Run(2);
        QCOMPARE(run.Verdict(0), QString("соответствует"));
    }

    // The parameters' hysteresis limit: refused by name when it cannot be
    // one (the run does not start), else what the run screen, the history
    // and the protocol judge the pairs by.  The lagging transmitter's 0.2 %
    // passes its tolerance of 0.5 % and fails a limit of 0.1 %.
    void hysteresisLimitOfTheParameters() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Connected run(tvmtest::kLaggingTransmitter, false);
        TFrame_Mode_3_Param &par = run.par;
        SetSensor(par, 0, "0", "400");
        EditCell(par, Row::kRowErrOk, 0, "0.5");
        Press(run.st.form->pn_Mode_4_Pov);
        Press(run.pov.pn_On[0]);
        run.clock.Run(2);
        const struct {
            const char *text, *message;
        } refused[] = {
            {"0", "Допуск вариации, канал 1: не может быть нулём"},
            {"-0.1", "Допуск вариации, канал 1: не может быть отрицательным"},
            {"1e", "Допуск вариации, канал 1: не число"},
            {"100.5", "Допуск вариации, канал 1: больше допустимого (100)"},
        };
        for (const auto &c : refused) {
            EditCell(par, Row::kRowHystLimit, 0, c.text);
            QVERIFY2(!par.HystLimitsValid(), c.text);
            QCOMPARE(par.lab_HystMessage->text(), QString(c.message));
            QCOMPARE(Cell(par, Row::kRowHystLimit, 0), QString(c.text));  // kept to be mended
            run.clock.Run(2);
            QVERIFY2(!run.pov.pn_Start->isEnabled(), c.text);
            QCOMPARE(run.pov.lab_Hint->text(), QString("* ") + c.message);
        }
        run.st.form->SelectMode(2);
        par.ShowTab(0);
        stationtest::Screenshot(run.st.form.get(), "param_hysteresis_refused");
        EditCell(par, Row::kRowHystLimit, 0, "0.1");
        QVERIFY(par.HystLimitsValid() && par.lab_HystMessage->isHidden());
        QCOMPARE(par.AppliedLimits().hystLimit[0], 0.1f);
        QCOMPARE(par.AppliedLimits().hystLimit[1], 0.0f);  // empty: the tolerance
        stationtest::Screenshot(run.st.form.get(), "param_hysteresis_limit");
        // The list last: a cell's edit shows the record's points again.
        QTemporaryDir dir;
        const QString list = dir.filePath("updown.pp");
        {
            QFile f(list);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const int set[] = {0, 25, 50, 75, 100, 75, 50, 25, 0};
            for (int k = 0; k < 9; ++k) f.write(QString("[Step_%1]\nValue=%2\nTime=10\n").arg(k).arg(set[k]).toUtf8());
        }
        QVERIFY(par.LoadPointList(list));

        Press(run.st.form->pn_Mode_4_Pov);
        run.clock.Run(2);
        QVERIFY(run.Run());
        run.clock.Run(2);
        QCOMPARE(run.Verdict(0), QString("не соответствует"));
        const int col = TFrame_Mode_4_Pov::kResHyst;
        for (int row = 5; row < 9; ++row) {
            const povtest::ResultRow item = povtest::ResultAt(run.pov, row);
            QVERIFY(item.row < povtest::ResultRows(run.pov));
            QVERIFY2(std::fabs(item.text(col).toDouble() - 0.2) < 0.04, qPrintable(item.text(col)));
            QCOMPARE(item.colour(col), kBad);
        }
        QScrollBar *across = run.pov.ListView_Result->horizontalScrollBar();
        across->setValue(across->maximum());
        stationtest::Screenshot(run.st.form.get(), "pov_hysteresis_limit");

        // The history judged by the same limit.
        THistoryRecorder *history = run.st.form->History();
        QVERIFY(history && history->Db() && history->LastStored() > 0);
        static HistRun stored;
        QCOMPARE(hist_LoadRun(history->Db(), history->LastStored(), &stored), HIST_OK);
        QCOMPARE(stored.Ch[0].HystLimit, 0.1f);
        QCOMPARE(stored.Ch[0].Verdict, HIST_VERDICT_FAIL);

        // The protocol: each pair on its way-down row with the limit, the
        // conclusion negative although every error is within the tolerance.
        for (const TResult &r : ::Dev.Result)
            if (r.IsValid) QVERIFY(std::fabs(r.Ch[0].Err_pct) <= 0.5f);
        Press(run.pov.pn_ProtPov);
        QStringList refs{"0!I30", "0!J30", "0!A44"};
        for (int row = 32; row < 41; ++row) refs << QString("0!I%1").arg(row) << QString("0!J%1").arg(row);
        const QStringList v = protocoltest::ReadCells(reports.last(), refs);
        if (v.isEmpty()) QSKIP("python3 with openpyxl is not installed");
        QCOMPARE(v[0], QString("Вариация, %"));
        QCOMPARE(v[1], QString("Допуск вариации, %"));
        QVERIFY2(v[2].contains(": не соответствует установленным требованиям."), qPrintable(v[2]));
        for (int row = 0; row < 9; ++row) {
            const QString h = v[3 + 2 * row], limit = v[4 + 2 * row];
            if (row < 5) {
                QVERIFY2(h.isEmpty() && limit.isEmpty(), qPrintable(h + limit));
                continue;
            }
            QVERIFY2(std::fabs(h.toDouble() - 0.2) < 0.04, qPrintable(h));
            QCOMPARE(h, povtest::ResultAt(run.pov, row).text(col));
            QCOMPARE(limit, QString("0.100"));
        }
    }

    void relayContactsJudgedByTheirTolerances() {
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Connected run(kSwitches, false);
        TFrame_Mode_3_Param &par = run.par;
        SetSensor(par, 1, "0", "400");
        SetSensor(par, 2, "0", "400");
        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("100");
        par.ed_Hyst1->setText("5");
        par.ed_Speed->setText("0.5");

        // Bad tolerances are refused naming the field; the check cannot start.
        Press(run.st.form->pn_Mode_4_Pov);
        Press(run.pov.pn_ModeRelay);
        Press(run.pov.pn_On[1]);
        Press(run.pov.pn_On[2]);
        const struct {
            QLineEdit *field;
            const char *text, *message;
        } refused[] = {
            {par.ed_Tol1, "-1", "Допуск уставки реле 1: не может быть отрицательным"},
            {par.ed_Tol1, "два", "Допуск уставки реле 1: не число"},
            {par.ed_Tol1, "400.5", "Допуск уставки реле 1: больше допустимого (400)"},
            {par.ed_ResetTol1, "1e", "Допуск гистерезиса реле 1: не число"},
            {par.ed_ResetTol2, "-0.1", "Допуск гистерезиса реле 2: не может быть отрицательным"},
        };
        for (const auto &c : refused) {
            for (QLineEdit *e : {par.ed_Tol1, par.ed_Tol2, par.ed_ResetTol1, par.ed_ResetTol2}) e->clear();
            c.field->setText(c.text);
            QCOMPARE(par.Apply(), 0);
            QVERIFY2(!par.LimitsValid(), c.text);
            QCOMPARE(par.lab_LimitsMessage->text(), QString(c.message));
            run.clock.Run(2);
            QVERIFY2(!run.pov.pn_Start->isEnabled(), c.text);
            QCOMPARE(run.pov.lab_Hint->text(), QString("* ") + c.message);
        }
        run.st.form->SelectMode(2);
        stationtest::Screenshot(run.st.form.get(), "param_relay_refused");
        // Empty or 0: not judged.
        par.ed_Tol1->setText("0");
        par.ed_ResetTol2->clear();
        QCOMPARE(par.Apply(), 0);
        QVERIFY(par.LimitsValid() && par.lab_LimitsMessage->isHidden());
        QCOMPARE(par.AppliedLimits().relayTol[0], 0.0f);
        par.ed_Tol1->setText("2");
        par.ed_ResetTol1->setText("1");
        QCOMPARE(par.Apply(), 0);
        QVERIFY(par.LimitsValid());
        stationtest::Screenshot(run.st.form.get(), "param_relay_tolerances");

        Press(run.st.form->pn_Mode_4_Pov);
        run.clock.Run(2);
        QVERIFY(run.pov.pn_Start->isEnabled());
        Press(run.pov.pn_Start);
        QVERIFY(run.clock.RunUntil([&] { return run.pov.pn_Stop->isHidden(); }, 1500));
        run.clock.Run(2);
        const auto &inside = run.pov.RelayLabels[1], &outside = run.pov.RelayLabels[2];
        QVERIFY(std::fabs(inside[2]->text().toDouble() - 100) < 1);
        QVERIFY(std::fabs(outside[2]->text().toDouble() - 104) < 1);
        const int v1 = TFrame_Mode_4_Pov::kRelayVerdict;
        QCOMPARE(inside[v1]->text(), QString("соответствует"));
        QCOMPARE(station::TextColor(inside[v1]), kGood);
        QCOMPARE(outside[v1]->text(), QString("не соответствует"));
        QCOMPARE(station::TextColor(outside[v1]), kBad);
        QCOMPARE(inside[v1 + 1]->text(), QString(" "));  // contact 2 not checked
        QCOMPARE(run.Verdict(1), QString("соответствует"));
        QCOMPARE(run.Verdict(2), QString("не соответствует"));
        QCOMPARE(run.VerdictColor(2), kBad);
        stationtest::Screenshot(run.st.form.get(), "pov_relay_judged");

        // The relay protocol: the contact rows under the results, the foot
        // moved below them.
        Press(run.pov.pn_ProtPov);
        const QStringList v = protocoltest::ReadCells(
            reports.last(), {"0!A36", "0!G36", "0!A37", "0!G37", "0!A38", "0!G38", "0!I38", "0!A39", "0!G39", "0!A40",
                             "0!I40", "0!G31", "0!C42", "0!D42"});
        if (v.isEmpty()) QSKIP("python3 with openpyxl is not installed");
        QCOMPARE(v[0], QString("Контакт 2: зона возврата, кПа"));
        QCOMPARE(v[1], QString());  // contact 2 was not checked
        QCOMPARE(v[2], QString("Контакт 1: допуск срабатывания / зоны возврата, кПа"));
        QCOMPARE(v[3], QString("±2 / ±1"));
        QCOMPARE(v[4], QString("Контакт 1: заключение"));
        QCOMPARE(v[5], QString("соответствует"));
        QCOMPARE(v[6], QString("не соответствует"));
        QCOMPARE(v[7], QString("Контакт 2: допуск срабатывания / зоны возврата, кПа"));
        QCOMPARE(v[8], QString());
        QCOMPARE(v[9], QString("Контакт 2: заключение"));
        QCOMPARE(v[10], QString());
        QVERIFY(std::fabs(v[11].toDouble() - 100) < 2);
        QCOMPARE(v[12], QString("Дата:"));
        QVERIFY2(!v[13].isEmpty(), "the date follows the moved caption");

        // The history keeps the tolerances and each contact's verdict.
        THistoryRecorder *history = run.st.form->History();
        QVERIFY(history && history->Db() && history->LastStored() > 0);
        static HistRun stored;
        QCOMPARE(hist_LoadRun(history->Db(), history->LastStored(), &stored), HIST_OK);
        QCOMPARE(stored.Kind, int32_t(HIST_KIND_RELAY));
        QCOMPARE(stored.RelayTol[0], 2.0f);
        QCOMPARE(stored.RelayResetTol[0], 1.0f);
        QCOMPARE(stored.nChannels, 2);
        QCOMPARE(stored.Ch[0].Channel, 1);
        QCOMPARE(stored.Ch[0].RelayVerdict[0], HIST_VERDICT_PASS);
        QCOMPARE(stored.Ch[1].RelayVerdict[0], HIST_VERDICT_FAIL);
        QCOMPARE(stored.Verdict, HIST_VERDICT_FAIL);
    }

    // The connected calibrator (the simulator's TVM-12KM 12K-0457) must be
    // in the register with a valid certificate: else ПУСК says why, naming
    // it and the date, and no pressure is set.  In the register, its own
    // model, serial and certificate go into the protocol.
    void referenceRegisterDecidesTheStart() {
        const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyy-MM-dd");
        metrology::LabSettings lab = Settings(metrology::Rule::Simple);
        lab.ref_cert_no.clear();  // a register: the settings' one certificate is not used
        lab.ref_cert_due.clear();
        metrology::ReferenceStandard other;
        other.model = "TVM-12K";
        other.serial = "11-0001";
        other.certificate = "С-ВЯ/01-02-2026/777";
        other.due = "2099-01-31";
        other.accuracy_class = "B";
        lab.calibrators = {other};
        station::SetLab(lab);
        // the report library the run screen binds, as it is made: before the station
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        Connected run(kBandBarometer);
        struct {
            const char *what;
            QString due;
            QString said;
        } refused[] = {
            {"not in the register", "",
             "Калибратор TVM-12KM зав. № 12K-0457 не внесён в реестр эталонов лаборатории (страница «Лаборатория»). "
             "Поверка не начата."},
            {"overdue", yesterday,
             "Срок действия свидетельства о поверке № С-ВЯ/12-03-2026/123456 (калибратор TVM-12KM зав. № 12K-0457) "
             "истёк " +
                 yesterday + ". Поверка не начата: результат с этим эталоном не может быть подписан."},
        };
        metrology::ReferenceStandard own;
        own.model = "TVM-12KM";
        own.serial = "12K-0457";
        own.certificate = "С-ВЯ/12-03-2026/123456";
        own.issuer = "ФБУ «Тест»";
        own.date = "2026-03-12";
        own.expanded_kPa = 0.1;
        own.k = 2;
        for (const auto &c : refused) {
            metrology::LabSettings l = lab;
            if (!c.due.isEmpty()) {
                own.due = c.due.toStdString();
                l.calibrators.push_back(own);
            }
            station::SetLab(l);
            Press(run.pov.pn_Start);
            run.clock.Run(3);
            QVERIFY2(::Dev.Task != TASK_CHECK, c.what);
            QCOMPARE(run.st.dialog->Label1->text(), c.said);
            QVERIFY(!run.pov.pn_Start->isHidden());
            QVERIFY2(::Dev.Mode == 0 && std::fabs(::Dev.P_etl) < 2, c.what);  // nothing regulated
            run.st.dialog->hide();
        }
        // Due today: still valid; the run goes, and its protocol names the calibrator.
        own.due = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
        lab.calibrators.push_back(own);
        station::SetLab(lab);
        QVERIFY(run.Run());
        THistoryRecorder *history = run.st.form->History();
        // The protocol as a reader sees it: the calibrator, its certificate
        // and the barometer's pressure of the run (the simulator's 99.87 kPa).
        Press(run.pov.pn_ProtPov);
        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        const QStringList cells = protocoltest::ReadCells(reports.last(),
                                                          {"0!F15", "0!H15", "0!A16", "0!D20", "0!D18"});
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells[0], QString("TVM-12KM"));
        QCOMPARE(cells[1], QString("12K-0457"));
        QCOMPARE(cells[2],
                 "Свидетельство о поверке эталона № С-ВЯ/12-03-2026/123456 от 2026-03-12, ФБУ «Тест», "
                 "действительно до " +
                     QString::fromStdString(own.due));
        QVERIFY2(std::fabs(cells[3].toDouble() - 99.87) <= 0.011, qPrintable(cells[3]));
        QCOMPARE(cells[4], QString("22.0"));  // confirmed by the operator (the fixture)
        static HistRun stored;
        QCOMPARE(hist_LoadRun(history->Db(), history->LastStored(), &stored), HIST_OK);
        QCOMPARE(QString::fromUtf8(stored.RefCertNo), QString::fromStdString(own.certificate));
        QCOMPARE(stored.RefCertOverdue, 0);
        // the register's entry the run was made with, kept whole with it
        const metrology::LabSettings kept = metrology::RegisterFromText(stored.Reference);
        QCOMPARE(int(kept.calibrators.size()), 1);
        QCOMPARE(QString::fromStdString(kept.calibrators[0].serial), QString("12K-0457"));
        QCOMPARE(kept.calibrators[0].expanded_kPa, 0.1);
        QCOMPARE(QString::fromStdString(kept.calibrators[0].issuer), QString("ФБУ «Тест»"));
    }

    void labPageRefusesBadInputNamingTheField() {
        Station st;
        TFrame_Mode_3_Param &par = *st.form->Frame_Mode_3_Param1;
        st.form->SelectMode(2);
        par.ShowTab(5);
        TLabPanel &lab = *par.Panel_Lab;
        struct {
            QLineEdit *field;
            const char *text;
            const char *named;
        } cases[] = {
            {lab.ed_TurLimit, "0", "Предел TUR: не может быть нулём"},
            {lab.ed_TurLimit, "-2", "Предел TUR: не может быть отрицательным"},
            {lab.ed_TurLimit, "четыре", "Предел TUR: не число"},
            {lab.ed_TurLimit, "4,5", "Предел TUR: не число"},
            {lab.ed_TurLimit, "101", "Предел TUR: больше допустимого (100)"},
            {lab.ed_CertDue, "2027-02-30", "Срок действия свидетельства"},
            {lab.ed_Country, "Russia", "Код страны"},
            {lab.ed_NumberFormat, "%Y-%Y", "Формат номера протокола"},
        };
        for (const auto &c : cases) {
            // Load() fills the page from the settings in force, which wipes out the previous bad
            // entry. Each case thus has one wrong field, and the message has to begin with its
            // name.
            lab.Load();
            c.field->setText(c.text);
            Press(lab.pn_LabSave);
            QVERIFY2(lab.lab_LabMessage->text().startsWith(c.named), qPrintable(lab.lab_LabMessage->text()));
            // One bad field keeps the whole page from being saved. The check relies on init()
            // having removed the file before the test.
            QVERIFY2(!QFile::exists(LabFile()), c.text);
        }
        stationtest::Screenshot(st.form.get(), "param_lab_refused");
        lab.Load();
        lab.ed_LabName->setText("ЦСМ");
        lab.ed_Country->setText("RU");
        lab.cb_Rule->setCurrentIndex(1);
        lab.ed_TurLimit->setText("3.5");
        lab.ed_CertDue->setText("2027-03-11");
        lab.ed_NumberFormat->setText("%Y/%06n");
        Press(lab.pn_LabSave);
        QVERIFY(QFile::exists(LabFile()));
        QCOMPARE(station::Lab().rule, metrology::Rule::Guarded);
        QCOMPARE(station::Lab().tur_limit, 3.5);
        QCOMPARE(QString::fromStdString(station::Lab().name), QString("ЦСМ"));
        // The checks above could be met by the settings in memory. After reading the file again,
        // the date shows that the values were really written.
        QVERIFY(station::ReloadLab());
        QCOMPARE(station::Lab().ref_cert_due, std::string("2027-03-11"));
        stationtest::Screenshot(st.form.get(), "param_lab");
    }

    // Conditions not typed or confirmed today are asked about at ПУСК:
    // "Нет" leaves the run unstarted, "Да" confirms them for the day.
    void conditionsNotEnteredTodayAreAskedAtStart() {
        Connected run;
        station::ForgetConditions();  // as on a new day
        bool asked = false;
        QString question;
        QTimer::singleShot(0, run.st.dialog, [&] { question = run.st.dialog->Label1->text(); });
        stationtest::AnswerNextQuestion(run.st.dialog, "pn_No", &asked);
        Press(run.pov.pn_Start);
        run.clock.Run(2);
        QVERIFY(asked);
        QVERIFY2(question.startsWith("Условия поверки не введены сегодня: температура 22.0 °C, влажность 30.0 %."),
                 qPrintable(question));
        QVERIFY2(::Dev.Task != TASK_CHECK, "declined: no run");
        QVERIFY(!run.pov.pn_Start->isHidden());
        QVERIFY(!station::ConditionsEnteredToday());
        asked = false;
        stationtest::AnswerNextQuestion(run.st.dialog, "pn_Yes", &asked);
        QVERIFY(run.Run());
        QVERIFY(asked);
        QVERIFY(station::ConditionsEnteredToday());
        asked = false;
        stationtest::AnswerNextQuestion(run.st.dialog, "pn_Yes", &asked);
        QVERIFY(run.Run());
        QVERIFY2(!asked, "confirmed today: not asked again");
        // Typed on the parameters screen: entered today.
        station::ForgetConditions();
        run.st.form->SelectMode(2);
        stationtest::Type(run.par.ed_Temp, "1");
        QVERIFY(station::ConditionsEnteredToday());
    }

    // The register on the "Лаборатория" page: two calibrators and a
    // thermometer typed into the tables are saved and read back from the
    // file; an unsound entry is refused naming it, and nothing is written.
    void labPageKeepsTheRegister() {
        Station st;
        TFrame_Mode_3_Param &par = *st.form->Frame_Mode_3_Param1;
        st.form->SelectMode(2);
        par.ShowTab(5);
        TLabPanel &lab = *par.Panel_Lab;
        using T = TLabPanel;
        auto fill = [](QTableWidget *t, int row, const QStringList &texts) {
            for (int k = 0; k < texts.size(); ++k) t->setItem(row, k, new QTableWidgetItem(texts[k]));
        };
        auto typeRegister = [&] {
            lab.Load();
            Press(lab.pn_CalAdd);
            Press(lab.pn_CalAdd);
            Press(lab.pn_AuxAdd);
            fill(lab.tbl_Calibrators, 0,
                 {"TVM-12KM", "12K-0990", "С-ВЯ/12-03-2026/123456", "ФБУ «ЦСМ»", "2026-03-12", "2027-03-11", "0.05",
                  "2", "", "", "0.001", "0.02"});
            fill(lab.tbl_Calibrators, 1,
                 {"TVM-12K", "11-0001", "С-ВЯ/01-02-2026/777", "ФБУ «ЦСМ»", "2026-02-01", "2027-01-31", "", "", "A"});
            fill(lab.tbl_Auxiliaries, 0, {"термометр", "ТЛ-4", "4471", "С-Т/55", "ЦСМ", "2026-05-01", "2027-04-30"});
        };
        const struct {
            int row, column;
            const char *text;
            const char *named;
        } refused[] = {
            {1, T::kCalSerial, "12K-0990", "Калибратор зав. № 12K-0990: внесён в реестр эталонов дважды"},
            {0, T::kCalDate, "2027-03-12", "Калибратор TVM-12KM зав. № 12K-0990: дата свидетельства 2027-03-12 позже"},
            {0, T::kCalU, "0", "Калибратор TVM-12KM зав. № 12K-0990: расширенная неопределённость U должна быть"},
            {0, T::kCalU, "-0.05", "Калибратор TVM-12KM зав. № 12K-0990: расширенная неопределённость U должна быть"},
            {0, T::kCalK, "0.5", "Калибратор TVM-12KM зав. № 12K-0990: коэффициент охвата k не может быть меньше 1"},
            {1, T::kCalClass, "C", "Калибратор TVM-12K зав. № 11-0001: класса точности «C» у калибраторов нет"},
            {0, T::kCalU, "0,05", "Калибратор TVM-12KM зав. № 12K-0990: U, кПа — не число"},
        };
        for (const auto &c : refused) {
            typeRegister();
            lab.tbl_Calibrators->setItem(c.row, c.column, new QTableWidgetItem(c.text));
            Press(lab.pn_LabSave);
            QVERIFY2(lab.lab_LabMessage->text().startsWith(c.named), qPrintable(lab.lab_LabMessage->text()));
            QVERIFY2(!QFile::exists(LabFile()), c.text);
        }
        typeRegister();
        Press(lab.pn_LabSave);
        QVERIFY2(QFile::exists(LabFile()), qPrintable(lab.lab_LabMessage->text()));
        metrology::LabSettings back;
        std::string err;
        QVERIFY2(metrology::LoadLab(LabFile().toStdString(), back, err), err.c_str());
        QCOMPARE(int(back.calibrators.size()), 2);
        const metrology::ReferenceStandard *km = metrology::FindCalibrator(back, "12K-0990");
        QVERIFY(km);
        QCOMPARE(km->expanded_kPa, 0.05);
        QCOMPARE(km->k, 2.0);
        QCOMPARE(QString::fromStdString(km->issuer), QString("ФБУ «ЦСМ»"));
        QCOMPARE(QString::fromStdString(metrology::FindCalibrator(back, "11-0001")->accuracy_class), QString("A"));
        QCOMPARE(int(back.auxiliaries.size()), 1);
        QCOMPARE(back.auxiliaries[0].kind, metrology::AuxKind::Thermometer);
        lab.Load();  // as the page shows it again
        QCOMPARE(lab.tbl_Calibrators->rowCount(), 2);
        QCOMPARE(lab.tbl_Calibrators->item(1, T::kCalCert)->text(), QString("С-ВЯ/01-02-2026/777"));
        QTest::qWait(20);
        stationtest::Screenshot(st.form.get(), "param_lab_register");
        st.form->resize(1400, 1000);  // the whole page, both tables
        QTest::qWait(20);
        stationtest::Screenshot(st.form.get(), "param_lab_register_whole");
    }
};

// QTEST_MAIN supplies main() with an application object and runs the private slots. The .moc file
// has to be included after the class because a Q_OBJECT class defined in a .cpp file has its
// generated code compiled in here.
QTEST_MAIN(PovMetrologyTest)
#include "pov_metrology_test.moc"
