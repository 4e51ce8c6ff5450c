// SPDX-License-Identifier: GPL-3.0-or-later
// FormReport: the verification, calibration and relay protocols.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tvm/tdev.h>
#include <tvmplat/cp1251.hpp>
#include <xlreport/report.h>

#include "common.h"
#include "workbook.h"

namespace {

using namespace xlr;

constexpr int32_t kNotWritten = -1000;
constexpr int kTemplateRows = 10;  // point rows the templates hold
constexpr int kFirstPointPair = 21;
constexpr float kNoValue = -9e30f;  // anything below has no value
// A verification protocol's hysteresis columns: the value, then its limit;
// then the point's U (% of span) and TUR.  A calibration protocol's U in %
// of span.  Row 31 (under the headings) names k and p.
constexpr char kHystCol = 'I', kHystLimitCol = 'J', kUCol = 'K', kTurCol = 'L', kCalibUCol = 'H';
constexpr int kUHeadRow = 31;

constexpr PosPovCell C(char col, int32_t row) { return {row, col}; }
constexpr PosPovCell kNone{kNotWritten, 'A'};

// Pairs 0..24 are common to both instances; 25..30 differ.
constexpr PosPovCell kCommonPairs[25] = {
    C('A', 4),  C('C', 6),  C('E', 7),  C('C', 8),  C('C', 9),  C('F', 10), C('A', 15), C('C', 15), C('D', 15),
    C('E', 15), C('F', 15), C('H', 15), C('I', 15), C('J', 15), C('D', 18), C('D', 19), C('D', 20), C('B', 31),
    C('C', 31), C('D', 31), C('F', 31), C('B', 32), C('C', 32), C('D', 32), C('E', 32)};

constexpr PosPov make_pos(const std::array<PosPovCell, 6> &own) {
    PosPov p{};
    for (int k = 0; k < 25; ++k) p.Pos[k] = kCommonPairs[k];
    for (int k = 0; k < 6; ++k) p.Pos[25 + k] = own[std::size_t(k)];
    p.Size = 256;
    p.Marker = XLR_MARKER;
    return p;
}

// error, tolerance, uncertainty, verdict, date, FIO
constexpr PosPov kPosVerification = make_pos({C('F', 32), C('H', 32), kNone, C('A', 44), C('B', 47), C('G', 47)});
constexpr PosPov kPosCalibration = make_pos({kNone, kNone, C('F', 32), kNone, C('B', 46), C('H', 46)});

const char *const kCaption = "libxlreport.so";

struct KindInfo {
    const char *name_1251;  // protocol name: template and file name
};

const KindInfo kKinds[] = {
    {"Протокол поверки ДД"_cp1251},
    {"Протокол калибровки ДД"_cp1251},
    {"Проверка реле"_cp1251},
};

// A text of the channel record for each of the header pairs 0..20.
const char *header_text(const TTextToExcel_Channel &ch, int pair) {
    static const std::array<std::size_t, 21> offsets = {
        offsetof(TTextToExcel_Channel, Title),       offsetof(TTextToExcel_Channel, Owner),
        offsetof(TTextToExcel_Channel, Device),      offsetof(TTextToExcel_Channel, SerialNo),
        offsetof(TTextToExcel_Channel, Signal),      offsetof(TTextToExcel_Channel, MethodDoc),
        offsetof(TTextToExcel_Channel, Spare[0]),    offsetof(TTextToExcel_Channel, Spare[1]),
        offsetof(TTextToExcel_Channel, Spare[2]),    offsetof(TTextToExcel_Channel, Spare[3]),
        offsetof(TTextToExcel_Channel, RefModel),    offsetof(TTextToExcel_Channel, RefSerial),
        offsetof(TTextToExcel_Channel, RefRange),    offsetof(TTextToExcel_Channel, RefClass),
        offsetof(TTextToExcel_Channel, Temp),        offsetof(TTextToExcel_Channel, Higr),
        offsetof(TTextToExcel_Channel, Patm),        offsetof(TTextToExcel_Channel, UnitHead[0]),
        offsetof(TTextToExcel_Channel, UnitHead[1]), offsetof(TTextToExcel_Channel, UnitHead[2]),
        offsetof(TTextToExcel_Channel, UnitHead[3]),
    };
    return reinterpret_cast<const char *>(&ch) + offsets[std::size_t(pair)];
}

// Writes a text from a fixed field at a cell; empty texts and unplaced
// items are skipped.  A failed write is traced and the protocol goes on.
void put(Workbook &wb, int sheet, PosPovCell at, int down, const char *field, std::size_t size) {
    const std::size_t n = field_len(field, size);
    if (n == 0 || at.Row < 1 || at.Col < 'A' || at.Col > 'Z') return;
    if (wb_write_cell(wb, sheet, at.Row + down, at.Col - 'A' + 1, field, n) != WB_OK)
        trace("xlreport: cell %c%d of worksheet %d not written: %s", char(at.Col), at.Row + down, sheet,
              wb.error.c_str());
}

void put_text(Workbook &wb, int sheet, char col, int row, const std::string &text) {
    put(wb, sheet, C(col, row), 0, text.c_str(), text.size());
}

// Every printed page names the sensor and the date; the template's footer
// carries the page fields ("Лист N из M").
void put_footer(Workbook &wb, int sheet, const std::string &left, const std::string &centre) {
    if (wb_set_footer(wb, sheet, 'L', left.c_str(), left.size()) != WB_OK ||
        wb_set_footer(wb, sheet, 'C', centre.c_str(), centre.size()) != WB_OK)
        trace("xlreport: footer of worksheet %d not written: %s", sheet, wb.error.c_str());
}

std::string serial_text(const std::string &serials) {
    return serials.empty() ? std::string() : "Зав. № "_cp1251 + serials;
}

bool pos_ok(const PosPov &p) { return p.Size == 256 && p.Marker == XLR_MARKER; }

// ---- opening ----------------------------------------------------------

struct Opened {
    Workbook wb;
    std::string draft;  // the workbook while it is written
    std::string path;   // the host's file, else the dated name without ".xlsx"
    bool numbered = false;
};

void discard(Opened &o) {
    wb_close(o.wb);
    if (!o.draft.empty()) unlink(o.draft.c_str());
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string target_text(const Opened &o) { return o.numbered ? o.path + ".xlsx" : o.path; }

void cannot_create(const Opened &o) {
    const int e = errno;
    message(kCaption, (std::string("Невозожно создать файл  "_cp1251) + " " + to_1251(target_text(o))).c_str());
    trace("xlreport: %s: %s", to_1251(target_text(o)).c_str(), std::strerror(e));
}

// Copies the template to a new dated file in the protocol folder and opens it.
int open_protocol(int32_t kind, Opened &o) {
    if (kind < 0 || kind >= int32_t(std::size(kKinds))) {
        message(kCaption, (std::string("Неопределённый тип протокола!"_cp1251) + " ").c_str());
        return -2;
    }
    const std::string name = to_utf8(kKinds[kind].name_1251);
    const std::string tpl = template_path("template_xml", name);
    std::string data;
    if (!read_file(tpl, data)) {
        message(kCaption, (std::string("Недоступен файл шаблона  "_cp1251) + " " + to_1251(tpl)).c_str());
        return -3;
    }
    const std::tm now = local_now();
    o.path = protocol_file();
    o.numbered = o.path.empty();
    const std::string dir = o.numbered ? protocol_dir() : folder_of(o.path);
    if (o.numbered) o.path = dir + "/" + name + " " + date_text(now) + " " + time_text(now);
    // The host's file is a new name: refused at once when it is taken.
    struct stat st;
    if (!o.numbered && lstat(o.path.c_str(), &st) == 0) errno = EEXIST;
    else if (o.numbered ? ensure_dir(dir) : true) o.draft = make_draft(dir, data);
    if (o.draft.empty()) {
        cannot_create(o);
        return -4;
    }
    const int r = wb_open(o.wb, o.draft);
    if (r != WB_OK) {
        // A damaged template leaves no half-made workbook behind.
        message(kCaption, (std::string("Файл шаблона повреждён  "_cp1251) + " " + to_1251(tpl)).c_str());
        trace("xlreport: %s", to_1251(o.wb.error).c_str());
        discard(o);
        return r == WB_NOT_A_PACKAGE ? -12 : -7;
    }
    return 0;
}

// ---- the laboratory's note -------------------------------------------------

std::string g_protocol_no, g_reference_line;

std::string number_text(bool relay);

void put_note(Workbook &wb, int sheet, bool relay) {
    put_text(wb, sheet, 'A', relay ? 2 : 3, number_text(relay));
    put_text(wb, sheet, 'A', relay ? 10 : 16, g_reference_line);
}

// ---- what the protocol states besides the record ---------------------------

struct Statements {
    bool set = false;
    std::string lab_name, lab_address, location, owner_address, inspection, functional, deviations, operator_role,
        rule_name, approver, replaces;
    bool conformity = false;
};
Statements g_statements;

// The last row of each kind's template and the caption cell of its
// operator's signature.
struct KindRows {
    int last;
    PosPovCell operator_caption;
};
const KindRows kKindRows[] = {{50, C('E', 47)}, {49, C('E', 46)}, {41, C('F', 38)}};

constexpr std::size_t kLineChars = 100;  // what one line of the page's width holds

// A text cut at blanks into lines of the page's width (Windows-1251: a byte
// is a character); a word longer than a line is cut where the line ends.
std::vector<std::string> page_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > kLineChars) {
        std::size_t cut = rest.rfind(' ', kLineChars);
        if (cut == std::string::npos || cut == 0) cut = kLineChars;
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
    }
    if (!rest.empty()) lines.push_back(rest);
    return lines;
}

std::string recorded(const std::string &result) {
    return result.empty() ? std::string("результат не записан"_cp1251) : result;
}

std::string joined(const std::string &a, const std::string &b) { return a.empty() ? b : b.empty() ? a : a + ", " + b; }

const char *relate_only(int32_t kind) {
    if (kind == XLR_KIND_RELAY) return "Результаты проверки относятся только к проверенным реле."_cp1251;
    if (kind == XLR_KIND_VERIFICATION)
        return "Результаты поверки относятся только к поверенному средству измерений."_cp1251;
    return nullptr;  // the calibration template states it (A43)
}

// The inspection results where the template asks for them, the operator's
// role, the organisation in A1, and the lines below the signature; `shift`
// is how far the template's foot moved down, `conclusion` the channel's
// (a calibration that states conformity prints it).
void put_statements(Workbook &wb, int sheet, int32_t kind, int shift, const std::string &conclusion) {
    const Statements &st = g_statements;
    const bool relay = kind == XLR_KIND_RELAY;
    const KindRows &rows = kKindRows[kind];
    std::vector<std::string> lines;
    auto line = [&](const char *caption, const std::string &text) {
        if (text.empty()) return;
        for (const std::string &l : page_lines(std::string(caption) + text)) lines.push_back(l);
    };
    const std::string lab = joined(st.lab_name, st.lab_address);
    if (!relay) {
        put_text(wb, sheet, 'A', 22, "Внешний осмотр: "_cp1251 + recorded(st.inspection));
        put_text(wb, sheet, 'A', 23, "Опробование: "_cp1251 + recorded(st.functional));
        if (!lab.empty()) put_text(wb, sheet, 'A', 1, "Наименование организации: "_cp1251 + lab);
    } else {
        line("Организация: "_cp1251, lab);
        line("Внешний осмотр: "_cp1251, recorded(st.inspection));
        line("Опробование: "_cp1251, recorded(st.functional));
    }
    if (!st.operator_role.empty())
        put(wb, sheet, rows.operator_caption, shift, (st.operator_role + ":").c_str(), st.operator_role.size() + 1);
    line("Место проведения работ: "_cp1251, st.location);
    line("Адрес владельца: "_cp1251, st.owner_address);
    if (st.set)
        line("Отклонения от методики: "_cp1251, st.deviations.empty() ? std::string("нет"_cp1251) : st.deviations);
    if (relay) line("Правило принятия решения: "_cp1251, st.rule_name);
    if (kind == XLR_KIND_CALIBRATION && st.conformity) line("", conclusion);
    if (const char *only = relate_only(kind)) line("", only);
    if (st.set)
        line("", st.approver.empty() ? std::string("Протокол не утверждён (проект)."_cp1251)
                                     : "Протокол утвердил: "_cp1251 + st.approver);
    int row = rows.last + shift + 2;
    for (const std::string &l : lines) put_text(wb, sheet, 'A', row++, l);
}

// The protocol's number, and the one this issue replaces.
std::string number_text(bool relay) {
    if (g_protocol_no.empty()) return {};
    std::string t = (relay ? std::string("№ "_cp1251) : std::string("ПРОТОКОЛ № "_cp1251)) + g_protocol_no;
    if (!g_statements.replaces.empty()) t += " взамен № "_cp1251 + g_statements.replaces;
    return t;
}

// ---- verification and calibration --------------------------------------

// Each pair's value and limit on the point row of its way down, each row's
// U and TUR, the TUR's sentence after the conclusion (the rows are in
// place: fill_channel has inserted what the record needs).
void fill_side(Workbook &wb, int sheet, const PosPov &pos, int32_t kind, const TTextToExcel_Channel &ch,
               const TTextToExcel_Hyst &h) {
    const int rows = ch.nRows < 0 ? 0 : ch.nRows > XLR_MAX_ROWS ? XLR_MAX_ROWS : ch.nRows;
    const int first = pos.Pos[kFirstPointPair].Row;
    const bool verification = kind == XLR_KIND_VERIFICATION;
    const bool withU = field_len(h.UHead, XLR_TEXT) > 0;
    const char uCol = verification ? kUCol : kCalibUCol;
    if (withU) put(wb, sheet, C(uCol, kUHeadRow), 0, h.UHead, XLR_TEXT);
    for (int r = 0; r < rows; ++r) {
        if (withU) {
            put(wb, sheet, C(uCol, first), r, h.URows[r], XLR_TEXT);
            if (verification) put(wb, sheet, C(kTurCol, first), r, h.TurRows[r], XLR_TEXT);
        }
        if (!verification || field_len(h.Rows[r], XLR_TEXT) == 0) continue;
        put(wb, sheet, C(kHystCol, first), r, h.Rows[r], XLR_TEXT);
        put(wb, sheet, C(kHystLimitCol, first), r, h.Limit, XLR_TEXT);
    }
    const std::size_t said = field_len(h.Statement, sizeof h.Statement);
    const PosPovCell conclusion = pos.Pos[28];
    if (said > 0 && conclusion.Row >= 1) {
        // The conclusion's row moved down by the rows inserted for the points.
        const int down = rows > kTemplateRows ? rows - kTemplateRows : 0;
        const std::string text = std::string(ch.Conclusion, field_len(ch.Conclusion, sizeof ch.Conclusion)) + " " +
                                 std::string(h.Statement, said);
        put(wb, sheet, conclusion, down, text.c_str(), text.size());
    }
}

// The budget sheet: a title, the heading row, then the record's rows, in
// cells with borders; wide enough for the component's name.
std::string budget_sheet_xml(int rows) {
    static const char *const kWidths[XLR_BUDGET_COLS] = {"44", "16", "16", "9", "12", "14", "9"};
    std::string x =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (int c = 0; c < XLR_BUDGET_COLS; ++c)
        x += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"" + kWidths[c] +
             "\" customWidth=\"1\"/>";
    x += "</cols><sheetData><row r=\"1\"><c r=\"A1\" s=\"6\"/></row>";
    for (int r = 3; r < 4 + rows; ++r) {
        x += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < XLR_BUDGET_COLS; ++c)
            x += "<c r=\"" + wb_column_name(c + 1) + std::to_string(r) + "\" s=\"" + (r == 3 ? "4" : "5") + "\"/>";
        x += "</row>";
    }
    x += "</sheetData><pageMargins left=\"0.6\" right=\"0.4\" top=\"0.5\" bottom=\"0.7\" header=\"0.3\""
         " footer=\"0.3\"/><pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>"
         "</worksheet>";
    return x;
}

const char *const kBudgetHeads[XLR_BUDGET_COLS] = {"Составляющая",  "Оценка",       "Распределение",  "Делитель",
                                                   "Коэффициент c", "Вклад u, кПа", "Степени свободы"};

// Each channel's budget of its largest U on a sheet of its own after the
// channels' worksheets.
void add_budget_sheets(Workbook &wb, const TAllTextToExcel &rec, const TAllHystToExcel &side) {
    for (int c = 0; c < XLR_CHANNELS; ++c) {
        const TTextToExcel_Hyst &h = side.Chan[c];
        if (!rec.Chan[c].HasData || field_len(h.BudgetTitle, sizeof h.BudgetTitle) == 0) continue;
        const int rows = std::clamp<int32_t>(h.nBudgetRows, 0, XLR_BUDGET_ROWS);
        std::string name = "Бюджет "_cp1251 +
                           std::string(rec.Chan[c].SerialNo, field_len(rec.Chan[c].SerialNo, XLR_TEXT));
        const int s = wb_add_sheet(wb, budget_sheet_xml(rows).c_str(), name.c_str(), name.size());
        if (s < 0) {
            trace("xlreport: no budget sheet for channel %d: %s", c + 1, wb.error.c_str());
            continue;
        }
        put(wb, s, C('A', 1), 0, h.BudgetTitle, sizeof h.BudgetTitle);
        for (int k = 0; k < XLR_BUDGET_COLS; ++k) put_text(wb, s, char('A' + k), 3, to_1251(kBudgetHeads[k]));
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < XLR_BUDGET_COLS; ++k)
                put(wb, s, C(char('A' + k), 4 + r), 0, h.BudgetRows[r][k], XLR_TEXT);
    }
}

void fill_channel(Workbook &wb, int sheet, const PosPov &pos, const TTextToExcel_Channel &ch) {
    for (int pair = 0; pair <= 20; ++pair) put(wb, sheet, pos.Pos[pair], 0, header_text(ch, pair), XLR_TEXT);
    put(wb, sheet, pos.Pos[28], 0, ch.Conclusion, sizeof ch.Conclusion);
    put(wb, sheet, pos.Pos[29], 0, ch.Date, sizeof ch.Date);
    put(wb, sheet, pos.Pos[30], 0, ch.FIO, sizeof ch.FIO);
    put_footer(wb, sheet, serial_text(std::string(ch.SerialNo, field_len(ch.SerialNo, sizeof ch.SerialNo))),
               std::string(ch.Date, field_len(ch.Date, sizeof ch.Date)));
    const std::size_t name_len = field_len(ch.SheetName, sizeof ch.SheetName);
    if (name_len > 0 && wb_rename_sheet(wb, sheet, ch.SheetName, name_len) != WB_OK)
        trace("xlreport: worksheet %d not renamed: %s", sheet, wb.error.c_str());
    // A count outside 0..40 is never trusted beyond the record's rows.
    const int rows = ch.nRows < 0 ? 0 : ch.nRows > XLR_MAX_ROWS ? XLR_MAX_ROWS : ch.nRows;
    const PosPovCell first = pos.Pos[kFirstPointPair];
    if (rows > kTemplateRows && wb_insert_row_copies(wb, sheet, first.Row, rows - kTemplateRows) != WB_OK)
        trace("xlreport: rows not inserted on worksheet %d: %s", sheet, wb.error.c_str());
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < XLR_ROW_TEXTS; ++k)
            put(wb, sheet, pos.Pos[kFirstPointPair + k], r, ch.PointRows[r][k], XLR_TEXT);
}

// Blank copies of the channels' worksheets for the as-found channels with
// rows, made before anything is written; the number of each copy (0: none).
std::array<int, XLR_CHANNELS> as_found_sheets(Workbook &wb, const TAllTextToExcel *found) {
    std::array<int, XLR_CHANNELS> at{};
    if (!found) return at;
    const int sheets = wb_sheet_count(wb);
    for (int c = 0; c < XLR_CHANNELS && c < sheets; ++c) {
        const TTextToExcel_Channel &ch = found->Chan[c];
        if (!ch.HasData) continue;
        std::string name(ch.SheetName, field_len(ch.SheetName, sizeof ch.SheetName));
        if (name.empty()) name = to_1251(wb_sheet_name(wb, c + 1));
        const int k = wb_copy_sheet(wb, c + 1, name.c_str(), name.size());
        if (k > 0) at[std::size_t(c)] = k;
        else trace("xlreport: no worksheet for the as-found rows of channel %d: %s", c + 1, wb.error.c_str());
    }
    return at;
}

template <std::size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, field_len(f, N));
}

// How far the point rows the channel needs moved its worksheet's foot down.
int foot_shift(const TTextToExcel_Channel &ch) {
    const int rows = ch.nRows < 0 ? 0 : ch.nRows > XLR_MAX_ROWS ? XLR_MAX_ROWS : ch.nRows;
    return rows > kTemplateRows ? rows - kTemplateRows : 0;
}

// The records' side texts: hysteresis into the verification protocol, U
// into both.
void fill_channels(Workbook &wb, const TAllTextToExcel &rec, const PosPov &pos, const TAllTextToExcel *found,
                   const TAllHystToExcel *hyst, const TAllHystToExcel *hyst_found) {
    const std::array<int, XLR_CHANNELS> found_at = as_found_sheets(wb, found);
    for (int c = 0; c < XLR_CHANNELS; ++c) {
        if (found_at[std::size_t(c)] == 0) continue;
        fill_channel(wb, found_at[std::size_t(c)], pos, found->Chan[c]);
        if (hyst_found) fill_side(wb, found_at[std::size_t(c)], pos, rec.Kind, found->Chan[c], hyst_found->Chan[c]);
        put_note(wb, found_at[std::size_t(c)], false);
        put_statements(wb, found_at[std::size_t(c)], rec.Kind, foot_shift(found->Chan[c]),
                       field(found->Chan[c].Conclusion));
    }
    const int sheets = std::min(wb_sheet_count(wb), XLR_CHANNELS);
    for (int c = 0; c < XLR_CHANNELS; ++c) {
        if (c + 1 > sheets) {
            trace("xlreport: the template has no worksheet %d", c + 1);
            continue;
        }
        fill_channel(wb, c + 1, pos, rec.Chan[c]);
        if (hyst) fill_side(wb, c + 1, pos, rec.Kind, rec.Chan[c], hyst->Chan[c]);
        if (rec.Chan[c].HasData) put_note(wb, c + 1, false);
        if (rec.Chan[c].HasData)
            put_statements(wb, c + 1, rec.Kind, foot_shift(rec.Chan[c]), field(rec.Chan[c].Conclusion));
    }
    // Without any data the first worksheet stays visible: a workbook needs one.
    bool any = false;
    for (const TTextToExcel_Channel &ch : rec.Chan) any = any || ch.HasData != 0;
    for (int c = any ? 0 : 1; c < XLR_CHANNELS && c < sheets; ++c)
        if (rec.Chan[c].HasData == 0 && wb_hide_sheet(wb, c + 1) != WB_OK)
            trace("xlreport: worksheet %d stays visible: %s", c + 1, wb.error.c_str());
    if (hyst) add_budget_sheets(wb, rec, *hyst);
}

// ---- relay protocol ------------------------------------------------------

// "%.3f" with '.' whatever the process locale; no value gives no text.
std::string pressure_text(float v) {
    if (!(v >= kNoValue) || !std::isfinite(v)) return {};
    char s[64];
    auto res = std::to_chars(s, s + sizeof s, double(v), std::chars_format::fixed, 3);
    return std::string(s, res.ptr);
}

std::string hysteresis_text(float on, float off) {
    if (pressure_text(on).empty() || pressure_text(off).empty()) return {};
    return pressure_text(std::fabs(off - on));
}

// The check recorded a switching pressure of one of the channel's contacts.
bool relay_tested(const TRelay &r) {
    return !pressure_text(r.P1_on).empty() || !pressure_text(r.P1_off).empty() || !pressure_text(r.P2_on).empty() ||
           !pressure_text(r.P2_off).empty();
}

// Rows under the results for judged contacts: each contact's tolerances
// and verdict (the record's Spare texts); none when no contact was judged.
const char *const kContactRows[] = {"Контакт 1: допуск срабатывания / зоны возврата, кПа", "Контакт 1: заключение",
                                    "Контакт 2: допуск срабатывания / зоны возврата, кПа", "Контакт 2: заключение"};
constexpr int kContactRowCount = 4, kLastResultRow = 36;

bool contacts_judged(const TAllTextToExcel &rec) {
    for (const TTextToExcel_Channel &ch : rec.Chan)
        for (const char(&t)[XLR_TEXT] : ch.Spare)
            if (field_len(t, XLR_TEXT) > 0) return true;
    return false;
}

// Judged contacts get rows after the last result row, in its style (made
// while that row is still blank); returns how many rows the protocol's foot
// moved down.
int add_contact_rows(Workbook &wb, int s, const TAllTextToExcel &rec) {
    if (!contacts_judged(rec)) return 0;
    if (wb_insert_row_copies(wb, s, kLastResultRow, kContactRowCount) != WB_OK) {
        trace("xlreport: contact rows not inserted: %s", wb.error.c_str());
        return 0;
    }
    // The copies come first, each with the last row's caption: the rows
    // after the first take theirs.
    for (int k = 0; k < kContactRowCount; ++k) put_text(wb, s, 'A', kLastResultRow + 1 + k, to_1251(kContactRows[k]));
    return kContactRowCount;
}

void fill_contact_rows(Workbook &wb, int s, const TAllTextToExcel &rec) {
    for (int c = 0; c < 4; ++c) {
        if (!relay_tested(rec.pDev->Relay[c])) continue;
        for (int k = 0; k < kContactRowCount; ++k)
            put_text(wb, s, char('E' + 2 * c), kLastResultRow + 1 + k, field(rec.Chan[c].Spare[k]));
    }
}

// Only the channels whose contacts were tested are listed: the sensor
// records of the other channels describe transmitters, not switches.
void fill_relay(Workbook &wb, const TAllTextToExcel &rec) {
    const TDev &dev = *rec.pDev;
    const int s = 1;
    const int moved = add_contact_rows(wb, s, rec);
    put_text(wb, s, 'B', 4, field(dev.Cond.OwnerName));
    put_text(wb, s, 'E', 9, field(dev.I_sn));
    put_text(wb, s, 'G', 9, std::to_string(dev.I_cPDE));
    put_text(wb, s, 'J', 9, field(dev.Cond.Class));
    put_text(wb, s, 'C', 16, field(dev.Cond.Temp));
    put_text(wb, s, 'C', 17, field(dev.Cond.Patm));
    put_text(wb, s, 'C', 18, field(dev.Cond.Higr));
    for (int c = 0; c < 4; ++c)
        if (relay_tested(dev.Relay[c])) put_text(wb, s, char('E' + 2 * c), 22, field(dev.Sens[c].SN));
    for (int c = 0; c < 4; ++c) {
        const char col = char('E' + 2 * c);
        const TRelay &r = dev.Relay[c];
        if (!relay_tested(r)) continue;
        const std::string sn = field(dev.Sens[c].SN);
        put_text(wb, s, col, 30, sn);
        if (!sn.empty() && wb_rename_sheet(wb, s, sn.c_str(), sn.size()) != WB_OK)
            trace("xlreport: worksheet not renamed: %s", wb.error.c_str());
        put_text(wb, s, col, 31, pressure_text(r.P1_on));
        put_text(wb, s, col, 32, pressure_text(r.P1_off));
        put_text(wb, s, col, 33, hysteresis_text(r.P1_on, r.P1_off));
        put_text(wb, s, col, 34, pressure_text(r.P2_on));
        put_text(wb, s, col, 35, pressure_text(r.P2_off));
        put_text(wb, s, col, 36, hysteresis_text(r.P2_on, r.P2_off));
    }
    if (moved) fill_contact_rows(wb, s, rec);
    const int foot = 38 + moved;
    const std::string date = date_text(local_now());
    put_text(wb, s, 'D', foot, date);
    // The footer names the switches tested, as the table does.
    std::string serials;
    for (int c = 0; c < 4; ++c)
        if (const std::string sn = field(dev.Sens[c].SN); relay_tested(dev.Relay[c]) && !sn.empty())
            serials += (serials.empty() ? "" : ", ") + sn;
    // Four serial numbers take the footer's width: the date follows them.
    put_footer(wb, s, serial_text(serials) + "   " + date, "");
    put_text(wb, s, 'H', foot, field(dev.Cond.FIO));
    put_statements(wb, s, XLR_KIND_RELAY, moved, "");
}

bool hyst_ok(const TAllHystToExcel *h) { return !h || (h->Size == XLR_HYST_SIZE && h->Marker == XLR_MARKER); }

bool record_ok(const TAllTextToExcel *rec, const TAllTextToExcel *found = nullptr) {
    if (!rec) {
        trace("ERROR! Struct TAllTextToExcel is missing!!");
        return false;
    }
    if (!pos_ok(rec->Kind == XLR_KIND_VERIFICATION ? kPosVerification : kPosCalibration)) {
        trace(" %s ", "ERROR! Struct PosPov is corrupt!!");
        return false;
    }
    trace(" %s  %d ", "sizeof(struct TTextToExcel_Check)=", int(XLR_RECORD_SIZE));
    if (rec->Size != XLR_RECORD_SIZE) {
        trace("ERROR! Size Struct TAllTextToExcel is wrong!!");
        return false;
    }
    if (rec->Marker != XLR_MARKER) {
        trace("ERROR! Struct TAllTextToExcel is corrupt (0xAA55)!!");
        return false;
    }
    // The as-found record: a verification or calibration of the same kind.
    if (found && (found->Size != XLR_RECORD_SIZE || found->Marker != XLR_MARKER || found->Kind != rec->Kind ||
                  rec->Kind == XLR_KIND_RELAY)) {
        trace("ERROR! The as-found TAllTextToExcel is not one of this protocol!!");
        return false;
    }
    // The relay protocol reads the link library's record: it must be one.
    if (rec->Kind == XLR_KIND_RELAY && (!rec->pDev || rec->pDev->Size != TDEV_SIZE)) {
        trace("ERROR! Struct TAllTextToExcel has no TDev for the relay protocol!!");
        return false;
    }
    return true;
}

int32_t form_report(const TAllTextToExcel *rec, const TAllTextToExcel *found, const TAllHystToExcel *hyst,
                    const TAllHystToExcel *hyst_found, Opened &o) {
    const int r = open_protocol(rec->Kind, o);
    if (r != 0) return r - 100;
    if (rec->Kind == XLR_KIND_RELAY) {
        fill_relay(o.wb, *rec);
        put_note(o.wb, 1, true);
    } else
        fill_channels(o.wb, *rec, rec->Kind == XLR_KIND_VERIFICATION ? kPosVerification : kPosCalibration, found, hyst,
                      found ? hyst_found : nullptr);
    wb_select_sheet(o.wb, 1);
    if (wb_save(o.wb) != WB_OK) {
        message(kCaption, (std::string("Невозможно сохранить файл  "_cp1251) + " " + to_1251(target_text(o))).c_str());
        trace("xlreport: %s", o.wb.error.c_str());
        discard(o);
        return XLR_SAVE_FAILED;
    }
    // Only the whole protocol takes its name, never replacing one.
    const std::string published = o.numbered                       ? publish_numbered(o.draft, o.path, ".xlsx")
                                  : publish_draft(o.draft, o.path) ? o.path
                                                                   : "";
    if (published.empty()) {
        cannot_create(o);
        discard(o);
        return XLR_CANNOT_CREATE;
    }
    o.draft.clear();
    o.path = published;
    set_last_path(o.path);
    show_workbook(o.path);
    return XLR_OK;
}

}  // namespace

extern "C" void SetReportLabNote(const char *protocol_no, const char *reference_line) {
    // Cut to a cell's sensible length; a text never runs past its terminator.
    try {
        g_protocol_no = protocol_no ? std::string(protocol_no, strnlen(protocol_no, 80)) : std::string();
        g_reference_line = reference_line ? std::string(reference_line, strnlen(reference_line, 240)) : std::string();
    } catch (const std::exception &) {
        g_protocol_no.clear();
        g_reference_line.clear();
    }
}

extern "C" void SetReportStatements(const XlrStatements *s) {
    try {
        Statements st;
        if (s) {
            auto text = [](const char *t) { return t ? std::string(t, strnlen(t, 1024)) : std::string(); };
            st.set = true;
            st.lab_name = text(s->LabName);
            st.lab_address = text(s->LabAddress);
            st.location = text(s->Location);
            st.owner_address = text(s->OwnerAddress);
            st.inspection = text(s->Inspection);
            st.functional = text(s->Functional);
            st.deviations = text(s->Deviations);
            st.operator_role = text(s->OperatorRole);
            st.rule_name = text(s->RuleName);
            st.approver = text(s->Approver);
            st.replaces = text(s->Replaces);
            st.conformity = s->Conformity != 0;
        }
        g_statements = std::move(st);
    } catch (const std::exception &) {
        g_statements = Statements();
    }
}

// No C++ exception leaves the library: the caller may be plain C.  Memory
// running out half-way leaves no copy of the template behind.
extern "C" int32_t FormReport(const TAllTextToExcel *rec) { return FormReportAsFound(rec, nullptr); }

extern "C" int32_t FormReportAsFound(const TAllTextToExcel *rec, const TAllTextToExcel *found) {
    return FormReportHyst(rec, nullptr, found, nullptr);
}

extern "C" int32_t FormReportHyst(const TAllTextToExcel *rec, const TAllHystToExcel *hyst, const TAllTextToExcel *found,
                                  const TAllHystToExcel *hyst_found) {
    set_last_path("");
    if (!record_ok(rec, found)) return XLR_BAD_RECORD;
    if (!hyst_ok(hyst) || !hyst_ok(hyst_found)) {
        trace("ERROR! The hysteresis record is not one of this library (size or 0xAA55)!!");
        return XLR_BAD_RECORD;
    }
    Opened o;
    try {
        return form_report(rec, found, hyst, hyst_found, o);
    } catch (const std::exception &e) {
        trace("xlreport: FormReport: %s", e.what());
        discard(o);
        message(kCaption, "Недостаточно памяти для протокола"_cp1251);
        return XLR_NO_MEMORY;
    }
}
