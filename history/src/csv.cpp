// SPDX-License-Identifier: GPL-3.0-or-later
// Export of filtered runs as CSV: RFC 4180, UTF-8, one line per point row
// (per contact for a relay check), texts guarded against spreadsheet
// formulas.
#include <charconv>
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

// These four tables are indexed by the stored numbers, the kinds counted from HIST_KIND_HART
// (relay check: 10 - 8 = 2). Their lengths are repeated as literals in cell, so a new entry needs
// both places changed.
const char *const kKindText[] = {"HART verification", "verification", "relay check"};
const char *const kVerdictText[] = {"fail", "pass", "none", "conditional"};
const char *const kRuleText[] = {"simple", "guarded", "tur"};
const char *const kStageText[] = {"", "as_found", "as_left"};

// The left joins keep a run without channels, or a channel without points, as one line with empty
// cells. A verification of 2 channels with 5 points each gives 10 lines, the run's own columns
// repeated on each.
std::string query(const HistFilter *f) {
    std::string sql = "SELECT ";
    for (const Column &c : kColumns) {
        if (&c != kColumns) sql += ", ";
        sql += c.sql;
    }
    // a relay check gives one line per contact it checked (both when none was on)
    sql += " FROM run r"
           " LEFT JOIN channel c ON c.run_id = r.id"
           " LEFT JOIN point p ON p.run_id = c.run_id AND p.ch = c.ch"
           " LEFT JOIN relay l ON l.run_id = c.run_id AND l.ch = c.ch"
           " LEFT JOIN (SELECT 1 AS k UNION ALL SELECT 2) k ON l.run_id IS NOT NULL AND"
           " ((k.k = 1 AND r.relay_on1 <> 0) OR (k.k = 2 AND r.relay_on2 <> 0) OR (r.relay_on1 = 0 AND r.relay_on2 = 0))";
    sql += hist::filter_sql(f);
    // Runs started in the same second are told apart by id, so the lines of two runs never
    // interleave.
    sql += " ORDER BY r.started DESC, r.id DESC, c.ch, p.idx, k.k";
    return sql;
}

// A text a spreadsheet would take for a formula gets a leading apostrophe;
// a text with a separator, quote or line break is quoted.
std::string text_cell(const char *t) {
    std::string v = t ? t : "";
    // The empty test is needed: strchr also finds the terminating zero, so an empty text would
    // otherwise get an apostrophe. The apostrophe goes in before quoting and so lands inside the
    // quotes: =A1,B1 becomes "'=A1,B1".
    if (!v.empty() && std::strchr("=+-@\t\r", v[0])) v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char ch : v) {
        // A quote inside a quoted cell is doubled: 5" pipe is written as "5"" pipe".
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
    // This 32-bit value serves the small codes only; ids and times are read again below at 64
    // bits.
    int v = null ? 0 : s.int32(i);
    switch (kind) {
    case Cell::Text: return text_cell(s.text_at(i));
    case Cell::Int: return null ? "" : std::to_string(s.int64(i));
    case Cell::Real: return real_cell(s, i);
    case Cell::Time: return hist::iso_time(null ? 0 : s.int64(i));
    // A null kind reads as 0, gives index -8 and so an empty cell.
    case Cell::Kind: return pick(kKindText, 3, v - HIST_KIND_HART);
    // Null needs its own test because 0 means fail: a run without channels would otherwise show a
    // failed channel.
    case Cell::Verdict: return null ? "" : pick(kVerdictText, 4, v);
    case Cell::Rule: return pick(kRuleText, 3, v);
    case Cell::Stage: return pick(kStageText, 3, v);
    case Cell::Complete: return v ? "yes" : "no";
    // Channels are stored as 0 to 3 and shown as 1 to 4.
    case Cell::Channel: return null ? "" : std::to_string(v + 1);
    }
    return "";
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
        // The header line goes out even when no run matches, so an empty result is still a
        // readable table.
        if (result == HIST_OK && std::fputs(line.c_str(), out) < 0) result = HIST_E_IO;
        if (s) hist::bind_filter(s, f);
        int rc = hist::STEP_DONE;
        // The result is tested before stepping, so after a failed write no further row is fetched.
        while (result == HIST_OK && (rc = s.step()) == hist::STEP_ROW) {
            line.clear();
            for (size_t i = 0; i < std::size(kColumns); ++i) {
                if (i) line += ',';
                line += cell(s, int(i), kColumns[i].cell);
            }
            line += "\r\n";
            if (std::fputs(line.c_str(), out) < 0) result = HIST_E_IO;
        }
        // The loop also ends when a step fails; only STEP_DONE means that every row was delivered.
        if (result == HIST_OK && rc != hist::STEP_DONE) result = hist::fail(h, "exporting the runs");
        // stdio buffers the lines, so a full disk may show only at this flush. The stream stays
        // open and belongs to the caller.
        if (result == HIST_OK && std::fflush(out) != 0) result = HIST_E_IO;
        if (result == HIST_E_IO) hist::fail_code(h, HIST_E_IO, "exporting the runs: the file cannot be written");
    }
    // Reached after success and after reported failures alike, once the block above has destroyed
    // the statement, so the handle is not left inside a transaction.
    h->db->commit();
    return result;
}
