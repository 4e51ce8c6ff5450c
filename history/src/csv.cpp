// SPDX-License-Identifier: GPL-3.0-or-later
// Export of filtered runs as CSV: RFC 4180, UTF-8, one line per point row
// (per contact for a relay check), texts guarded against spreadsheet
// formulas.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tvm/tvm_const.h>

#include "internal.h"

namespace {

// Writes the filtered runs as CSV from one wide joined query, with the column table as the single
// source for the header line, the select list and the format of each cell. ExportCsv opens a
// transaction, lets query build the statement, binds the filter and then turns each result row
// into one line through cell. Result column i is entry i of the table, so the three uses cannot
// drift apart. Write failures and database failures are kept as separate codes, and the
// transaction is ended after either.
enum class Cell { Text, Int, Real, Time, Kind, Verdict, Complete, Channel, Rule, Stage };

// The sql member is an expression over the aliases that query joins: r run, c channel, p point, l
// relay, k contact number.
struct Column {
    const char *header;
    const char *sql;
    Cell cell;
};

// The order here is the order in the file. A new entry may use only aliases joined in query, and
// inserting one in the middle shifts the columns for anyone reading the CSV by position.
const Column kColumns[] = {
    {"run", "r.id", Cell::Int},
    {"kind", "r.kind", Cell::Kind},
    {"complete", "r.complete", Cell::Complete},
    {"started", "r.started", Cell::Time},
    {"ended", "r.ended", Cell::Time},
    {"operator", "r.operator", Cell::Text},
    {"owner", "r.owner", Cell::Text},
    {"temperature_c", "r.temp", Cell::Text},
    {"humidity_pct", "r.humidity", Cell::Text},
    {"atm_pressure_kpa", "r.patm", Cell::Text},
    {"class", "r.class", Cell::Text},
    {"periodic", "r.periodic", Cell::Int},
    {"corridor_pct", "r.corridor", Cell::Real},
    {"k_korr", "r.k_korr", Cell::Real},
    {"calibrator_model", "r.calib_model", Cell::Text},
    {"calibrator_sn", "r.calib_sn", Cell::Text},
    {"calibrator_version", "r.calib_version", Cell::Int},
    {"run_verdict", "r.verdict", Cell::Verdict},
    {"channel", "c.ch", Cell::Channel},
    {"sensor_name", "c.name", Cell::Text},
    {"sensor_model", "c.model", Cell::Text},
    {"sensor_sn", "c.sn", Cell::Text},
    {"range_lo", "c.p_lo", Cell::Real},
    {"range_hi", "c.p_hi", Cell::Real},
    {"unit", "c.unit", Cell::Text},
    {"transfer_fn", "c.transfer_fn", Cell::Int},
    {"err_ok_pct", "c.err_ok", Cell::Real},
    {"method_doc", "c.method_doc", Cell::Text},
    {"hart_device_id", "c.hart_device_id", Cell::Int},
    {"channel_verdict", "c.verdict", Cell::Verdict},
    {"row", "p.idx", Cell::Int},
    {"p_ref_kpa", "p.p_etl", Cell::Real},
    {"current_ma", "p.i", Cell::Real},
    {"p_indicated", "p.p_i", Cell::Real},
    {"p_indicated_kpa", "p.p_i_kpa", Cell::Real},
    {"error_pct", "p.err_pct", Cell::Real},
    {"uncertainty_kpa", "p.u", Cell::Real},
    {"contact", "k.k", Cell::Int},
    {"p_on_kpa", "CASE k.k WHEN 1 THEN l.p1_on ELSE l.p2_on END", Cell::Real},
    {"p_off_kpa", "CASE k.k WHEN 1 THEN l.p1_off ELSE l.p2_off END", Cell::Real},
    {"decision_rule", "r.decision_rule", Cell::Rule},
    {"protocol_no", "r.protocol_no", Cell::Text},
    {"reference_certificate", "r.ref_cert_no", Cell::Text},
    {"reference_due", "r.ref_cert_due", Cell::Text},
    {"reference_overdue", "r.ref_cert_overdue", Cell::Int},
    {"job_stage", "r.job_stage", Cell::Stage},
    {"job_id", "r.job_id", Cell::Int},
};

const char *const kKindText[] = {"HART verification", "verification", "relay check", "calibration"};
const char *const kVerdictText[] = {"fail", "pass", "none", "conditional"};
const char *const kRuleText[] = {"simple", "guarded", "tur"};
const char *const kStageText[] = {"", "as_found", "as_left"};

std::string query(const HistFilter *f) {
    std::string sql = "SELECT ";
    for (const Column &c : kColumns) {
        if (&c != kColumns) sql += ", ";
        sql += c.sql;
    }
    // a relay check gives one line per contact it checked (both when none was on)
    sql +=
        " FROM run r"
        " LEFT JOIN channel c ON c.run_id = r.id"
        " LEFT JOIN point p ON p.run_id = c.run_id AND p.ch = c.ch"
        " LEFT JOIN relay l ON l.run_id = c.run_id AND l.ch = c.ch"
        " LEFT JOIN (SELECT 1 AS k UNION ALL SELECT 2) k ON l.run_id IS NOT NULL AND"
        " ((k.k = 1 AND r.relay_on1 <> 0) OR (k.k = 2 AND r.relay_on2 <> 0) OR (r.relay_on1 = 0 AND r.relay_on2 = 0))";
    sql += hist::filter_sql(f);
    sql += " ORDER BY r.started DESC, r.id DESC, c.ch, p.idx, k.k";
    return sql;
}

// Control characters (C0 but tab and line breaks, DEL, C1) and bytes that
// are not UTF-8 are written as \xHH: a text from a damaged or crafted file never drives
// the terminal the export is read on (ESC sequences, CR over the line, an
// 8-bit CSI) nor breaks a row.
std::string visible(const char *t) {
    std::string v;
    auto escape = [&v](unsigned char b) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", b);
        v += esc;
    };
    const auto *p = reinterpret_cast<const unsigned char *>(t ? t : "");
    while (*p) {
        const unsigned char b = *p;
        if (b < 0x80) {
            // A line break (LF, CR LF) stays, quoted: only a CR alone moves
            // a terminal's cursor back over the line.
            const bool line_break = b == '\n' || (b == '\r' && p[1] == '\n');
            if ((b < 0x20 && b != '\t' && !line_break) || b == 0x7F) escape(b);
            else v += char(b);
            ++p;
            continue;
        }
        const int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        uint32_t cp = len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
        int i = 1;
        for (; i < len && (p[i] & 0xC0) == 0x80; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
        const bool shortest = len == 2 || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                              (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        if (len == 0 || i < len || !shortest || (cp >= 0x80 && cp <= 0x9F)) {
            escape(b);  // the byte alone; what follows is looked at again
            ++p;
            continue;
        }
        v.append(reinterpret_cast<const char *>(p), std::size_t(len));
        p += len;
    }
    return v;
}

// A text a spreadsheet would take for a formula gets a leading apostrophe;
// a text with a separator, quote or line break is quoted.
std::string text_cell(const char *t) {
    std::string v = visible(t);
    if (!v.empty() && std::strchr("=+-@\t\r", v[0])) v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char ch : v) {
        if (ch == '"') q += '"';
        q += ch;
    }
    return q + "\"";
}

// The shortest text that reads back as the same single-precision value;
// no value stays empty.
std::string real_cell(hist::Stmt &s, int i) {
    if (s.is_null(i)) return "";
    float v = s.real_at(i);
    // Values below this limit mark a missing reading and must not appear as numbers.
    if (v < TVM_NOVALUE_LIMIT) return "";
    char buf[32];
    // to_chars ignores the locale, so the decimal sign stays a point and cannot be taken for a
    // separator. It writes no terminating zero, hence the length from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A number outside the table, as a damaged file may hold, gives an empty cell instead of a read
// past the end.
const char *pick(const char *const *table, size_t n, int index) {
    return index >= 0 && size_t(index) < n ? table[index] : "";
}

std::string cell(hist::Stmt &s, int i, Cell kind) {
    bool null = s.is_null(i);
    int v = null ? 0 : s.int32(i);
    switch (kind) {
    case Cell::Text: return text_cell(s.text_at(i));
    case Cell::Int: return null ? "" : std::to_string(s.int64(i));
    case Cell::Real: return real_cell(s, i);
    case Cell::Time: return hist::iso_time(null ? 0 : s.int64(i));
    case Cell::Kind: return pick(kKindText, 4, v - HIST_KIND_HART);
    case Cell::Verdict: return null ? "" : pick(kVerdictText, 4, v);
    case Cell::Rule: return pick(kRuleText, 3, v);
    case Cell::Stage: return pick(kStageText, 3, v);
    case Cell::Complete: return v ? "yes" : "no";
    case Cell::Channel: return null ? "" : std::to_string(v + 1);
    }
    return "";
}

std::size_t column(const char *header) {
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        if (std::strcmp(kColumns[i].header, header) == 0) return i;
    return 0;
}

// The checks loading a run makes: a row of a damaged run (a number out of
// its range) refuses the export by the run's id, as showing the run does.
bool row_damaged(TvmHistory *h, hist::Stmt &s) {
    static const std::size_t run = column("run"), stage = column("job_stage"), ch = column("channel"),
                             row = column("row");
    auto bad = [&](const std::string &what) {
        hist::fail_code(h, HIST_E_BADRUN,
                        "run " + std::to_string(s.int64(int(run))) + " is damaged and cannot be used: " + what);
        return true;
    };
    const int64_t st = s.is_null(int(stage)) ? 0 : s.int64(int(stage));
    if (st < HIST_STAGE_SINGLE || st > HIST_STAGE_AS_LEFT)
        return bad("job stage " + std::to_string(st) + " is not 0..2");
    const int64_t c = s.is_null(int(ch)) ? 0 : s.int64(int(ch));
    if (c < 0 || c > 3) return bad("channel number " + std::to_string(c) + " is not 0..3");
    const int64_t i = s.is_null(int(row)) ? 0 : s.int64(int(row));
    if (i < 0 || i >= TDEV_POINTS)
        return bad("row index " + std::to_string(i) + " of channel " + std::to_string(c + 1) + " is not 0.." +
                   std::to_string(TDEV_POINTS - 1));
    return false;
}

}  // namespace

int hist::ExportCsv(TvmHistory *h, const HistFilter *f, FILE *out) {
    if (!h || !out) return HIST_E_ARG;
    if (int rc = hist::begin(h, false); rc != HIST_OK) return rc;  // one consistent snapshot
    int result = HIST_OK;
    {
        hist::Stmt s(h, query(f).c_str());
        if (!s) result = hist::fail(h, "exporting the runs");
        std::string line;
        for (const Column &c : kColumns) line += std::string(&c == kColumns ? "" : ",") + c.header;
        line += "\r\n";
        if (result == HIST_OK && std::fputs(line.c_str(), out) < 0) result = HIST_E_IO;
        if (s) hist::bind_filter(s, f);
        int rc = hist::STEP_DONE;
        while (result == HIST_OK && (rc = s.step()) == hist::STEP_ROW) {
            if (row_damaged(h, s)) {
                result = HIST_E_BADRUN;
                break;
            }
            line.clear();
            for (size_t i = 0; i < std::size(kColumns); ++i) {
                if (i) line += ',';
                line += cell(s, int(i), kColumns[i].cell);
            }
            line += "\r\n";
            if (std::fputs(line.c_str(), out) < 0) result = HIST_E_IO;
        }
        if (result == HIST_OK && rc != hist::STEP_DONE) result = hist::fail(h, "exporting the runs");
        if (result == HIST_OK && std::fflush(out) != 0) result = HIST_E_IO;
        if (result == HIST_E_IO) hist::fail_code(h, HIST_E_IO, "exporting the runs: the file cannot be written");
    }
    h->db->commit();
    return result;
}
