// SPDX-License-Identifier: GPL-3.0-or-later
// A station whose history is the lab's PostgreSQL server: runs are stored
// in the local file first and wait there while the server is away, the
// sender takes them over from its own thread when it returns, the window
// counts the waiting runs and browses the server, and "База..." takes a
// connection string but never one holding a password.
#include <tvmtest/pg_server.h>

#include <dirent.h>
#include <signal.h>

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fstream>
#include <memory>

#include "HistoryPlace.h"
#include "HistoryRecorder.h"
#include "HistorySender.h"
#include "HistoryWindow.h"
#include "LabPanel.h"
#include "ProtocolFolder.h"
#include "history_run.h"
#include "station_link.h"

using historytest::kPlain;
using historytest::Measuring;
using historytest::PrepareRun;
using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Every process of the server (the postmaster and its children), to stop
// and continue them all.
std::vector<pid_t> ServerProcesses(const std::string &dir) {
    std::ifstream pidFile(dir + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    if (postmaster <= 0) return {};  // never a process group
    std::vector<pid_t> out{postmaster};
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, ppid follows its ')'
        const size_t close = line.rfind(')');
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid) == 1 &&
            ppid == postmaster)
            out.push_back(pid);
    }
    if (proc) closedir(proc);
    return out;
}

void Signal(const std::vector<pid_t> &pids, int sig) {
    for (pid_t p : pids)
        if (p > 0) kill(p, sig);
}

// A station in a folder of its own: its settings, its local history file,
// and where (a server's connection string, or nothing: the settings' choice).
struct ServerStation {
    QTemporaryDir dir;
    VirtualClock clock;
    std::unique_ptr<Station> st;
    std::string why;
    tvmtest::PgServer *pg = nullptr;

    ServerStation() : pg(tvmtest::PgServer::shared(&why)) {
        setenv("TVM_PARAM_DIR", dir.path().toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", dir.path().toLocal8Bit().constData(), 1);
        unsetenv("TVM_HISTORY_DB");
    }
    void Start(const std::string &where = std::string()) {
        if (!where.empty()) setenv("TVM_HISTORY_DB", where.c_str(), 1);
        st = std::make_unique<Station>();
        clock.Simulator(7, kPlain);
        clock.RunUntil(Measuring, 15);
    }
    ~ServerStation() {
        st.reset();
        unsetenv("TVM_HISTORY_DB");
        unsetenv("XDG_DATA_HOME");
    }
    THistoryRecorder *Recorder() { return st->form->History(); }
    QString LocalFile() const { return dir.path() + "/tvm/history.sqlite3"; }
    // A complete run through the screens; its id in the local file.
    int64_t Run() {
        PrepareRun();
        if (!st->form->Session()->Begin(procedure::RunType::Verification)) return 0;
        if (!clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300)) return 0;
        return Recorder()->LastStored();
    }
    static std::string DbName(const std::string &conninfo) { return conninfo.substr(conninfo.rfind('=') + 1); }
};

#define NEED_SERVER(s)                                                    \
    do {                                                                  \
        if (!(s).pg) QSKIP(("no PostgreSQL server: " + (s).why).c_str()); \
    } while (0)

}  // namespace

class HistoryServerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aRunWaitsInTheLocalFileWhileTheServerIsAwayAndIsSentWhenItReturns() {
        ServerStation s;
        NEED_SERVER(s);
        const std::string where = s.pg->create_database();
        s.Start(where);
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec && rec->Db() && rec->IsServer());
        QCOMPARE(rec->Path(), s.LocalFile());
        THistorySender *sender = rec->Sender();
        sender->SetRetryInterval(200);

        QVERIFY(s.pg->stop());
        const int64_t id = s.Run();
        QVERIFY(id > 0);
        // the run is whole in the local file and counted waiting
        auto run = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(rec->Db(), id, run.get()), int(HIST_OK));
        QCOMPARE(QString::fromUtf8(run->Ch[0].SN), QString("A-1001"));
        int64_t unsent = 0;
        QCOMPARE(hist_CountUnsent(rec->Db(), &unsent), int(HIST_OK));
        QCOMPARE(unsent, int64_t(1));
        QCOMPARE(sender->Waiting(), int64_t(1));
        // in the main window's status strip too
        QVERIFY(!s.st->form->Label_HistWaiting->isHidden());
        QCOMPARE(s.st->form->Label_HistWaiting->text(), QString("Ожидают отправки на сервер: 1"));
        stationtest::Screenshot(s.st->form->Panel_Status, "history_server_status");
        // the operator is told once that it waits
        QTRY_VERIFY_WITH_TIMEOUT(s.st->dialog->Label1->text().contains("Сервер архива не отвечает"), 15000);
        QVERIFY(s.st->dialog->Label1->text().contains("будет отправлена"));

        // the window: the local history with the server named, the count
        THistoryWindow *w = s.st->form->ShowHistory();
        QVERIFY(!rec->ViewingServer());
        QCOMPARE(w->tblRuns->rowCount(), 1);
        QVERIFY2(w->lbDb->text().contains("Показан архив этого компьютера: " + s.LocalFile()),
                 qPrintable(w->lbDb->text()));
        QVERIFY(w->lbDb->text().startsWith("Сервер не отвечает: PostgreSQL server "));
        QVERIFY(w->lbDb->toolTip().contains("cannot connect"));
        QVERIFY(!w->lbWaiting->isHidden());
        QCOMPARE(w->lbWaiting->text(), QString("Ожидают отправки на сервер: 1"));
        stationtest::Screenshot(w, "history_server_away");

        // the server returns: the sender uploads the run from its own thread
        QVERIFY(s.pg->start());
        QTRY_COMPARE_WITH_TIMEOUT(sender->Waiting(), int64_t(0), 20000);
        QVERIFY(w->lbWaiting->isHidden());
        QVERIFY(s.st->form->Label_HistWaiting->isHidden());
        QVERIFY(sender->SendingThread() != nullptr);
        QVERIFY(sender->SendingThread() != QThread::currentThreadId());
        QCOMPARE(s.pg->query(ServerStation::DbName(where), "SELECT uuid FROM run"), std::string(run->Uuid));
        QCOMPARE(s.pg->query(ServerStation::DbName(where), "SELECT count(*) FROM run"), std::string("1"));
        QCOMPARE(hist_CountUnsent(rec->Db(), &unsent), int(HIST_OK));
        QCOMPARE(unsent, int64_t(0));

        // the window now browses the lab's server
        w->Find();
        QVERIFY(rec->ViewingServer());
        QCOMPARE(w->tblRuns->rowCount(), 1);
        char label[256] = "";
        hist_ServerLabel(where.c_str(), label, sizeof label);
        QCOMPARE(w->lbDb->text(), QString::fromUtf8(label));
        QCoreApplication::processEvents();
        stationtest::Screenshot(w, "history_server");
    }

    // The server hangs (every process stopped): the run is stored, the
    // screens go on while the sender waits in its thread, and the run goes
    // over once the server continues.
    void theScreensGoOnWhileTheServerHangs() {
        ServerStation s;
        NEED_SERVER(s);
        const std::string where = s.pg->create_database();
        s.Start(where);
        THistorySender *sender = s.Recorder()->Sender();
        QVERIFY(sender);
        sender->SetRetryInterval(200);
        const std::vector<pid_t> server = ServerProcesses(s.pg->dir());
        QVERIFY(server.size() > 1);
        // continued however the test ends
        std::unique_ptr<const std::vector<pid_t>, void (*)(const std::vector<pid_t> *)> stopped(
            &server, [](const std::vector<pid_t> *p) { Signal(*p, SIGCONT); });
        Signal(server, SIGSTOP);
        QVERIFY(s.Run() > 0);
        QTRY_VERIFY(sender->Busy());
        // the event loop turns while the attempt hangs on the network
        bool ticked = false;
        QTimer::singleShot(50, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(sender->Busy());
        QCOMPARE(sender->Waiting(), int64_t(1));
        stopped.reset();
        QTRY_COMPARE_WITH_TIMEOUT(sender->Waiting(), int64_t(0), 20000);
        QCOMPARE(s.pg->query(ServerStation::DbName(where), "SELECT count(*) FROM run"), std::string("1"));
    }

    // A lab's stations number their protocols on the server, never twice:
    // another station's numbers taken there come before this one's; with
    // the server away the station numbers from its file under its own name.
    void protocolsAreNumberedByTheLabsServer() {
        ServerStation s;
        NEED_SERVER(s);
        const QByteArray labBefore = qgetenv("TVM_LAB_SETTINGS");
        const QString labFile = s.dir.path() + "/lab.ini";
        qputenv("TVM_LAB_SETTINGS", labFile.toLocal8Bit());
        metrology::LabSettings lab;
        lab.protocol_format = "%Y/%06n";
        station::SetLab(lab);
        const std::string where = s.pg->create_database();
        s.Start(where);
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec && rec->IsServer());
        const QString year = QString::number(QDate::currentDate().year());

        TvmHistory *other = nullptr;  // the lab's other station
        char err[512] = "";
        QCOMPARE(hist_Open(where.c_str(), HIST_OPEN_WRITE, &other, err, sizeof err), int(HIST_OK));
        int64_t n = 0;
        for (int k = 0; k < 3; ++k) QCOMPARE(hist_TakeNumber(other, "protocol", &n), int(HIST_OK));
        hist_Close(other);
        QVERIFY(s.Run() > 0);
        QCOMPARE(rec->LastProtocolNo(), year + "/000004");

        QVERIFY(s.pg->stop());
        const int64_t away = s.Run();
        QVERIFY(away > 0);
        const QString local = year + "/000001-" + QString::fromUtf8(hist_Station(rec->Db()));
        QCOMPARE(rec->LastProtocolNo(), local);
        auto run = std::make_unique<HistRun>();
        QCOMPARE(hist_LoadRun(rec->Db(), away, run.get()), int(HIST_OK));
        QCOMPARE(QString::fromUtf8(run->ProtocolNo), local);

        // back: once the sender has reached it with the run that waited,
        // the numbers come from the server again
        rec->Sender()->SetRetryInterval(200);
        QVERIFY(s.pg->start());
        QTRY_COMPARE_WITH_TIMEOUT(rec->Sender()->Waiting(), int64_t(0), 20000);
        QVERIFY(s.Run() > 0);
        QCOMPARE(rec->LastProtocolNo(), year + "/000005");
        station::SetLab(metrology::LabSettings());
        qputenv("TVM_LAB_SETTINGS", labBefore);
    }

    // "База...": a server is taken only when it answers and never with a
    // password; the choice is kept for the next start.
    void aServerIsChosenByItsConnectionString() {
        ServerStation s;
        NEED_SERVER(s);
        s.Start();
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec && rec->Db() && !rec->IsServer());
        QCOMPARE(rec->Path(), s.LocalFile());
        QVERIFY(s.Run() > 0);
        THistoryWindow *w = s.st->form->ShowHistory();
        const std::string good = s.pg->create_database();
        struct Case {
            std::string conninfo;
            QStringList said;  // the refusal names these
        };
        const Case refused[] = {
            {good + " password=s3cret",
             {"~/.pgpass", "PGPASSWORD", "database \"" + QString::fromStdString(ServerStation::DbName(good)) + "\""}},
            {"postgresql://tvm:s3cret@/" + ServerStation::DbName(good) + "?host=" + s.pg->dir(),
             {"~/.pgpass", "PGPASSWORD"}},
            {"host=" + s.pg->dir() + " port=5432 dbname=nosuchdb",
             {"Архив на сервере недоступен", "nosuchdb", "этого компьютера"}},
            {"host=/nonexistent dbname=h", {"Архив на сервере недоступен", "/nonexistent"}},
            {"host=/nonexistent dbname='h", {"not a connection string"}},
            // what libpq does not read is not echoed: it may hold a password still
            {"Host=" + s.pg->dir() + " password=s3cret", {"Это не строка подключения"}},
            {"PostgreSQL://tvm:s3cret@/h", {"Это не строка подключения"}},
        };
        for (const Case &c : refused) {
            QVERIFY(!w->UseServer(QString::fromStdString(c.conninfo)));
            const QString said = s.st->dialog->Label1->text();
            for (const QString &part : c.said) QVERIFY2(said.contains(part), qPrintable(said));
            QVERIFY2(!said.contains("s3cret"), qPrintable(said));
            // nothing changed: the local history is shown and stored in
            QVERIFY(!rec->IsServer());
            QCOMPARE(w->lbDb->text(), s.LocalFile());
            QCOMPARE(w->tblRuns->rowCount(), 1);
        }
        QFile settings(protocols::SettingsFile());
        if (settings.open(QIODevice::ReadOnly)) QVERIFY(!settings.readAll().contains("s3cret"));
        settings.close();

        {
            std::unique_ptr<QInputDialog> ask(w->ServerDialog());
            QCOMPARE(ask->textValue(), QString("postgresql://"));
            ask->show();
            QCoreApplication::processEvents();
            stationtest::Screenshot(ask.get(), "history_server_dialog");
        }
        QVERIFY(w->UseServer(QString::fromStdString(good)));
        QVERIFY(rec->IsServer() && rec->ViewingServer());
        QCOMPARE(w->tblRuns->rowCount(), 0);   // the server's runs: none yet
        QCOMPARE(rec->Path(), s.LocalFile());  // runs still go to this file first
        QCOMPARE(historyplace::Chosen(), QString::fromStdString(good));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains(QByteArray::fromStdString(ServerStation::DbName(good))));
        std::unique_ptr<QInputDialog> ask(w->ServerDialog());
        QCOMPARE(ask->textValue(), QString::fromStdString(good));  // the server chosen, to change
        // the next start takes the kept choice
        THistoryRecorder again;
        QVERIFY(again.IsServer());
        QCOMPARE(again.Where(), QString::fromStdString(good));
        QCOMPARE(again.Path(), s.LocalFile());
        // and back to a file
        QVERIFY(w->UseFile(s.LocalFile()));
        QVERIFY(!rec->IsServer());
        QCOMPARE(historyplace::Chosen(), s.LocalFile());
    }

    // A password given in $TVM_HISTORY_DB works (libpq takes it) but is
    // never put before the operator: "Сервер..." offers the bare scheme.
    void aPasswordInTheEnvironmentIsNotShown() {
        ServerStation s;
        NEED_SERVER(s);
        s.Start(s.pg->create_database() + " password=s3cret");
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec && rec->IsServer());
        THistoryWindow *w = s.st->form->ShowHistory();
        std::unique_ptr<QInputDialog> ask(w->ServerDialog());
        QCOMPARE(ask->textValue(), QString("postgresql://"));
        QVERIFY2(!w->lbDb->text().contains("s3cret"), qPrintable(w->lbDb->text()));
    }

    // A server that hangs (its processes stopped) holds the screens, and
    // with them the calibrator's link, once for a few seconds: the run's
    // end takes its number from the station's file, and until the server
    // is back neither the next run's end nor the window asks it again.
    void aHangingServerHoldsTheScreensOnlyOnce() {
        ServerStation s;
        NEED_SERVER(s);
        const QByteArray labBefore = qgetenv("TVM_LAB_SETTINGS");
        qputenv("TVM_LAB_SETTINGS", (s.dir.path() + "/lab.ini").toLocal8Bit());
        metrology::LabSettings lab;
        lab.protocol_format = "%Y/%06n";
        station::SetLab(lab);
        s.Start(s.pg->create_database());
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec && rec->IsServer());
        QElapsedTimer t;
        t.start();
        QVERIFY(s.Run() > 0);
        const qint64 normal = t.elapsed();
        const QString year = QString::number(QDate::currentDate().year());
        QCOMPARE(rec->LastProtocolNo(), year + "/000001");

        const std::vector<pid_t> server = ServerProcesses(s.pg->dir());
        QVERIFY(server.size() > 1);
        struct Resume {
            std::vector<pid_t> pids;
            ~Resume() { Signal(pids, SIGCONT); }
        } resume{server};
        Signal(server, SIGSTOP);
        t.restart();
        QVERIFY(s.Run() > 0);
        const qint64 first = t.elapsed();
        QVERIFY2(first < normal + 8000, qPrintable(QString::number(first)));
        const QString local = "-" + QString::fromUtf8(hist_Station(rec->Db()));
        QVERIFY2(rec->LastProtocolNo().endsWith(local), qPrintable(rec->LastProtocolNo()));
        QVERIFY(rec->ServerResting());

        t.restart();
        QVERIFY(s.Run() > 0);
        const qint64 second = t.elapsed();
        QVERIFY2(second < normal + 1500,
                 qPrintable(QString::number(second) + " ms against " + QString::number(normal)));
        QVERIFY2(rec->LastProtocolNo().endsWith(local), qPrintable(rec->LastProtocolNo()));
        t.restart();
        THistoryWindow *w = s.st->form->ShowHistory();
        w->Find();
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!rec->ViewingServer());
        QCOMPARE(w->tblRuns->rowCount(), 3);  // the local file's runs
        station::SetLab(metrology::LabSettings());
        qputenv("TVM_LAB_SETTINGS", labBefore);
    }

    // A certificate made from this computer's file of a run already sent
    // (the server away, so the window shows the file) sends the run again,
    // and the server gets the identifier when it is back.
    void aCertificateMadeFromTheLocalFileGoesToTheServer() {
        ServerStation s;
        NEED_SERVER(s);
        const std::string where = s.pg->create_database();
        s.Start(where);
        THistoryRecorder *rec = s.Recorder();
        THistorySender *sender = rec->Sender();
        QVERIFY(sender);
        sender->SetRetryInterval(200);
        QVERIFY(s.Run() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(sender->Waiting(), int64_t(0), 20000);
        QVERIFY(s.pg->stop());
        THistoryWindow *w = s.st->form->ShowHistory();
        QVERIFY(!rec->ViewingServer());
        w->tblRuns->selectRow(0);
        QStringList written;
        const QString said = w->ExportDcc(s.dir.path(), &written);
        QVERIFY2(written.size() == 1, qPrintable(said));
        QCOMPARE(sender->Waiting(), int64_t(1));
        QVERIFY(s.pg->start());
        QTRY_COMPARE_WITH_TIMEOUT(sender->Waiting(), int64_t(0), 20000);
        QCOMPARE(s.pg->query(ServerStation::DbName(where), "SELECT count(*) FROM dcc_id"), std::string("1"));
    }

    // A run browsed on the server gives its protocol and its certificate
    // from the server's record.
    void theProtocolAndCertificateComeFromTheServersRecord() {
        ServerStation s;
        NEED_SERVER(s);
        const std::string where = s.pg->create_database();
        s.Start(where);
        THistoryRecorder *rec = s.Recorder();
        QVERIFY(rec->Sender());
        rec->Sender()->SetRetryInterval(200);
        QVERIFY(s.Run() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(rec->Sender()->Waiting(), int64_t(0), 20000);
        THistoryWindow *w = s.st->form->ShowHistory();
        QVERIFY(rec->ViewingServer());
        QCOMPARE(w->tblRuns->rowCount(), 1);
        QString sn;
        w->SetProtocolMaker([&sn](TDev &dev, const HistRun &) {
            sn = QString::fromLatin1(dev.Sens[0].SN);
            return 0;
        });
        w->tblRuns->selectRow(0);
        QCOMPARE(w->MakeProtocol(), 0);
        QCOMPARE(sn, QString("A-1001"));
        // and its certificate from the server's record
        QStringList written;
        const QString said = w->ExportDcc(s.dir.path(), &written);
        QCOMPARE(written.size(), 1);
        QVERIFY2(QFile::exists(written.first()), qPrintable(said));
    }
};

QTEST_MAIN(HistoryServerWindowTest)
#include "history_server_window_test.moc"
