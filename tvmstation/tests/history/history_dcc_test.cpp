// SPDX-License-Identifier: GPL-3.0-or-later
// The "DCC" buttons: in the history window for the selected run and on the
// run screen after a finished verification; the certificates written
// validate against the schema, an interrupted run is refused.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <tvmtest/build_paths.h>

#include "HistoryDcc.h"
#include "HistoryRecorder.h"
#include "HistoryWindow.h"
#include "Unit_4_pov.h"
#include "../verification/pov_screens.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Two plain transmitters with the same 0 to 400 range, the range Bench also enters on the
// parameters screen. Only the first one has a trim_zero, so the two channels are not identical.
const char kTwoSensors[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
trim_zero = 0.04
[channel2]
type = plain
lrv = 0
urv = 400
)";

// xmllint's verdict against the copied schemas, offline.
QString Validate(const QString &file) {
    // Returns "valid" or the text that explains why not, so a QCOMPARE with "valid" prints the
    // validator's own messages on a failure. The environment is a copy of the current one with the
    // catalog added, and --nonet means that imported schemas have to resolve through that catalog.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XML_CATALOG_FILES", QString::fromStdString(tvmtest::built::source("dcc/schema/3.3.0/catalog.xml")));
    p.setProcessEnvironment(env);
    // xmllint reports schema errors on stderr; without merging, readAll() would return no reason
    // for a failed validation.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("xmllint", {"--nonet", "--noout", "--schema",
                        QString::fromStdString(tvmtest::built::source("dcc/schema/3.3.0/dcc-3.3.0.xsd")), file});
    // Also false when xmllint could not be started at all, so a machine without it gets this text
    // and a failed comparison, not a pass.
    if (!p.waitForFinished(30000)) return "xmllint did not finish";
    return p.exitCode() == 0 ? QString("valid") : QString::fromUtf8(p.readAll());
}

// Connected with its own history file, two transmitters set up on the
// parameters screen, the run screen in front with both channels on.
struct Bench {
    // Declaration order matters: db is built from dir.path(), and members are destroyed in
    // reverse, so the station is gone before its clock and before the temporary folder is deleted.
    QTemporaryDir dir;
    QByteArray db;
    VirtualClock clock;
    std::unique_ptr<Station> st;
    TFrame_Mode_4_Pov *pov = nullptr;
    QStringList asked;  // folders the operator was asked for (their start)

    Bench() : db((dir.path() + "/history.sqlite3").toLocal8Bit()) {
        // Set before the Station is built, so that anything reading the variable during
        // construction already gets this bench's own file.
        setenv("TVM_HISTORY_DB", db.constData(), 1);
        st = std::make_unique<Station>();
        clock.Simulator(7, kTwoSensors);
        QTest::qWait(20);
        // QVERIFY returns from the enclosing function when it fails. Inside the lambda that leaves
        // only the lambda: the failure is recorded and the constructor still carries on.
        [&] { QVERIFY(clock.RunUntil(Measuring, 20)); }();
        clock.Run(4);
        st->form->SelectMode(2);
        TFrame_Mode_3_Param &par = *st->form->Frame_Mode_3_Param1;
        // The last two arguments repeat lrv and urv of kTwoSensors; index 0 is the first channel
        // and 1 the second.
        SetSensor(par, 0, "0", "400");
        SetSensor(par, 1, "0", "400");
        EditCell(par, TFrame_Mode_3_Param::kRowErrOk, 0, "0.5");
        EditCell(par, TFrame_Mode_3_Param::kRowErrOk, 1, "0.5");
        Press(st->form->pn_Mode_4_Pov);
        clock.Run(2);
        pov = st->form->Frame_Mode_4_Pov1;
        Press(pov->pn_On[0]);
        Press(pov->pn_On[1]);
        clock.Run(2);
        // Stands in for the folder question: it notes the proposed start folder and answers with
        // dir/dcc at once. The size of asked is therefore the number of times the question came
        // up. The lambda holds this, so the destructor has to take it out again.
        station::ChooseDccFolder = [this](const QString &start) {
            asked << start;
            return dir.path() + "/dcc";
        };
        QDir().mkpath(dir.path() + "/dcc");
    }
    ~Bench() {
        station::ChooseDccFolder = nullptr;
        unsetenv("TVM_HISTORY_DB");
    }
    // Bare file names without the folder, in QDir's default order by name, so channel-1 comes
    // before channel-2. Callers put the dcc path in front before opening one.
    QStringList Written() const { return QDir(dir.path() + "/dcc").entryList({"*.xml"}, QDir::Files); }
    // Presses start and moves the virtual clock until the stop button is hidden, which is taken as
    // the end of the run. Returns false if that has not happened within the limit of 900, so
    // callers wrap it in QVERIFY.
    bool RunToTheEnd() {
        Press(pov->pn_Start);
        return clock.RunUntil([this] { return pov->pn_Stop->isHidden(); }, 900);
    }
};

}  // namespace

// Each test builds its own Bench and so starts with an empty history; none relies on runs stored
// by another. Certificates are judged by outside tools, xmllint for the schema and xmlsec1 for
// signatures, rather than by the station's own code.
class HistoryDccTest : public QObject {
    Q_OBJECT
private slots:
    // Follows the button from disabled, with no run stored, to enabled after a full run. One press
    // asks for one folder and writes one file per channel, named after the run: for run 1,
    // run-1-channel-1.dcc.xml and run-1-channel-2.dcc.xml.
    void runScreenAfterAFinishedVerification() {
        Bench b;
        QVERIFY2(!b.pov->pn_Dcc->isEnabled(), "no run yet");
        QVERIFY(b.RunToTheEnd());
        QVERIFY(b.st->form->History()->LastStored() > 0);
        QVERIFY(b.pov->pn_Dcc->isEnabled());
        Press(b.pov->pn_Dcc);
        QCOMPARE(b.asked.size(), 1);
        const int64_t id = b.st->form->History()->LastStored();
        const QStringList files{QString("run-%1-channel-1.dcc.xml").arg(id),
                                QString("run-%1-channel-2.dcc.xml").arg(id)};
        QCOMPARE(b.Written(), files);
        for (const QString &f : files) QCOMPARE(Validate(b.dir.path() + "/dcc/" + f), QString("valid"));
        QVERIFY(b.pov->lab_Written->isVisible());
        QVERIFY(b.pov->lab_Written->text().startsWith("Сертификаты DCC записаны:\n" + b.dir.path() + "/dcc/"));
        stationtest::Screenshot(b.st->form.get(), "run_screen_dcc");
    }

    void runScreenRefusesAStoppedRun() {
        Bench b;
        Press(b.pov->pn_Start);
        // Waits until the point index has reached 1, so the run is stopped after it has got under
        // way but before its end.
        QVERIFY(b.clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 120));
        Press(b.pov->pn_Stop);
        b.clock.Run(1);
        const int64_t id = b.st->form->History()->LastStored();
        // A stopped run is stored too and gets an id; the refusal below has to name that same id.
        QVERIFY(id > 0);
        QVERIFY2(b.pov->pn_Dcc->isEnabled(), "enabled like the protocols; the refusal says why");
        Press(b.pov->pn_Dcc);
        // The refusal comes before the folder question, so the operator never picks a folder for
        // nothing.
        QVERIFY2(b.asked.isEmpty(), "no folder asked for");
        QCOMPARE(b.st->dialog->Label1->text(),
                 QString("Поверка %1 не завершена: сертификат DCC для неё не выписывается.").arg(id));
        QVERIFY(b.Written().isEmpty());
    }

    // Puts a stopped and a finished run into one history, then selects each in turn. The button
    // has to follow the selected row, not the last stored run.
    void historyWindowForTheSelectedRun() {
        Bench b;
        Press(b.pov->pn_Start);
        QVERIFY(b.clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 120));
        Press(b.pov->pn_Stop);
        b.clock.Run(1);
        const int64_t stopped = b.st->form->History()->LastStored();
        QVERIFY(stopped > 0);
        QVERIFY(b.RunToTheEnd());
        const int64_t done = b.st->form->History()->LastStored();
        QVERIFY(done > stopped);

        THistoryWindow *w = b.st->form->ShowHistory();
        QCOMPARE(w->tblRuns->rowCount(), 2);
        w->tblRuns->selectRow(1);  // newest first: the stopped run second
        QCOMPARE(w->SelectedRun(), stopped);
        QVERIFY(w->btDcc->isEnabled());
        QTest::mouseClick(w->btDcc, Qt::LeftButton);
        QVERIFY2(b.asked.isEmpty(), "no folder asked for a stopped run");
        QCOMPARE(b.st->dialog->Label1->text(),
                 QString("Поверка %1 не завершена: сертификат DCC для неё не выписывается.").arg(stopped));
        QStringList written;
        // Called directly, ExportDcc takes the folder as an argument and returns the message that
        // the button shows in the dialog. For a refused run the list of written files stays empty
        // as well.
        QCOMPARE(w->ExportDcc(b.dir.path() + "/dcc", &written),
                 QString("Поверка %1 не завершена: сертификат DCC для неё не выписывается.").arg(stopped));
        QVERIFY(written.isEmpty() && b.Written().isEmpty());

        w->tblRuns->selectRow(0);
        QCOMPARE(w->SelectedRun(), done);
        QTest::mouseClick(w->btDcc, Qt::LeftButton);
        QCOMPARE(b.asked.size(), 1);
        QCOMPARE(b.asked[0], b.dir.path());  // the history file's folder to start with
        QCOMPARE(b.Written().size(), 2);
        QVERIFY(b.st->dialog->Label1->text().startsWith("Сертификаты DCC записаны:"));
        for (const QString &f : b.Written()) QCOMPARE(Validate(b.dir.path() + "/dcc/" + f), QString("valid"));
        // the same run again: the same identifiers
        const QByteArray first = [&] {
            QFile f(b.dir.path() + "/dcc/" + b.Written()[0]);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Cuts 60 bytes from the opening tag: 22 for the tag itself and 38 for what follows,
        // enough for a 36-character UUID. Comparing whole files would also compare everything else
        // in them.
        const auto uuid = [](const QByteArray &x) {
            const int at = int(x.indexOf("<dcc:uniqueIdentifier>"));
            return x.mid(at, 60);
        };
        QDir().mkpath(b.dir.path() + "/again");
        w->ExportDcc(b.dir.path() + "/again", &written);
        // The list holds paths that can be opened as they are. value(0) gives an empty string for
        // an empty list, so a failed export ends in the open check below instead of an index out
        // of range.
        QFile again(written.value(0));
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(uuid(again.readAll()), uuid(first));
        // Qt keeps the current cell apart from the selection, so both are cleared.
        w->tblRuns->setCurrentCell(-1, -1);  // nothing selected: nothing to certify
        w->tblRuns->clearSelection();
        QVERIFY(!w->btDcc->isEnabled());
        w->tblRuns->selectRow(0);
        stationtest::Screenshot(w, "history_window_dcc");
    }

    // An authorised run's certificates are signed with the lab's key, the
    // passphrase asked for; a wrong one writes nothing; a draft stays unsigned.
    void historyWindowSignsAnAuthorisedRun() {
        Bench b;
        QVERIFY(b.RunToTheEnd());
        const int64_t id = b.st->form->History()->LastStored();
        const QString keys = b.dir.path();
        QProcess ssl;
        ssl.setProcessChannelMode(QProcess::MergedChannels);
        // Makes a self-signed certificate with an encrypted private key. Its subject, CN=Lab, is
        // the name expected later in the "signed by" message.
        ssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-days", "30", "-subj", "/CN=Lab", "-passout",
                              "pass:ключ-1", "-keyout", keys + "/key.pem", "-out", keys + "/cert.pem"});
        QVERIFY(ssl.waitForFinished(60000) && ssl.exitCode() == 0);
        {
            // The block closes the files at its end, so their contents are flushed to disk before
            // an export reads them. lab.pem joins key and certificate for signing; cert.pem stays
            // separate for the check with xmlsec1.
            QFile pem(keys + "/lab.pem"), k(keys + "/key.pem"), c(keys + "/cert.pem");
            QVERIFY(pem.open(QIODevice::WriteOnly) && k.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
            pem.write(k.readAll() + c.readAll());
            QFile ini(keys + "/lab.ini");
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(("[lab]\nname = Лаборатория\nsign_key = " + keys + "/lab.pem\n").toUtf8());
        }
        setenv("TVM_LAB_SETTINGS", (keys + "/lab.ini").toLocal8Bit().constData(), 1);
        QString typed = "ключ-1";
        int asked = 0;
        // Answers the passphrase question with whatever typed holds at that moment; it is captured
        // by reference, so assigning typed changes the next answer. asked counts the questions.
        station::AskSignPassphrase = [&](const QString &, QString &pass) {
            ++asked;
            pass = typed;
            return true;
        };
        THistoryWindow *w = b.st->form->ShowHistory();
        w->tblRuns->selectRow(0);
        QCOMPARE(w->SelectedRun(), id);
        QStringList written;
        QString said = w->ExportDcc(b.dir.path() + "/dcc", &written);
        QCOMPARE(asked, 0);  // a draft is not signed, nothing asked
        QCOMPARE(written.size(), 2);
        QVERIFY(said.startsWith("Сертификаты DCC записаны:") && !said.contains("Подписаны"));

        TvmHistory *h = nullptr;
        char err[256];
        // Approves the run through a separate handle on the same history file, behind the window's
        // back, and closes it before the window looks again.
        QCOMPARE(hist_Open(b.db.constData(), HIST_OPEN_WRITE, &h, err, sizeof err), HIST_OK);
        HistReview r{};
        r.Inspection = "соответствует";
        r.Functional = "соответствует";
        QCOMPARE(hist_RecordReview(h, id, &r, nullptr), HIST_OK);
        QCOMPARE(hist_Approve(h, id, "Петров П.П.", "Начальник лаборатории"), HIST_OK);
        hist_Close(h);
        // Selecting a row that is already selected changes nothing in Qt, so the selection is
        // cleared first to make the window load the run afresh.
        w->tblRuns->clearSelection();
        w->tblRuns->selectRow(0);  // the run read again, authorised now

        typed = "не тот";
        QDir().mkpath(b.dir.path() + "/signed");
        said = w->ExportDcc(b.dir.path() + "/signed", &written);
        QCOMPARE(asked, 1);
        QVERIFY2(said.startsWith("Сертификаты DCC не подписаны и не записаны: ") && said.contains("wrong passphrase"),
                 qPrintable(said));
        // The message is shown to the operator and must not repeat the passphrase that was typed.
        QVERIFY(!said.contains(typed));
        QVERIFY(QDir(b.dir.path() + "/signed").entryList({"*.xml"}, QDir::Files).isEmpty());

        typed = "ключ-1";
        said = w->ExportDcc(b.dir.path() + "/signed", &written);
        // Asked again for the second export; the count of 3 further down shows that a correct
        // passphrase is not remembered either.
        QCOMPARE(asked, 2);
        QVERIFY2(
            said.startsWith("Сертификаты DCC записаны:") && said.endsWith("\nПодписаны ключом лаборатории: CN=Lab"),
            qPrintable(said));
        QCOMPARE(written.size(), 2);
        for (const QString &f : written) {
            QCOMPARE(Validate(f), QString("valid"));
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            // The certificate is self-signed, so it serves as its own trust anchor here. Exit code
            // 0 means that the signature matches the file's contents and leads to this
            // certificate.
            check.start("xmlsec1", {"--verify", "--trusted-pem", keys + "/cert.pem", f});
            QVERIFY(check.waitForFinished(60000));
            QVERIFY2(check.exitCode() == 0, check.readAll().constData());
        }
        // The same from the button: the operator is told who signed.
        QTest::mouseClick(w->btDcc, Qt::LeftButton);
        QCOMPARE(asked, 3);
        QVERIFY(b.st->dialog->Label1->text().endsWith("Подписаны ключом лаборатории: CN=Lab"));
        stationtest::Screenshot(b.st->dialog, "history_window_dcc_signed");
        station::AskSignPassphrase = nullptr;
        unsetenv("TVM_LAB_SETTINGS");
    }
};

QTEST_MAIN(HistoryDccTest)
#include "history_dcc_test.moc"
