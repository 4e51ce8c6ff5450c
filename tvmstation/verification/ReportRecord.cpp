// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol record and the report library's binding, as the screens use them.
#include "ReportRecord.h"

#include <procedure/report.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "ParamFiles.h"
#include "ProtocolFolder.h"
#include "Toexcell.h"

namespace report {

// An empty methodDoc leaves doc empty too, so AssembleReport can tell that no lookup was given.
// The wrapper only converts between std::string and QString.
void Assemble(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc) {
    procedure::MethodDocFn doc;
    // Captured by reference: doc must not be used after this call returns, when methodDoc may be
    // gone.
    if (methodDoc)
        doc = [&methodDoc](const std::string &name) { return methodDoc(QString::fromStdString(name)).toStdString(); };
    procedure::AssembleReport(rec, dev, kind, doc);
}

// Same wrapping as above, but the caller decides whether the run counts as complete and adds the
// laboratory's note.
void Assemble(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc, bool complete,
              const LabNote &note) {
    procedure::MethodDocFn doc;
    if (methodDoc)
        doc = [&methodDoc](const std::string &name) { return methodDoc(QString::fromStdString(name)).toStdString(); };
    procedure::AssembleReport(rec, dev, kind, doc, complete, note);
}

bool RunComplete(const TDev &dev) { return procedure::RunComplete(dev); }

QString ReferenceLine(const QString &certNo, const QString &due, bool overdue) {
    if (certNo.isEmpty() && due.isEmpty()) return QString();
    // The three texts go in with one arg() call, so a certificate number that itself holds "%2" is
    // not taken for a place to fill. With only one of number and date known, the line still
    // appears with the other left blank.
    return QString("Свидетельство о поверке эталона № %1, действительно до %2%3")
        .arg(certNo, due, overdue ? QString(" (просрочено на дату поверки)") : QString());
}
bool RelayTested(const TRelay &r) { return procedure::RelayTested(r); }
bool HasRows(const TAllTextToExcel &rec, const TDev &dev) { return procedure::HasRows(rec, dev); }

// ---- the library ------------------------------------------------------------

namespace {

// Messages of the library, shown by the program (set while a link lives).
MessageFn *libraryMessages = nullptr;

// A plain C callback that ignores its context pointer, so it finds the screen's handler through
// libraryMessages. Text arriving while no link is registered is dropped.
void OnLibraryMessage(int32_t, const char *, const char *text, void *) {
    if (libraryMessages && *libraryMessages) (*libraryMessages)(station::FromDev(text));
}

}  // namespace

QStringList Link::Candidates() {
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + "/libxlreport.so", QDir::cleanPath(dir + "/../lib/tvm/libxlreport.so"), "libxlreport.so"};
}

Link::Link(const QStringList &candidates, const MessageFn &bindError, const MessageFn &showMessage)
    : showMessage_(showMessage) {
    for (const QString &path : candidates) {
        if (path.isEmpty()) continue;
        // A path with a folder must be there; a plain name goes to the search.
        if (path.contains('/') && !QFileInfo::exists(path)) continue;
        // RTLD_NOW resolves the library's functions here, so one with an unresolved function fails
        // to load and the next candidate gets its turn. RTLD_LOCAL keeps its symbols out of later
        // lookups by other libraries.
        if ((lib_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!lib_) {
        if (bindError) bindError("Библиотека libxlreport.so не найдена!");
        return;
    }
    formReport_ = reinterpret_cast<FormReportFn>(dlsym(lib_, "FormReport"));
    if (!formReport_) {
        if (bindError) bindError("Функция FormReport() не найдена!");
        // lib_ stays open although the link is unbound; the destructor closes it.
        return;
    }
    using SetProc = void (*)(XlMessageProc, void *);
    if (auto set = reinterpret_cast<SetProc>(dlsym(lib_, "SetReportMessageProc"))) {
        // Points at the member, not the constructor's parameter, which may be a temporary. Link
        // cannot be copied, so the address holds until the destructor. A later Link takes the
        // messages over.
        libraryMessages = &showMessage_;
        set(OnLibraryMessage, nullptr);
    }
}

Link::~Link() {
    if (!lib_) return;
    using SetProc = void (*)(XlMessageProc, void *);
    // Only the link whose handler is current unregisters; destroying an older one leaves a newer
    // link's messages alone. The callback is removed before dlclose.
    if (libraryMessages == &showMessage_) {
        libraryMessages = nullptr;
        if (auto set = reinterpret_cast<SetProc>(dlsym(lib_, "SetReportMessageProc"))) set(nullptr, nullptr);
    }
    dlclose(lib_);
}

void Link::SetNote(const QString &protocolNo, const QString &referenceLine) const {
    auto set = lib_ ? reinterpret_cast<void (*)(const char *, const char *)>(dlsym(lib_, "SetReportLabNote")) : nullptr;
    if (!set) return;
    // PutText converts to Windows-1251 and keeps room for the zero byte: at most 79 and 239
    // characters get through.
    char number[80] = "", line[240] = "";
    paramfiles::PutText(number, protocolNo);
    paramfiles::PutText(line, referenceLine);
    set(number, line);
}

void Link::SetStatements(const LabNote &note, int32_t kind) const {
    auto set = lib_ ? reinterpret_cast<void (*)(const XlrStatements *)>(dlsym(lib_, "SetReportStatements")) : nullptr;
    if (!set) return;
    // view is part of texts, so texts has to live until set returns.
    procedure::StatementTexts texts;
    procedure::ReportStatements(note, kind, texts);
    set(&texts.view);  // copied by the library
}

int32_t Link::Form(const TAllTextToExcel &rec) const { return Form(rec, nullptr); }

int32_t Link::Form(const TAllTextToExcel &rec, const TAllTextToExcel *asFound) const {
    return Form(rec, asFound, nullptr, nullptr);
}

int32_t Link::Form(const TAllTextToExcel &rec, const TAllTextToExcel *asFound, const TAllHystToExcel *hyst,
                   const TAllHystToExcel *hystFound) const {
    // A non-null formReport_ implies an open lib_, so the dlsym calls below need no check of their
    // own.
    if (!formReport_) return 1;
    // Read each time: the operator may have chosen another folder meanwhile.
    // A library without the call keeps its own rule.
    if (auto set = reinterpret_cast<void (*)(const char *)>(dlsym(lib_, "SetReportProtocolDir")))
        set(protocols::Folder().toUtf8().constData());
    using FormHystFn = int32_t (*)(const TAllTextToExcel *, const TAllHystToExcel *, const TAllTextToExcel *,
                                   const TAllHystToExcel *);
    // Richest call first, each falling back to the next. hystFound counts only together with hyst;
    // asFound may be null here.
    if (auto withHyst = hyst ? reinterpret_cast<FormHystFn>(dlsym(lib_, "FormReportHyst")) : nullptr)
        return withHyst(&rec, hyst, asFound, hystFound);
    using FormAsFoundFn = int32_t (*)(const TAllTextToExcel *, const TAllTextToExcel *);
    if (auto both = asFound ? reinterpret_cast<FormAsFoundFn>(dlsym(lib_, "FormReportAsFound")) : nullptr)
        return both(&rec, asFound);
    return formReport_(&rec);
}

bool Link::PdfAvailable() const {
    auto available = lib_ ? reinterpret_cast<int32_t (*)()>(dlsym(lib_, "ReportPdfAvailable")) : nullptr;
    return available && available() == 1;
}

QString Link::LastPath() const {
    auto lastPath = lib_ ? reinterpret_cast<const char *(*)()>(dlsym(lib_, "GetLastReportPath")) : nullptr;
    return lastPath ? QString::fromUtf8(lastPath()) : QString();
}

int32_t Link::ConvertPdf(const QString &path) const {
    // A library without the call gives -1, the same code as a missing LibreOffice, so PdfMessage
    // shows that text.
    auto convert = lib_ ? reinterpret_cast<int32_t (*)(const char *)>(dlsym(lib_, "ConvertReportToPdf")) : nullptr;
    return convert ? convert(path.toUtf8().constData()) : -1;
}

QString Link::PdfMessage(int32_t rc, const QString &path) {
    // Only the last suffix is replaced: "/r/a.xlsx" has 9 characters, less 4 leaves "/r/a.",
    // giving "/r/a.pdf". Codes other than 0 and -1 share the general failure text.
    if (rc == 0) return "PDF записан: " + path.left(path.size() - QFileInfo(path).suffix().size()) + "pdf";
    if (rc == -1) return "Для PDF нужен LibreOffice (soffice)";
    return "Не удалось сделать PDF из " + path;
}

}  // namespace report
