// SPDX-License-Identifier: GPL-3.0-or-later
// The report benchmarks' record: a full verification protocol of four
// channels with 40 point rows each.
#ifndef XLREPORT_BENCH_FULL_RECORD_H
#define XLREPORT_BENCH_FULL_RECORD_H

#include <cstring>
#include <memory>
#include <string>

#include <tvmplat/platform.h>
#include <xlreport/report.h>

namespace {

// Clears the whole field first, so no bytes of an earlier, longer text remain after the converted
// one. The field must really have size bytes.
void set_text(char *field, std::size_t size, const std::string &utf8) {
    std::memset(field, 0, size);
    plat_Utf8ToCp1251(utf8.data(), utf8.size(), field, size);
}

std::unique_ptr<TAllTextToExcel> full_record() {
    auto rec = std::make_unique<TAllTextToExcel>();
    // Zeroes whatever is not filled below; Size and Marker have to be set after it or they would
    // be wiped.
    std::memset(rec.get(), 0, sizeof *rec);
    rec->Size = XLR_RECORD_SIZE;
    rec->Marker = XLR_MARKER;
    for (int c = 0; c < 4; ++c) {
        TTextToExcel_Channel &ch = rec->Chan[c];
        // The array holds 21 fields, the same number as the loop below runs to. Each gets a text
        // naming its place: for the first channel, index 6 is Spare[0] and receives "c1p6".
        char *header[] = {ch.Title,       ch.Owner,       ch.Device,     ch.SerialNo, ch.Signal,   ch.MethodDoc,
                          ch.Spare[0],    ch.Spare[1],    ch.Spare[2],   ch.Spare[3], ch.RefModel, ch.RefSerial,
                          ch.RefRange,    ch.RefClass,    ch.Temp,       ch.Higr,     ch.Patm,     ch.UnitHead[0],
                          ch.UnitHead[1], ch.UnitHead[2], ch.UnitHead[3]};
        for (int p = 0; p < 21; ++p)
            set_text(header[p], XLR_TEXT, "c" + std::to_string(c + 1) + "p" + std::to_string(p));
        // Every cell's text is unique, so a misplaced one can be recognised: the last cell of the
        // second channel is "c2r39k5".
        for (int r = 0; r < 40; ++r)
            for (int k = 0; k < 6; ++k)
                set_text(ch.PointRows[r][k], XLR_TEXT,
                         "c" + std::to_string(c + 1) + "r" + std::to_string(r) + "k" + std::to_string(k));
        ch.HasData = 1;
        // Must agree with the number of rows filled above.
        ch.nRows = 40;
        set_text(ch.Conclusion, sizeof ch.Conclusion,
                 "Результаты поверки датчика давления  АИР-20, зав. № " + std::to_string(c + 1) + " положительны.");
        set_text(ch.Date, XLR_TEXT, "2026.12.16");
        set_text(ch.FIO, XLR_TEXT, "Иванов И. И. " + std::to_string(c + 1));
        // Gives SN-1001 to SN-1004, a different sheet name for each channel.
        set_text(ch.SheetName, XLR_TEXT, "SN-" + std::to_string(1001 + c));
    }
    return rec;
}

}  // namespace

#endif
