// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol record handed to the report library: assembled from the
// record of the link library and the verification parameters, and the
// binding of the library itself.  No widgets: the tests drive it directly.
#ifndef TVMSTATION_REPORTRECORD_H
#define TVMSTATION_REPORTRECORD_H

#include <procedure/report.h>
#include <tvm/tdev.h>
#include <xlreport/report.h>

#include <QString>
#include <QStringList>
#include <functional>

namespace report {

// Document of the measurement method for a device name ("" when none).
using MethodDocFn = std::function<QString(const QString &deviceName)>;

// What the laboratory adds to a protocol; the default changes nothing.
using LabNote = procedure::LabNote;

// Fills rec for one protocol of kind (XLR_KIND_*); channels that do not
// take part stay all zero.
// A run stopped before its last point is not judged as passed (complete:
// the record's last run took all its points, see RunComplete).
void Assemble(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc);
void Assemble(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc, bool complete,
              const LabNote &note = LabNote());
// The protocol's line on the calibrator's own certificate ("" when neither
// its number nor its due date is known).
QString ReferenceLine(const QString &certNo, const QString &due, bool overdue);
// The record's last verification took all its points.
bool RunComplete(const TDev &dev);
// A relay's contacts switched during the check (a pressure recorded).
bool RelayTested(const TRelay &r);
// The assembled protocol has something to report: a point row, or for the
// relay protocol a tested contact.
bool HasRows(const TAllTextToExcel &rec, const TDev &dev);

// The report library, bound once per run screen.
using FormReportFn = int32_t (*)(const TAllTextToExcel *);
using MessageFn = std::function<void(const QString &)>;

class Link {
public:
    // First candidate that loads; the two messages when the library or its
    // entry point is missing.  Library messages go to showMessage.
    Link(const QStringList &candidates, const MessageFn &bindError, const MessageFn &showMessage);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    bool IsBound() const { return formReport_ != nullptr; }
    // FormReport's result, the protocol written into protocols::Folder();
    // nothing happens while unbound (returns 1).
    int32_t Form(const TAllTextToExcel &rec) const;
    // The protocol of a run kept as found and as left: the as-found
    // channels on worksheets of their own (FormReportAsFound); a library
    // without that call writes the as-left record alone.
    int32_t Form(const TAllTextToExcel &rec, const TAllTextToExcel *asFound) const;
    // And each record's hysteresis (FormReportHyst; null: none); a library
    // without that call writes the records alone.
    int32_t Form(const TAllTextToExcel &rec, const TAllTextToExcel *asFound, const TAllHystToExcel *hyst,
                 const TAllHystToExcel *hystFound) const;
    // LibreOffice is there to turn a protocol into a PDF.
    bool PdfAvailable() const;
    // Path of the workbook FormReport wrote last ("" when none).
    QString LastPath() const;
    // A PDF beside the workbook at path: 0 done, -1 no LibreOffice, -2
    // failed, -3 no workbook.  Waits for LibreOffice (seconds): safe to call
    // from a worker thread; shows nothing.
    int32_t ConvertPdf(const QString &path) const;
    // What to tell the operator after ConvertPdf.
    static QString PdfMessage(int32_t rc, const QString &path);
    // The protocol number and the calibrator-certificate line of the next
    // protocols ("" none); nothing with a library that does not take them.
    void SetNote(const QString &protocolNo, const QString &referenceLine) const;
    // What the next protocols state besides the record, for a protocol of
    // kind (procedure::ReportStatements); nothing with a library that does
    // not take it.
    void SetStatements(const LabNote &note, int32_t kind) const;
    // Beside the program, the installed library folder, the plain name.
    static QStringList Candidates();

private:
    void *lib_ = nullptr;
    FormReportFn formReport_ = nullptr;
    MessageFn showMessage_;
};

}  // namespace report

#endif
