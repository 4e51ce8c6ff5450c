// SPDX-License-Identifier: GPL-3.0-or-later
// Test support: protocols written by the report library from a folder of
// the test's own, and read back cell by cell by an independent reader
// (python3 with openpyxl).
#ifndef TVMSTATION_TESTS_WORKBOOK_READER_H
#define TVMSTATION_TESTS_WORKBOOK_READER_H

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <tvmtest/build_paths.h>

#include "ProtocolFolder.h"
#include "Unit_4_pov.h"

namespace protocoltest {

// The run screen writes protocols into folder while this lives (the
// operator's choice, kept in the test program's own settings file).
class ChosenFolder {
public:
    explicit ChosenFolder(const QString &folder) { protocols::Choose(folder); }
    ~ChosenFolder() { protocols::Choose(QString()); }
    ChosenFolder(const ChosenFolder &) = delete;
    ChosenFolder &operator=(const ChosenFolder &) = delete;
};

inline QString ReportLibrary() { return QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/libxlreport.so"; }

// The report library with the templates copied to a folder of its own;
// the workbooks are written under its "reports" (the chosen protocol
// folder) and not opened.  The run
// screen made while this lives binds the same library.
class ReportFolder {
public:
    ReportFolder() {
        QDir().mkpath(dir_.filePath("template_xml"));
        const QString tplDir = QFileInfo(tvmtest::built::tvm_library).absolutePath() + "/template_xml";
        for (const QString &f : QDir(tplDir).entryList(QDir::Files))
            QFile::copy(tplDir + "/" + f, dir_.filePath("template_xml/" + f));
        qputenv("TVM_NO_SHOW", "1");
        lib_ = dlopen(ReportLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (lib_) {
            setDir_ = reinterpret_cast<void (*)(const char *)>(dlsym(lib_, "SetReportProgramDir"));
            lastPath_ = reinterpret_cast<const char *(*)()>(dlsym(lib_, "GetLastReportPath"));
        }
        if (setDir_) setDir_(dir_.path().toUtf8().constData());
        TFrame_Mode_4_Pov::ReportCandidates = {ReportLibrary()};
    }
    ~ReportFolder() {
        if (setDir_) setDir_(nullptr);
        if (lib_) dlclose(lib_);
        TFrame_Mode_4_Pov::ReportCandidates.clear();
    }
    ReportFolder(const ReportFolder &) = delete;
    ReportFolder &operator=(const ReportFolder &) = delete;

    bool ok() const { return setDir_ && lastPath_; }
    // The workbook written last ("" after a call that wrote none).
    QString last() const { return lastPath_ ? QString::fromUtf8(lastPath_()) : QString(); }
    // Workbooks under "reports".
    int written() const { return int(QDir(dir_.filePath("reports")).entryList({"*.xlsx"}, QDir::Files).size()); }

private:
    QTemporaryDir dir_;
    ChosenFolder chosen_{dir_.filePath("reports")};
    void *lib_ = nullptr;
    void (*setDir_)(const char *) = nullptr;
    const char *(*lastPath_)() = nullptr;
};

inline QString ReaderPython() {
    for (const char *p : {"/usr/bin/python3", "python3"}) {
        QProcess py;
        py.start(p, {"-c", "import openpyxl"});
        if (py.waitForFinished(20000) && py.exitStatus() == QProcess::NormalExit && py.exitCode() == 0) return p;
    }
    return QString();
}

// The texts of cells given as "sheet!A1" (sheet counted from 0), read with
// openpyxl; "sheet!state" gives the sheet's visibility, "sheet!title" its name.  Empty list when
// the reader is missing or fails.
inline QStringList ReadCells(const QString &path, const QStringList &refs) {
    const QString python = ReaderPython();
    if (python.isEmpty()) return {};
    static const char *const kScript = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for a in sys.argv[2:]:
    sheet, ref = a.split('!')
    ws = wb.worksheets[int(sheet)]
    if ref == 'state':
        out.append(ws.sheet_state)
        continue
    if ref == 'title':
        out.append(ws.title)
        continue
    v = ws[ref].value
    out.append('' if v is None else str(v))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)";
    QProcess py;
    py.start(python, QStringList{"-c", kScript, path} + refs);
    if (!py.waitForFinished(60000) || py.exitCode() != 0) return {};
    return QString::fromUtf8(py.readAllStandardOutput()).split('\n');
}

}  // namespace protocoltest

#endif
