// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration history in the program: runs ended, stopped or lost are
// stored as they end, listed and filtered in the history window, exported;
// an unusable database is said and the program goes on without it.
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QDir>
#include <QScatterSeries>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "HistoryProtocol.h"
#include "LabPanel.h"
#include "HistoryRecorder.h"
#include "ReportRecord.h"
#include "Unit_3_param.h"
#include "HistoryWindow.h"
#include "Unit_4_pov.h"
#include "Z_dialog.h"

#include <tvmplat/cp1251.hpp>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "history_run.h"
#include "station_link.h"

using historytest::kPlain;
using historytest::Measuring;
using historytest::PrepareRun;
using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// A station on a simulated calibrator with a history file of its own. The tests drive runs through
// ::Dev and SetTask, and reach the stored data through Recorder().
struct HistoryScreen {
    // Declared first so that it is destroyed last: the Station is gone before the folder with its
    // database is removed.
    QTemporaryDir dir;
    VirtualClock clock;
    std::unique_ptr<Station> st;

    // Without an argument the history is a new file in the fixture's own folder. A given path is
    // used as it stands, and its folder must outlive the fixture.
    explicit HistoryScreen(const QByteArray &dbFile = QByteArray()) {
        const QByteArray path = dbFile.isEmpty() ? (dir.path() + "/history.sqlite3").toLocal8Bit() : dbFile;
        // The variable must be in place before the Station is built on the next line.
        setenv("TVM_HISTORY_DB", path.constData(), 1);
        st = std::make_unique<Station>();
        clock.Simulator(7, kPlain);
        clock.RunUntil(Measuring, 15);
    }
    ~HistoryScreen() { unsetenv("TVM_HISTORY_DB"); }
    THistoryRecorder *Recorder() { return st->form->History(); }
};

}  // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT
private slots:
    void finishedAndStoppedRunsAreListed() {
        HistoryScreen s;
        QVERIFY(s.Recorder() && s.Recorder()->Db());
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const int64_t first = s.Recorder()->LastStored();
        QVERIFY(first > 0);
        const float lastErr = ::Dev.Result[2].Ch[0].Err_pct;

        // a second run stopped by the operator after its first point
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 120));
        SetTask(TASK_MEAS, nullptr);
        s.clock.Run(1);
        QVERIFY(s.Recorder()->LastStored() > first);

        THistoryWindow *w = s.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->rowCount(), 2);
        // newest first: the stopped run
        QCOMPARE(w->tblRuns->item(0, 2)->text(), QString("Поверка"));
        QCOMPARE(w->tblRuns->item(0, 7)->text(), QString("нет"));
        QCOMPARE(w->tblRuns->item(1, 7)->text(), QString("да"));
        QCOMPARE(w->tblRuns->item(1, 3)->text(), QString("Lab"));
        QCOMPARE(w->tblRuns->item(1, 5)->text(), QString("A-1001"));
        QCOMPARE(w->tblRuns->item(1, 6)->text(), QString("соответствует"));

        // the finished run's rows are the record's result rows
        w->tblRuns->selectRow(1);
        QCOMPARE(w->SelectedRun(), first);
        QCOMPARE(w->tblRows->rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(w->tblRows->item(r, 2)->text(), QString("A-1001"));
            QVERIFY(!w->tblRows->item(r, 6)->text().isEmpty());
        }
        QCOMPARE(w->tblRows->item(2, 6)->text(), QString::number(lastErr, 'f', 3));
        // the run's audit trail: stored, by whom
        QCOMPARE(w->tblAudit->rowCount(), 1);
        QCOMPARE(w->tblAudit->item(0, 2)->text(), QString("сохранение"));
        QVERIFY(w->tblAudit->item(0, 5)->text().startsWith("run stored: verification, complete, pass"));
        QVERIFY(!w->tblAudit->item(0, 3)->text().isEmpty());  // the account
        QVERIFY(std::fabs(lastErr - 0.25f) < 0.05f);          // the 0.04 mA zero error of the transmitter
        QCoreApplication::processEvents();
        QVERIFY(w->chartDrift->chart()->title().endsWith("A-1001"));
        QCOMPARE(w->chartDrift->chart()->series().size(), 4);
        stationtest::Screenshot(w, "history_window");

        // filters
        w->edSN->setText("nope");
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 0);
        w->edSN->setText("A-1001");
        w->cbVerdict->setCurrentIndex(1);  // "Соответствует"
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 1);
        w->edSN->clear();
        w->cbVerdict->setCurrentIndex(0);
        w->edOwner->setText("x' OR '1'='1");  // a text, never SQL
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 0);
        w->edOwner->clear();

        // The export's dialog starts in the user's documents, whatever
        // folder the program runs in.
        QString startedAt;
        station::ChooseCsvFile = [&](const QString &start) {
            startedAt = start;
            return QString();
        };
        w->btExport->click();
        station::ChooseCsvFile = nullptr;
        QCOMPARE(startedAt,
                 QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("archive.csv"));
        // CSV: a header and one line per point row (3 + 1)
        const QString csv = s.dir.path() + "/runs.csv";
        QVERIFY(w->ExportCsv(csv));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size() - 1, 1 + 3 + 1);
        QVERIFY(lines[0].startsWith("run,kind,complete"));
        // the export is an entry of the trail, a certificate of the run one of the run's
        TvmHistory *db = s.Recorder()->Db();
        std::vector<std::string> whats;
        QCOMPARE(hist_ListAudit(
                     db, 0,
                     [](const HistAuditEntry *e, void *ctx) {
                         static_cast<std::vector<std::string> *>(ctx)->push_back(e->What);
                         return 0;
                     },
                     &whats),
                 int(HIST_OK));
        QVERIFY(!whats.empty());
        QCOMPARE(QString::fromStdString(whats.back()), "CSV export to " + csv);
        w->Find();
        w->tblRuns->selectRow(1);
        QCOMPARE(w->SelectedRun(), first);
        QStringList written;
        w->ExportDcc(s.dir.path(), &written);
        QCOMPARE(written.size(), 1);
        w->tblRuns->selectRow(0);
        w->tblRuns->selectRow(1);
        QCOMPARE(w->tblAudit->rowCount(), 2);
        QCOMPARE(w->tblAudit->item(1, 2)->text(), QString("сертификат"));
        stationtest::Screenshot(w, "history_window_trail");
        // Failures name the reason in the operator's words: a missing
        // folder, a full disk.
        QVERIFY(!w->ExportCsv(s.dir.path() + "/no/such/folder/runs.csv"));
        QCOMPARE(TZDialog::Instance()->Label1->text(),
                 "Не удалось записать файл " + s.dir.path() + "/no/such/folder/runs.csv: нет такой папки");
        QVERIFY(!w->ExportCsv("/dev/full"));
        QCOMPARE(TZDialog::Instance()->Label1->text(),
                 QString("Не удалось записать файл /dev/full: на диске нет места"));
    }

    // A run of two instruments and a relay check: each under its own
    // headings, the drift chart of the instrument whose row is selected.
    void headingsAndDriftFollowTheSelection() {
        HistoryScreen s;
        TvmHistory *db = s.Recorder() ? s.Recorder()->Db() : nullptr;
        QVERIFY(db);
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        auto dev = std::make_unique<TDev>(::Dev);
        dev->Sens[1] = dev->Sens[0];
        std::strcpy(dev->Sens[1].SN, "B-2002");
        for (auto &r : dev->Result) r.Ch[1] = r.Ch[0];
        HistRunInfo two{};
        two.Kind = HIST_KIND_CHECK;
        two.Complete = 1;
        two.Channels = 0x3;
        QCOMPARE(hist_StoreRun(db, dev.get(), &two, nullptr), int(HIST_OK));
        dev->Relay[0].P1_on = 101.5f;
        dev->Relay[0].P1_off = 98.25f;
        dev->Relay[0].P2_on = 201.5f;
        dev->Relay[0].P2_off = 198.75f;
        HistRunInfo relay{};
        relay.Kind = HIST_KIND_RELAY;
        relay.Complete = 1;
        relay.Channels = 0x1;
        QCOMPARE(hist_StoreRun(db, dev.get(), &relay, nullptr), int(HIST_OK));

        THistoryWindow *w = s.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->rowCount(), 3);  // newest first
        auto headings = [w] {
            QStringList out;
            for (int c = 0; c < w->tblRows->columnCount(); ++c) out << w->tblRows->horizontalHeaderItem(c)->text();
            return out;
        };
        auto title = [w] { return w->chartDrift->chart()->title(); };
        w->tblRuns->selectRow(1);
        QCOMPARE(w->tblRows->rowCount(), 6);
        QCOMPARE(headings()[4], QString("I, мА"));
        QVERIFY2(title().endsWith(": A-1001"), qPrintable(title()));
        w->tblRows->setCurrentCell(4, 0);
        QCOMPARE(w->tblRows->item(4, 2)->text(), QString("B-2002"));
        QVERIFY2(title().endsWith(": B-2002"), qPrintable(title()));
        QCOMPARE(w->chartDrift->chart()->series().size(), 4);
        w->tblRows->setCurrentCell(1, 3);
        QVERIFY2(title().endsWith(": A-1001"), qPrintable(title()));

        // the relay check: switching pressures under a pressure heading,
        // and no drift chart, nor the serial number of the run before
        w->tblRuns->selectRow(0);
        QCOMPARE(headings(), (QStringList{"Канал", "Прибор", "Зав. №", "Реле 1: P вкл. / выкл., кПа",
                                          "Реле 2: P вкл. / выкл., кПа"}));
        QCOMPARE(w->tblRows->item(0, 3)->text(), QString("101.500 / 98.250"));
        QCOMPARE(w->tblRows->item(0, 4)->text(), QString("201.500 / 198.750"));
        QCOMPARE(title(), QString("Наибольшая погрешность прибора, %"));
        QCOMPARE(w->chartDrift->chart()->series().size(), 0);
        QCoreApplication::processEvents();
        stationtest::Screenshot(w, "history_window_relay");
        w->tblRuns->selectRow(1);
        QCOMPARE(headings().size(), 8);
        QCOMPARE(headings()[3], QString("P эт., кПа"));
    }

    // The drift chart follows the serial-number filter to its instrument,
    // also when that is not the run's first channel, and counts only the
    // runs that were completed.
    void driftFollowsTheSerialFilterAndCompleteRuns() {
        HistoryScreen s;
        TvmHistory *db = s.Recorder() ? s.Recorder()->Db() : nullptr;
        QVERIFY(db);
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        auto dev = std::make_unique<TDev>(::Dev);
        dev->Sens[1] = dev->Sens[0];
        std::strcpy(dev->Sens[1].SN, "B-2002");
        for (auto &r : dev->Result) r.Ch[1] = r.Ch[0];
        for (int complete : {1, 0, 1}) {
            HistRunInfo info{};
            info.Kind = HIST_KIND_CHECK;
            info.Complete = complete;
            info.Channels = 0x3;
            QCOMPARE(hist_StoreRun(db, dev.get(), &info, nullptr), int(HIST_OK));
        }
        THistoryWindow *w = s.st->form->ShowHistory();
        w->edSN->setText("B-2002");
        w->Find();
        QVERIFY(w->tblRuns->rowCount() >= 3);
        w->tblRuns->selectRow(0);
        const QString title = w->chartDrift->chart()->title();
        QVERIFY2(title.endsWith(": B-2002"), qPrintable(title));
        int points = -1;
        for (QAbstractSeries *series : w->chartDrift->chart()->series())
            if (auto *dots = qobject_cast<QScatterSeries *>(series)) points = int(dots->count());
        QCOMPARE(points, 2);  // the interrupted run is not a point
    }

    // The two runs of an as-found / as-left job say their stage in the list.
    void asFoundAndAsLeftRunsNamedInTheList() {
        HistoryScreen s;
        TvmHistory *db = s.Recorder() ? s.Recorder()->Db() : nullptr;
        QVERIFY(db);
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        HistRunInfo info{};
        info.Kind = HIST_KIND_HART;
        info.Complete = 1;
        info.JobStage = HIST_STAGE_AS_FOUND;
        int64_t found = 0;
        QCOMPARE(hist_StoreRun(db, &::Dev, &info, &found), int(HIST_OK));
        info.JobStage = HIST_STAGE_AS_LEFT;
        info.JobId = found;
        QCOMPARE(hist_StoreRun(db, &::Dev, &info, nullptr), int(HIST_OK));
        THistoryWindow *w = s.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->rowCount(), 3);  // newest first, the plain run last
        QCOMPARE(w->tblRuns->item(0, 2)->text(), QString("Поверка HART (после настройки)"));
        QCOMPARE(w->tblRuns->item(1, 2)->text(), QString("Поверка HART (до настройки)"));
        QCOMPARE(w->tblRuns->item(2, 2)->text(), QString("Поверка"));
    }

    // A run of the station takes its instrument's type from the lab's types
    // table; the window shows each instrument's "Поверить до", filters the
    // overdue and the soon due, and exports the authorised verifications for
    // the federal information fund.
    void dueColumnFilterAndFundExport() {
        HistoryScreen s;
        TvmHistory *db = s.Recorder() ? s.Recorder()->Db() : nullptr;
        QVERIFY(db);
        metrology::LabSettings lab = station::Lab();
        lab.sign_cipher = "АБВ";
        lab.types = {{"22DD", "12345-06", "22DD-ДИ", 12}};
        metrology::ReferenceStandard cal;
        cal.model = "TVM-12";
        cal.serial = QString::fromLocal8Bit(::Dev.I_sn).toStdString();
        cal.certificate = "С-1/2026";
        cal.date = QDate::currentDate().addMonths(-1).toString("yyyy-MM-dd").toStdString();
        cal.due = QDate::currentDate().addMonths(11).toString("yyyy-MM-dd").toStdString();
        cal.accuracy_class = "А0";
        cal.type_number = "54321-13";
        lab.calibrators = {cal};
        const metrology::LabSettings before = station::Lab();
        station::SetLab(lab);
        PrepareRun();
        std::strcpy(::Dev.Cond.FIO, "\xC8\xE2\xE0\xED\xEE\xE2 \xC8.\xC8.");  // "Иванов И.И." in Windows-1251
        // this run's sticker and year, typed on the parameters page
        QTreeWidget *sens = s.st->form->Frame_Mode_3_Param1->ListView_Sens;
        sens->topLevelItem(TFrame_Mode_3_Param::kRowSticker)->setText(1, "11122233344");
        sens->topLevelItem(TFrame_Mode_3_Param::kRowYear)->setText(1, "2018");
        stationtest::Screenshot(s.st->form->Frame_Mode_3_Param1, "param_fund_rows");
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const int64_t now = s.Recorder()->LastStored();
        QVERIFY(now > 0);
        auto run = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(db, now, run.get()), int(HIST_OK));
        QCOMPARE(run->Ch[0].Fund.Present, 1);
        QCOMPARE(QString(run->Ch[0].Fund.MitypeNumber), QString("12345-06"));
        QCOMPARE(QString(run->Ch[0].Fund.SignCipher), QString("АБВ"));
        QCOMPARE(QString(run->Ch[0].Fund.RefTypeNumber), QString("54321-13"));
        QCOMPARE(run->Ch[0].Fund.IntervalMonths, 12);
        QCOMPARE(QString(run->Ch[0].Fund.StickerNum), QString("11122233344"));
        QCOMPARE(run->Ch[0].Fund.ManufactureYear, 2018);
        sens->topLevelItem(TFrame_Mode_3_Param::kRowSticker)->setText(1, QString());
        // two more instruments verified before: one overdue, one due within 30 days
        const QDate today = QDate::currentDate();
        struct Past {
            const char *sn;
            QDate verified;
        } past[] = {{"B-2002", today.addMonths(-14)}, {"C-3003", today.addMonths(-12).addDays(10)}};
        HistFundInfo fund{"12345-06", "22DD-ДИ",     2020, "", 12,         "АБВ",  nullptr,
                          0,          "12345678901", 1,    0,  "54321-13", nullptr};
        std::vector<int64_t> ids{now};
        std::strcpy(::Dev.Cond.Temp, "21.5");
        std::strcpy(::Dev.Cond.Higr, "45");
        std::strcpy(::Dev.Cond.Patm, "100.9");
        for (const Past &p : past) {
            std::strcpy(::Dev.Sens[0].SN, p.sn);
            HistRunInfo info{};
            info.Kind = HIST_KIND_CHECK;
            info.Complete = 1;
            info.Started = QDateTime(p.verified, QTime(12, 0)).toSecsSinceEpoch();
            info.Ended = info.Started + 600;
            info.MethodDoc[0] = "\xCC\xC8 1997-89";  // "МИ 1997-89"
            info.Fund[0] = &fund;
            int64_t id = 0;
            QCOMPARE(hist_StoreRun(db, &::Dev, &info, &id), int(HIST_OK));
            ids.push_back(id);
        }
        const HistReview review{"соответствует", "соответствует", nullptr, nullptr};
        for (int64_t id : ids) {
            QCOMPARE(hist_RecordReview(db, id, &review, "Иванов И.И."), int(HIST_OK));
            QCOMPARE(hist_Approve(db, id, "Сидоров С.С.", nullptr), int(HIST_OK));
        }
        THistoryWindow *w = s.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->rowCount(), 3);
        QCOMPARE(w->tblRuns->horizontalHeaderItem(THistoryWindow::kDueColumn)->text(), QString("Поверить до"));
        auto due = [](const QDate &d) { return d.addMonths(12).addDays(-1).toString("dd.MM.yyyy"); };
        // newest first: the station's run, then C, then B
        QCOMPARE(w->tblRuns->item(0, THistoryWindow::kDueColumn)->text(), due(today));
        QCOMPARE(w->tblRuns->item(1, THistoryWindow::kDueColumn)->text(), due(past[1].verified));
        QCOMPARE(w->tblRuns->item(2, THistoryWindow::kDueColumn)->text(), due(past[0].verified));
        QCOMPARE(w->cbDue->itemText(1), QString("просрочено"));
        QCOMPARE(w->cbDue->itemText(2), QString("в течение 30 дней"));
        w->cbDue->setCurrentIndex(1);
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 1);
        QCOMPARE(w->tblRuns->item(0, 5)->text(), QString("B-2002"));
        QCOMPARE(w->lbCount->text(), QString("Найдено: 1"));
        w->cbDue->setCurrentIndex(2);
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 1);
        QCOMPARE(w->tblRuns->item(0, 5)->text(), QString("C-3003"));
        stationtest::Screenshot(w, "history_window_due");
        w->cbDue->setCurrentIndex(0);
        w->Find();
        QCOMPARE(w->tblRuns->rowCount(), 3);

        // the export of every listed run: the station's run has no method
        // document in this test, so the whole export is refused by name
        w->tblRuns->clearSelection();
        const QString file = s.dir.path() + "/arshin.xml";
        const QString refused = w->ExportFund(file);
        QVERIFY2(refused.contains(QString("run %1, channel 1 (A-1001): docTitle: ").arg(now)), qPrintable(refused));
        QVERIFY(!QFile::exists(file));
        // the two selected ones, and the marks the export leaves
        w->tblRuns->selectRow(1);
        w->tblRuns->selectionModel()->select(w->tblRuns->model()->index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString said = w->ExportFund(file);
        QVERIFY2(said.startsWith("Выгружено результатов: 2\n" + file), qPrintable(said));
        QVERIFY2(said.contains("восстановленной схеме"), qPrintable(said));
        QVERIFY(QFile::exists(file));
        QCOMPARE(hist_LoadRun(db, ids[1], run.get()), int(HIST_OK));
        QCOMPARE(QString(run->Ch[0].Fund.ExportFile), file);
        // one of them, again on purpose
        w->tblRuns->clearSelection();
        w->tblRuns->selectRow(2);
        const QString again = w->ExportFund(s.dir.path() + "/again.xml", true);
        QVERIFY2(again.contains("Выгружено результатов: 1") && again.contains("Повторная выгрузка: 1"),
                 qPrintable(again));
        station::SetLab(before);
    }

    // What the operator records on the run screen is stored with the run;
    // the history window authorises it only once both inspection results
    // are recorded, and only by someone other than the operator.
    void theReviewIsStoredAndAnotherPersonAuthorises() {
        HistoryScreen s;
        TFrame_Mode_4_Pov &pov = *s.st->form->Frame_Mode_4_Pov1;
        pov.cb_Work->setCurrentIndex(1);  // "Калибровка"
        pov.cb_Inspection->setCurrentText("соответствует");
        pov.ed_Deviations->setText("точка 50 % снята при 49 %");
        pov.ed_ConformitySpec->setText("ТУ 4212-001");
        pov.ed_OwnerAddress->setText("г. Казань, ул. Речная, д. 1");
        pov.dlg_Review->show();
        QCoreApplication::processEvents();
        stationtest::Screenshot(pov.dlg_Review, "run_screen_review");
        pov.dlg_Review->hide();
        PrepareRun();
        std::strncpy(::Dev.Cond.FIO, "Иванов И.И."_cp1251, sizeof ::Dev.Cond.FIO - 1);
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const int64_t id = s.Recorder()->LastStored();
        QVERIFY(id > 0);
        auto run = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(s.Recorder()->Db(), id, run.get()), int(HIST_OK));
        QCOMPARE(run->Kind, int32_t(HIST_KIND_CALIBRATION));
        QCOMPARE(QString::fromUtf8(run->Inspection), QString("соответствует"));
        QCOMPARE(QString::fromUtf8(run->Functional), QString());
        QCOMPARE(QString::fromUtf8(run->Deviations), QString("точка 50 % снята при 49 %"));
        QCOMPARE(QString::fromUtf8(run->ConformitySpec), QString("ТУ 4212-001"));
        QCOMPARE(QString::fromUtf8(run->OwnerAddress), QString("г. Казань, ул. Речная, д. 1"));

        THistoryWindow *w = s.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->item(0, 2)->text(), QString("Калибровка"));
        w->tblRuns->selectRow(0);
        QVERIFY(w->lbApproval->text().startsWith("Черновик: не утверждено."));
        // the functional check is not recorded: refused, nothing marked
        w->edApprover->setText("Петров П. П.");
        QVERIFY(!w->Approve("Петров П. П.", "начальник лаборатории"));
        QVERIFY(TZDialog::Instance()->Label1->text().contains("\"Опробование\") not recorded"));
        int authorised = -1;
        QCOMPARE(hist_IsAuthorised(s.Recorder()->Db(), id, &authorised), int(HIST_OK));
        QCOMPARE(authorised, 0);
        // recorded in the window, then the operator may not authorise their own run
        w->cbFunctional->setCurrentText("не соответствует: заедает кран");
        w->btReview->click();
        QCOMPARE(hist_LoadRun(s.Recorder()->Db(), id, run.get()), int(HIST_OK));
        QCOMPARE(QString::fromUtf8(run->Functional), QString("не соответствует: заедает кран"));
        const QString op = QString::fromUtf8(run->Operator);
        QCOMPARE(op, QString("Иванов И.И."));
        QVERIFY(!w->Approve(op.toUpper(), QString()));
        QVERIFY2(TZDialog::Instance()->Label1->text().contains("another person authorises it"),
                 qPrintable(TZDialog::Instance()->Label1->text()));
        w->edApproverRole->setText("начальник лаборатории");
        w->btApprove->click();
        QCOMPARE(hist_IsAuthorised(s.Recorder()->Db(), id, &authorised), int(HIST_OK));
        QCOMPARE(authorised, 1);
        QVERIFY(w->lbApproval->text().startsWith("Утверждено: Петров П. П., начальник лаборатории"));
        QVERIFY(!w->btApprove->isEnabled());
        QVERIFY(!w->btReview->isEnabled());
        QCOMPARE(w->tblAudit->item(w->tblAudit->rowCount() - 1, 2)->text(), QString("утверждение"));
        QCoreApplication::processEvents();
        stationtest::Screenshot(w, "history_window_approval");
        // an authorised run refuses a change
        QVERIFY(!w->RecordReview("не соответствует", "соответствует"));
        QVERIFY(TZDialog::Instance()->Label1->text().contains("is authorised and is not changed"));
        // a correction is a new issue, a draft, naming the one it replaces
        QVERIFY(w->btReissue->isEnabled());
        QVERIFY(w->Reissue("адрес владельца указан неверно"));
        const int64_t fresh = w->SelectedRun();
        QVERIFY(fresh > id);
        auto issued = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(s.Recorder()->Db(), fresh, issued.get()), int(HIST_OK));
        QCOMPARE(QString(issued->Replaces), QString(run->Uuid));
        QCOMPARE(issued->ApprovedAt, int64_t(0));
        QVERIFY(w->lbApproval->text().startsWith("Черновик: не утверждено."));
        QVERIFY(w->btApprove->isEnabled());
        QVERIFY(!w->btReissue->isEnabled());
    }

    void aStoredRunGivesTheProtocolOfItsTime() {
        HistoryScreen s;
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const int64_t id = s.Recorder()->LastStored();
        QVERIFY(id > 0);
        // the protocol as the run screen makes it now
        TFrame_Mode_3_Param *params = s.st->form->Frame_Mode_3_Param1;
        auto live = std::make_unique<TAllTextToExcel>();
        report::Assemble(*live, ::Dev, XLR_KIND_VERIFICATION,
                         [params](const QString &name) { return params->MethodDocFor(name); });
        // and from the history, later, with another record in the library
        auto run = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(s.Recorder()->Db(), id, run.get()), int(HIST_OK));
        auto dev = std::make_unique<TDev>();
        QCOMPARE(hist_LoadDev(s.Recorder()->Db(), id, dev.get()), int(HIST_OK));
        PrepareRun();
        ::Dev.Result[1].Ch[0].Err_pct = 7;
        auto stored = std::make_unique<TAllTextToExcel>();
        auto hyst = std::make_unique<TAllHystToExcel>();
        AssembleStored(*stored, *hyst, *dev, *run);
        QVERIFY(stored->Chan[0].HasData);
        QCOMPARE(stored->Chan[0].nRows, 3);
        live->pDev = stored->pDev = nullptr;
        for (int c = 0; c < 4; ++c)
            QVERIFY2(std::memcmp(&live->Chan[c], &stored->Chan[c], sizeof live->Chan[c]) == 0,
                     qPrintable(QString("channel %1 differs").arg(c + 1)));
        QVERIFY(std::memcmp(live.get(), stored.get(), sizeof *live) == 0);
    }

    // A stored run's protocol shows its hysteresis with the limit stored
    // with the channel (channel 2 here, the run's first stored channel; a
    // run stored without one: the tolerance) and the verdict stored.
    void aStoredRunsProtocolShowsItsStoredLimitAndVerdict() {
        auto dev = std::make_unique<TDev>();
        std::memset(dev.get(), 0, sizeof *dev);
        TSensor &s = dev->Sens[1];
        s.IsOn = s.IsUsed = 1;
        s.ErrOk = 0.5f;
        dev->Pov_Span = 400;
        dev->nPoints = dev->iPoint = 3;
        const float prc[] = {0, 100, 0}, err[] = {0.1f, 0.2f, -0.2f};  // 0.3 % at 0
        for (int i = 0; i < 3; ++i) {
            dev->Points[i] = TPoint{prc[i], 10};
            dev->Result[i].IsValid = 1;
            dev->Result[i].Ch[1].Err_pct = err[i];
        }
        auto run = std::make_unique<HistRun>();
        std::memset(run.get(), 0, sizeof *run);
        run->Complete = 1;
        run->nChannels = 1;
        run->Ch[0].Channel = 1;
        // The protocol shows the verdict stored with the run, never one
        // judged again from the rows.
        const struct {
            float stored;
            int32_t verdict;
            const char *limit, *words;
        } cases[] = {{0.2f, HIST_VERDICT_FAIL, "0.200", ": не соответствует"},
                     {NAN, HIST_VERDICT_PASS, "0.500", ": соответствует"},
                     {0.2f, HIST_VERDICT_CONDITIONAL_PASS, "0.200", ": условно соответствует"}};
        for (const auto &c : cases) {
            run->Ch[0].HystLimit = c.stored;
            run->Verdict = run->Ch[0].Verdict = c.verdict;
            auto rec = std::make_unique<TAllTextToExcel>();
            auto hyst = std::make_unique<TAllHystToExcel>();
            AssembleStored(*rec, *hyst, *dev, *run);
            QCOMPARE(QString::fromLatin1(hyst->Chan[1].Limit), QString(c.limit));
            QCOMPARE(QString::fromLatin1(hyst->Chan[1].Rows[2]), QString("0.300"));
            const QString conclusion = station::FromDev(rec->Chan[1].Conclusion);
            QVERIFY2(conclusion.contains(c.words), qPrintable(conclusion));
        }
    }

    void aLostCalibratorEndsTheRunIncomplete() {
        HistoryScreen s;
        PrepareRun();
        QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
        QVERIFY(s.clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 120));
        ::Dev.LinkState = LINK_SEARCHING;  // as the cycle's error step leaves it
        s.st->form->RefreshAll();
        QVERIFY(s.Recorder()->LastStored() > 0);
        QVERIFY(!s.Recorder()->Running());
    }

    // A file that is not a database, and a history with a trigger planted
    // in it: said at the start, before any run, and left as it was.
    void anUnusableDatabaseIsSaidAndTheProgramGoesOn() {
        struct Case {
            const char *name;
            bool planted;  // a real history with a trigger another hand added
            const char *said;
        } cases[] = {
            {"text", false, "not an SQLite database"},
            {"planted trigger", true, "holds trigger pass on run, which this program did not make"},
        };
        for (const Case &c : cases) {
            qInfo("%s", c.name);
            QTemporaryDir dir;
            const QString bad = dir.path() + "/history.sqlite3";
            if (c.planted) {
                TvmHistory *h = nullptr;
                QCOMPARE(hist_Open(bad.toLocal8Bit().constData(), HIST_OPEN_WRITE, &h, nullptr, 0), int(HIST_OK));
                hist_Close(h);
                if (std::system("command -v sqlite3 > /dev/null 2>&1") != 0)
                    QSKIP("no sqlite3 shell (package sqlite3)");
                const QByteArray sql =
                    "sqlite3 '" + bad.toLocal8Bit() +
                    "' 'CREATE TRIGGER pass AFTER INSERT ON run BEGIN UPDATE run SET verdict = 1; END'";
                QCOMPARE(std::system(sql.constData()), 0);
            } else {
                QFile f(bad);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("this is not a database, just text\n");
            }
            QFile f(bad);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray before = f.readAll();
            f.close();
            HistoryScreen s(bad.toLocal8Bit());
            QVERIFY(s.Recorder());
            QVERIFY(!s.Recorder()->Db());
            QCoreApplication::processEvents();
            QVERIFY2(s.st->dialog->Label1->text().contains(c.said), qPrintable(s.st->dialog->Label1->text()));
            // runs go on; nothing is stored and the file is left as it was
            PrepareRun();
            QVERIFY(s.st->form->Session()->Begin(procedure::RunType::Verification));
            QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
            f.close();
            THistoryWindow *w = s.st->form->ShowHistory();
            QCOMPARE(w->lbDb->text(), QString("архив не ведётся"));
            QVERIFY(!w->btFind->isEnabled());
        }
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
