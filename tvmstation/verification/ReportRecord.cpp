#include "ReportRecord.h"

#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ParamFiles.h"
#include "Toexcell.h"

namespace report {

namespace {

// A text of the record (Windows-1251, maybe without terminator) into a field.
template <size_t N>
void Copy(char (&dst)[N], const char *src, size_t srcSize) {
    const size_t n = std::min(strnlen(src, srcSize), N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A number in a fixed format; a value without a value (or not finite) stays blank.
template <size_t N>
void Number(char (&dst)[N], const char *format, double value) {
    if (!std::isfinite(value) || value < double(TVM_NOVALUE_LIMIT)) return;
    std::snprintf(dst, N, format, value);
}

const char *ProtocolWord(int32_t kind, const TCond &cond) {
    if (kind != XLR_KIND_VERIFICATION) return "калибровки"_cp1251;
    return cond.IsPeriodic ? "периодической поверки"_cp1251 : "первичной поверки"_cp1251;
}

void FillHeader(TTextToExcel_Channel &ch, const TDev &dev, const TSensor &s, int32_t kind,
                const MethodDocFn &methodDoc) {
    const TCond &cond = dev.Cond;
    char name[40], model[40];
    Copy(name, s.Name, 40);
    Copy(model, s.Name + 40, 40);
    std::snprintf(ch.Title, sizeof ch.Title, "%s датчика давления"_cp1251, ProtocolWord(kind, cond));
    Copy(ch.Owner, cond.OwnerName, sizeof cond.OwnerName);
    char device[96];   // both texts whole, then cut to the field
    std::snprintf(device, sizeof device, "%s  %s", name, model);
    Copy(ch.Device, device, sizeof device);
    Copy(ch.SerialNo, s.SN, sizeof s.SN);
    Copy(ch.Signal, "ток"_cp1251, 8);
    if (methodDoc) paramfiles::PutText(ch.MethodDoc, methodDoc(station::FromDev(name)));
    Copy(ch.RefModel, "TVM-160", 8);
    Copy(ch.RefSerial, dev.I_sn, sizeof dev.I_sn);
    std::snprintf(ch.RefRange, sizeof ch.RefRange, "%.0f...%.0f кПа"_cp1251, double(dev.P_min), double(dev.P_max));
    Copy(ch.RefClass, cond.Class, sizeof cond.Class);
    Copy(ch.Temp, cond.Temp, sizeof cond.Temp);
    Copy(ch.Higr, cond.Higr, sizeof cond.Higr);
    Copy(ch.Patm, cond.Patm, sizeof cond.Patm);
    for (auto &head : ch.UnitHead) Copy(head, s.UnitText, sizeof s.UnitText);
}

// The point rows from Result[0..39]; false when a row's error is beyond the tolerance.
bool FillRows(TTextToExcel_Channel &ch, const TDev &dev, const TSensor &s, int c) {
    bool pass = true;
    int32_t j = 0;
    for (int i = 0; i < XLR_MAX_ROWS; ++i) {
        const TResult &r = dev.Result[i];
        if (!r.IsValid) continue;
        const TResultCh &m = r.Ch[c];
        auto &row = ch.PointRows[j++];
        std::snprintf(row[0], sizeof row[0], "%.1f...%.1f", double(s.P_lo), double(s.P_hi));
        // The reference in sensor units; a sensor without a factor has none.
        if (s.Factor != 0.0f) Number(row[1], "%.4f", double(r.P_etl) / double(s.Factor));
        Number(row[2], "%.4f", m.P_I);
        Number(row[3], "%.4f", m.I);
        Number(row[4], "%.3f", m.Err_pct);
        Number(row[5], "%.3f", s.ErrOk);
        Number(row[6], "%.4f", m.U);
        if (std::fabs(s.ErrOk) < std::fabs(m.Err_pct)) pass = false;
    }
    ch.HasData = j > 0;
    ch.nRows = j;
    return pass;
}

void FillChannel(TTextToExcel_Channel &ch, const TDev &dev, int c, int32_t kind, const MethodDocFn &methodDoc) {
    const TSensor &s = dev.Sens[c];
    FillHeader(ch, dev, s, kind, methodDoc);
    const bool pass = FillRows(ch, dev, s, c);
    Copy(ch.SheetName, s.SN, sizeof s.SN);
    char name[40], sn[20];
    Copy(name, s.Name, 40);
    Copy(sn, s.SN, sizeof s.SN);
    const char *verdict = pass ? "Результаты поверки датчика давления  %s, зав. № %s положительны."_cp1251
                               : "Результаты поверки датчика давления  %s, зав. № %s отрицательны."_cp1251;
    std::snprintf(ch.Conclusion, sizeof ch.Conclusion, verdict, name, sn);
    paramfiles::PutText(ch.Date, station::TodayText());
    Copy(ch.FIO, dev.Cond.FIO, sizeof dev.Cond.FIO);
}

}  // namespace

void Assemble(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc) {
    std::memset(&rec, 0, sizeof rec);
    rec.Kind = kind;
    rec.pDev = reinterpret_cast<struct TDev *>(&dev);
    rec.Size = XLR_RECORD_SIZE;
    rec.Marker = XLR_MARKER;
    for (int c = 0; c < XLR_CHANNELS; ++c)
        if (dev.Sens[c].IsOn && dev.Sens[c].IsUsed) FillChannel(rec.Chan[c], dev, c, kind, methodDoc);
}

// ---- the library ------------------------------------------------------------

namespace {

// Messages of the library, shown by the program (set while a link lives).
MessageFn *libraryMessages = nullptr;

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
        if ((lib_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!lib_) {
        if (bindError) bindError("Библиотека libxlreport.so не найдена!");
        return;
    }
    formReport_ = reinterpret_cast<FormReportFn>(dlsym(lib_, "FormReport"));
    if (!formReport_) {
        if (bindError) bindError("Функция FormReport() не найдена!");
        return;
    }
    using SetProc = void (*)(XlMessageProc, void *);
    if (auto set = reinterpret_cast<SetProc>(dlsym(lib_, "SetReportMessageProc"))) {
        libraryMessages = &showMessage_;
        set(OnLibraryMessage, nullptr);
    }
}

Link::~Link() {
    if (!lib_) return;
    using SetProc = void (*)(XlMessageProc, void *);
    if (libraryMessages == &showMessage_) {
        libraryMessages = nullptr;
        if (auto set = reinterpret_cast<SetProc>(dlsym(lib_, "SetReportMessageProc"))) set(nullptr, nullptr);
    }
    dlclose(lib_);
}

int32_t Link::Form(const TAllTextToExcel &rec) const { return formReport_ ? formReport_(&rec) : 1; }

bool Link::PdfAvailable() const {
    auto available = lib_ ? reinterpret_cast<int32_t (*)()>(dlsym(lib_, "ReportPdfAvailable")) : nullptr;
    return available && available() == 1;
}

int32_t Link::FormPdf(const TAllTextToExcel &rec) const {
    const int32_t rc = Form(rec);
    if (rc != 0 || !lib_) return rc;
    auto lastPath = reinterpret_cast<const char *(*)()>(dlsym(lib_, "GetLastReportPath"));
    auto convert = reinterpret_cast<int32_t (*)(const char *)>(dlsym(lib_, "ConvertReportToPdf"));
    if (!lastPath || !convert) return -1;
    const int32_t pdf = convert(lastPath());
    if (pdf != 0 && showMessage_)
        showMessage_(pdf == -1 ? QString("Для PDF нужен LibreOffice (soffice)")
                               : QString("Не удалось сделать PDF из ") + QString::fromUtf8(lastPath()));
    return pdf;
}

}  // namespace report
