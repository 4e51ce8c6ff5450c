// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against the simulator program on a pseudo-terminal, on
// the real clock: ended by a signal, it switches regulation off and takes
// the calibrator out of PC mode; a second copy leaves the first one's link
// alone.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <tvmtest/build_paths.h>

namespace {

struct Simulator {
    QProcess proc;
    QString out;

    bool Start(const QString &ports, const QString &scenario) {
        proc.start(tvmtest::built::tvmsim, {"--com", "7", "--ports", ports, scenario});
        if (!proc.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && !QFile::exists(ports + "/COM7")) QTest::qWait(50);
        return QFile::exists(ports + "/COM7");
    }
    // The simulator's own status line ("P ... regulate  PC on ...").
    QString Status() {
        proc.write("status\n");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            proc.waitForReadyRead(100);
            out += QString::fromUtf8(proc.readAllStandardOutput());
            const qsizetype at = out.lastIndexOf("PC ");
            if (at >= 0 && out.indexOf('\n', at) > at) {
                const qsizetype from = out.lastIndexOf('\n', at) + 1;
                const QString line = out.mid(from, out.indexOf('\n', at) - from);
                out.clear();
                return line;
            }
        }
        return QString();
    }
    bool WaitFor(const QStringList &words, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QString s = Status();
            bool all = true;
            for (const QString &w : words) all = all && s.contains(w);
            if (all) return true;
            QTest::qWait(200);
        }
        return false;
    }
    ~Simulator() {
        proc.write("quit\n");
        if (!proc.waitForFinished(3000)) proc.kill();
    }
};

// ports empty: the program finds the port directory itself.
void StartStation(QProcess &p, const QString &ports, const QString &dir,
                  QProcessEnvironment env = QProcessEnvironment::systemEnvironment(), const QStringList &args = {}) {
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (!ports.isEmpty()) env.insert("TVM_PORTS", ports);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(tvmtest::built::tvmstation, args);
}

}  // namespace

class StopTest : public QObject {
    Q_OBJECT
private slots:
    // A session without XDG_RUNTIME_DIR: Qt gets the program's own runtime
    // folder (made closed to others) and says nothing about it.
    void noRuntimeFolderInTheEnvironmentIsNoWarning() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", dir.path());
        env.insert("HOME", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TVM_HISTORY_DB", dir.filePath("history.sqlite3"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(tvmtest::built::tvmstation, {});
        QVERIFY(p.waitForStarted(5000));
        QTest::qWait(1500);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(!err.contains("XDG_RUNTIME_DIR"), qPrintable(err));
        const QFileInfo run(dir.filePath(QString("tvm-%1").arg(geteuid())));
        QVERIFY(run.isDir());
        QCOMPARE(run.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    }
    void signalTakesTheCalibratorOutOfPcMode_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalTakesTheCalibratorOutOfPcMode() {
        QFETCH(int, signo);
        QTemporaryDir dir;
        const QString ports = dir.filePath("ports");
        QVERIFY(QDir().mkpath(ports));
        QFile scenario(dir.filePath("regulating.ini"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write("[calibrator]\nmode = 1\nset_point = 300\n");
        scenario.close();

        Simulator sim;
        QVERIFY(sim.Start(ports, scenario.fileName()));
        QProcess station;
        StartStation(station, ports, dir.path());
        QVERIFY(station.waitForStarted(5000));
        QVERIFY2(sim.WaitFor({"regulate", "PC on"}, 20000), "the workstation connects");
        QTest::qWait(1500);  // the settings read that follows connecting

        // A second copy cannot have the port and must not disturb the link.
        QProcess second;
        StartStation(second, ports, dir.path());
        QVERIFY(second.waitForStarted(5000));
        QTest::qWait(2000);
        second.terminate();
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(sim.WaitFor({"regulate", "PC on"}, 3000));

        ::kill(pid_t(station.processId()), signo);
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);
        QVERIFY2(sim.WaitFor({"measure", "PC off"}, 3000), qPrintable(sim.Status()));
    }

    // A second start from a session without XDG_RUNTIME_DIR (after su, over
    // ssh): the simulator run-station left running in the per-user folder
    // ${TMPDIR:-/tmp}/tvm-<uid>/tvm/ports, and neither TVM_PORTS nor
    // XDG_RUNTIME_DIR to point there.  The program finds it and connects.
    void secondStartWithoutRuntimeDirConnects() {
        QTemporaryDir tmp;
        const QString runtime = tmp.filePath(QString("tvm-%1").arg(geteuid()));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString ports = runtime + "/tvm/ports";
        QVERIFY(QDir().mkpath(ports));
        QFile scenario(tmp.filePath("plain.ini"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write("[calibrator]\n");
        scenario.close();
        Simulator sim;
        QVERIFY(sim.Start(ports, scenario.fileName()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.remove("TVM_PORTS");
        env.insert("TMPDIR", tmp.path());
        QProcess station;
        StartStation(station, QString(), tmp.path(), env);
        QVERIFY(station.waitForStarted(5000));
        QVERIFY2(sim.WaitFor({"PC on"}, 30000), qPrintable(sim.Status()));
        station.terminate();
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitCode(), 0);
    }

    // --mode names the screen shown at start; a name that is no screen is
    // refused before the window opens, naming the ones there are.
    void startModeIsOneOfTheScreens() {
        QProcess bad;
        bad.start(tvmtest::built::tvmstation, {"--mode", "grpah"});
        QVERIFY(bad.waitForFinished(10000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(QString::fromUtf8(bad.readAllStandardError()).contains("regulation, hart, parameters"));

        QTemporaryDir tmp;
        QProcess station;
        StartStation(station, tmp.path(), tmp.path(), QProcessEnvironment::systemEnvironment(), {"--mode=graph"});
        QVERIFY(station.waitForStarted(5000));
        QVERIFY(!station.waitForFinished(1500));  // the window stays up
        station.terminate();
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(StopTest)
#include "stop_test.moc"
