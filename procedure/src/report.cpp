#include "procedure/report.h"

#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "procedure/apply.h"

namespace procedure {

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

std::string Utf8(const char *cp1251) {
    std::string out(std::strlen(cp1251) * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, size_t(-1), out.data(), out.size()));
    return out;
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
    if (methodDoc) PutText(ch.MethodDoc, methodDoc(Utf8(name)));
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
    PutText(ch.Date, TodayText());
    Copy(ch.FIO, dev.Cond.FIO, sizeof dev.Cond.FIO);
}

}  // namespace

std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc) {
    std::memset(&rec, 0, sizeof rec);
    rec.Kind = kind;
    rec.pDev = reinterpret_cast<struct TDev *>(&dev);
    rec.Size = XLR_RECORD_SIZE;
    rec.Marker = XLR_MARKER;
    for (int c = 0; c < XLR_CHANNELS; ++c)
        if (dev.Sens[c].IsOn && dev.Sens[c].IsUsed) FillChannel(rec.Chan[c], dev, c, kind, methodDoc);
}

}  // namespace procedure
