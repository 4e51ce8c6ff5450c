// SPDX-License-Identifier: GPL-3.0-or-later
// Archive2excell (a list view into the "Архив SPK" workbook) and
// GetVersionDll.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <unistd.h>

#include <tvmplat/cp1251.hpp>
#include <xlreport/report.h>

#include "common.h"
#include "workbook.h"

namespace {

using namespace xlr;

// Rows and columns are 1-based. The template has three data rows, 5 to 7, and fit_rows stretches
// or shrinks that block before fill_items writes into it.
constexpr int kFirstDataRow = 5;
constexpr int kTemplateDataRows = 3;
constexpr int kFirstColumn = 2;  // B
constexpr int kItemText = 1024;  // 1023 characters and the terminator
// Keeps writing inside the xlsx sheet limits of 16384 columns and 1048576 rows: with 16382 columns
// starting at B, the last one written is column 16383.
constexpr int kMaxColumns = 16384 - kFirstColumn;
constexpr int kMaxItems = 1048576 - kFirstDataRow;

const char *const kCaption = "Ошибка формирования протокола"_cp1251;

// UTC, unlike local_now in common.cpp, so the date in the archive's name and title can differ from
// the local date around midnight.
std::tm utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    return t;
}

// A text with day, month and year.
std::string dated(const char *fmt_1251, const std::tm &t) {
    // The format must take three ints in the order day, month, year. tm_mon counts from 0 and
    // tm_year from 1900, so 0 and 127 print as 01 and 2027.
    char s[160];
    std::snprintf(s, sizeof s, fmt_1251, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return s;
}

// Copies the template whole into the output file (overwriting it).
int copy_template(const std::string &tpl, const std::string &out) {
    std::string data;
    if (!read_file(tpl, data)) {
        message(kCaption, (std::string("Недоступен файл шаблона \n "_cp1251) + to_1251(tpl)).c_str());
        return -3;
    }
    // An empty template counts as a failed copy, here without a message to the operator.
    if (data.empty()) return -3;
    // Not exclusive: the name holds only the date, so a second export on the same day replaces the
    // first.
    if (!write_file(out, data, false)) {
        message(kCaption, (std::string("Невозможно создать файл\n "_cp1251) + to_1251(out)).c_str());
        return -3;
    }
    return 0;
}

// Leaves exactly one data row per item (at least one row).
int fit_rows(Workbook &wb, int items) {
    // Row 6, the second data row, is the one copied or deleted, so rows 5 and 7 stay the ends of
    // the block. Five items insert 2 copies, three insert none, two delete one row; one or no item
    // deletes row 6 twice, the second time taking the former row 7.
    const int surplus_row = kFirstDataRow + 1;
    if (items >= kTemplateDataRows)
        return wb_insert_row_copies(wb, 1, surplus_row, items - kTemplateDataRows) == WB_OK ? 0 : -8;
    if (wb_delete_row(wb, 1, surplus_row) != WB_OK) return XLR_ARCH_DELETE_1;
    if (items < 2 && wb_delete_row(wb, 1, surplus_row) != WB_OK) return XLR_ARCH_DELETE_2;
    return 0;
}

// Counts from column 0 up to the first one the view denies, so columns after a gap are not
// exported.
int column_count(const XlListView &v) {
    int n = 0;
    while (n < kMaxColumns && v.ColumnExists(v.ctx, n)) ++n;
    return n;
}

void fill_items(Workbook &wb, const XlListView &v, int items, int columns) {
    char text[kItemText];
    for (int k = 0; k < items; ++k)
        for (int c = 0; c < columns; ++c) {
            // Cleared for each cell, so text of the previous cell can't show through if the
            // callback writes little or no terminator.
            std::memset(text, 0, sizeof text);
            // A cell that can't be read, like an empty one below, is skipped and keeps whatever
            // the template row holds there.
            if (v.ItemText(v.ctx, k, c, text, kItemText) != 0) continue;
            const std::size_t n = field_len(text, kItemText - 1);
            if (n > 0 && wb_write_cell(wb, 1, kFirstDataRow + k, kFirstColumn + c, text, n) != WB_OK)
                trace("xlreport: archive cell not written: %s", wb.error.c_str());
        }
}

// made: the copy of the template, once there is one.
int32_t archive_to_excel(const XlListView *view, std::string &made) {
    // Taken once, so the file name and the title inside carry the same date even if midnight
    // passes during the export.
    const std::tm now = utc_now();
    const std::string name = to_utf8(dated("Архив SPK от %02d_%02d_%d"_cp1251, now));
    const std::string folder = output_dir("");
    // The result is not checked here: if the folder can't be made, copy_template fails to create
    // the file and reports it.
    ensure_dir(folder);  // the documents folder of an installed copy may be missing
    const std::string out = folder + "/" + name + ".xlsx";
    const std::string tpl = template_path("xls_template", to_utf8("Архив SPK"_cp1251));
    if (copy_template(tpl, out) != 0) return XLR_ARCH_NO_COPY;
    // Set only after the copy succeeded, so the exception handler in Archive2excell removes
    // nothing this call did not write.
    made = out;

    Workbook wb;
    const int opened = wb_open(wb, out);
    if (opened != WB_OK) {
        trace("xlreport: %s", to_1251(wb.error).c_str());
        wb_close(wb);
        unlink(out.c_str());
        return opened == WB_NOT_A_PACKAGE ? XLR_ARCH_OPEN_FAILED : XLR_ARCH_NO_WORKSHEET;
    }
    int items = view->ItemCount(view->ctx);
    // A negative count becomes 0, which still leaves one blank data row in the sheet.
    items = items < 0 ? 0 : items > kMaxItems ? kMaxItems : items;
    // Must come before fill_items: inserting or deleting at row 6 afterwards would shift or remove
    // items already written.
    if (const int r = fit_rows(wb, items); r != 0) {
        trace("xlreport: %s", wb.error.c_str());
        wb_close(wb);
        unlink(out.c_str());
        return r;
    }
    const int columns = column_count(*view);
    const std::string title = dated("Архив SPK от %02d.%02d.%04d"_cp1251, now);
    wb_write_cell(wb, 1, 2, 8, title.c_str(), title.size());
    wb_set_footer(wb, 1, 'L', title.c_str(), title.size());
    fill_items(wb, *view, items, columns);
    wb_select_sheet(wb, 1);
    if (wb_save(wb) != WB_OK) {
        message(kCaption, (std::string("Невозможно создать файл\n "_cp1251) + to_1251(out)).c_str());
        unlink(out.c_str());
        return XLR_ARCH_SAVE_FAILED;
    }
    // Recorded only after a successful save, so GetLastReportPath does not name a file that was
    // removed on an error path.
    set_last_path(out);
    show_workbook(out);
    return 0;
}

}  // namespace

// No C++ exception leaves the library: the caller may be plain C.
extern "C" int32_t Archive2excell(const XlListView *view) {
    // Cleared first, so after any failure GetLastReportPath returns "" and not the path of an
    // earlier workbook.
    set_last_path("");
    // ctx is not checked, since a view may do without one; it is only handed back to the
    // callbacks.
    if (!view || !view->ItemCount || !view->ColumnExists || !view->ItemText) {
        trace("xlreport: Archive2excell without a list view");
        return -1;
    }
    // Declared outside the try so that the handler can still see which file to remove.
    std::string out;
    try {
        return archive_to_excel(view, out);
    } catch (const std::exception &e) {
        trace("xlreport: Archive2excell: %s", e.what());
        if (!out.empty()) unlink(out.c_str());
        return XLR_ARCH_NO_MEMORY;
    }
}

extern "C" int32_t GetVersionDll(char *buf, int32_t size) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "Build: %s  %s", __DATE__, __TIME__);
    // "Build: " is 7 characters, the date 11, the gap 2 and the time 8, so n is 28 and size must
    // be at least 30, though 29 bytes are copied.
    if (!buf || n < 0 || size < n + 2) return -1;
    std::memcpy(buf, text, std::size_t(n) + 1);
    return 0;
}
