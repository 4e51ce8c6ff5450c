// SPDX-License-Identifier: GPL-3.0-or-later
// tvmhistory: the calibration history from a terminal — the run list with
// filters, one run with its rows, a transmitter's drift, CSV export and a
// run's digital calibration certificates.  Opens the database read-only, so
// it works while the workstation writes.
#include <dcc/dcc.h>
#include <dcc/sign.h>

#include <openssl/crypto.h>
#include <history/history.h>

#include <libpq-fe.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tvmplat/input_file.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: tvmhistory [--db PATH] COMMAND\n"
    "  list [FILTERS] [--limit N] [--offset N]   runs, newest first (default limit 50)\n"
    "  show ID                                  one run with its rows\n"
    "  export --csv FILE [FILTERS]              runs as CSV, one line per row (FILE - : standard output)\n"
    "  export --dcc ID [--channel N] [--dcc-version 3.3.0|3.2.0] [--document PDF] [--sign] FILE|DIR\n"
    "                                           a run's calibration certificate (DCC XML, default 3.3.0), per channel;\n"
    "                                           --document carries the printed protocol inside, --sign signs an\n"
    "                                           authorised run's with the lab's key (lab.ini sign_key; passphrase\n"
    "                                           from $TVM_SIGN_PASSPHRASE or asked for)\n"
    "  verify FILE [--trusted PEM]              check a certificate's schema and signature: who signed it, and\n"
    "                                           whether it was changed since\n"
    "  export --arshin FILE [FILTERS] [--again] [--protocols DIR] [--official-dir DIR]\n"
    "                                           authorised verifications in the federal information fund's import\n"
    "                                           format (FILE_001.xml ... above 5 MB); --again: results exported before\n"
    "                                           too; --protocols: DIR/ID.pdf (or DIR/ID-CHANNEL.pdf) inside each result\n"
    "  due [--before YYYY-MM-DD] [--owner TEXT] [--csv FILE]\n"
    "                                           instruments by the day their verification stays valid until\n"
    "  drift SN [--model MODEL]                 a transmitter's largest error per run\n"
    "  upgrade                                  bring an older database to this schema (it must exist)\n"
    "  push --to CONNINFO                       copy every run the lab's server lacks to it (run again to resume)\n"
    "  send [--to CONNINFO]                     send the station's runs waiting for the lab's server\n"
    "                                           (default: the server named in $XDG_CONFIG_HOME/tvm/history-server)\n"
    "  status                                   the database, its schema, runs kept and runs waiting to be sent\n"
    "  audit [--run ID] [--verify]              the audit trail (of one run); --verify checks the chain and the runs\n"
    "  review ID [REVIEW] [--by NAME]           record a draft's inspection results, deviations, customer's address\n"
    "  approve ID --by NAME [--role ROLE]       authorise a run's protocol and certificates (not its operator)\n"
    "  reissue ID --why TEXT [--number NO] [REVIEW] [--by NAME]\n"
    "                                           a corrected issue of a run, naming the one it replaces\n"
    "REVIEW: --inspection TEXT  --functional TEXT  --deviations TEXT  --owner-address TEXT\n"
    "        (\"соответствует\", \"не соответствует\" or a note; \"\" clears)\n"
    "FILTERS: --sn SN  --model TEXT  --owner TEXT  --from YYYY-MM-DD  --to YYYY-MM-DD\n"
    "         --verdict pass|fail|none|conditional_pass|conditional_fail  --kind verification|relay|hart  --complete  --incomplete\n"
    "The database is $XDG_DATA_HOME/tvm/history.sqlite3 unless --db names one.\n";

struct Options {
    std::string db, command, arg, csv, dcc, to;
    // the federal information fund's export and the due list
    std::string arshin, protocols, official_dir, before;
    bool again = false;
    dcc::Version dcc_version = dcc::Version::V3_3_0;
    std::string document, trusted;
    bool sign = false;
    int32_t channel = 0;  // 1..4, 0: not given
    bool verify = false;  // audit --verify
    int32_t run = 0;      // audit --run ID
    HistFilter filter{};
    int32_t limit = 50, offset = 0;
    std::string sn, model, owner;
    // review and authorisation: each text given or not
    std::string by, role, why, number;
    struct Given {
        bool given = false;
        std::string text;
    } inspection, functional, deviations, owner_address;
};

struct Named {
    const char *name;
    int32_t value;
};
const Named kVerdicts[] = {{"pass", HIST_VERDICT_PASS + 1},
                           {"fail", HIST_VERDICT_FAIL + 1},
                           {"none", HIST_VERDICT_NONE + 1},
                           {"conditional_pass", HIST_VERDICT_CONDITIONAL_PASS + 1},
                           {"conditional_fail", HIST_VERDICT_CONDITIONAL_FAIL + 1},
                           {"conditional", HIST_VERDICT_CONDITIONAL_PASS + 1}};  // the older name
const Named kKinds[] = {{"verification", HIST_KIND_CHECK},
                        {"relay", HIST_KIND_RELAY},
                        {"hart", HIST_KIND_HART},
                        {"calibration", HIST_KIND_CALIBRATION}};
const char *const kKindText[] = {"HART verification", "verification", "relay check", "calibration"};
const char *const kVerdictText[] = {"fail", "pass", "-", "conditional_pass", "conditional_fail"};

bool lookup(const Named *table, size_t n, const char *name, int32_t *out) {
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(table[i].name, name) == 0) return *out = table[i].value, true;
    return false;
}

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A local calendar day to Unix seconds at its start; day_after for an
// inclusive end.
bool parse_day(const char *text, int day_after, int64_t *out) {
    struct tm tm {};
    char tail = 0;
    if (std::sscanf(text, "%4d-%2d-%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tail) != 3) return false;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > days_in_month(tm.tm_year, tm.tm_mon))
        return false;  // mktime would take 2026-02-31 for 2026-03-03
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_mday += day_after;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == time_t(-1)) return false;
    *out = int64_t(t);
    return true;
}

bool parse_int(const char *text, int32_t *out) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 1000000000) return false;
    *out = int32_t(v);
    return true;
}

// Reads one option with its value; false on a bad one (message printed).
bool take_option(Options &o, int argc, char **argv, int &i) {
    std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    bool ok = true;
    if (a == "--complete") o.filter.Completion = 1;
    else if (a == "--incomplete") o.filter.Completion = 2;
    else if (a == "--verify") o.verify = true;
    else if (a == "--sign") o.sign = true;
    else if (a == "--again") o.again = true;
    else if (!(v = value())) ok = false;
    else if (a == "--db") o.db = v;
    else if (a == "--csv") o.csv = v;
    else if (a == "--dcc") o.dcc = v;
    else if (a == "--arshin") o.arshin = v;
    else if (a == "--protocols") o.protocols = v;
    else if (a == "--official-dir") o.official_dir = v;
    else if (a == "--before") o.before = v;
    else if (a == "--dcc-version") ok = dcc::ParseVersion(v, o.dcc_version);
    else if (a == "--document") o.document = v;
    else if (a == "--trusted") o.trusted = v;
    else if (a == "--run") ok = parse_int(v, &o.run) && o.run >= 1;
    else if (a == "--channel") ok = parse_int(v, &o.channel) && o.channel >= 1 && o.channel <= 4;
    else if (a == "--sn") o.sn = v;
    else if (a == "--model") o.model = v;
    else if (a == "--owner") o.owner = v;
    else if (a == "--from") ok = parse_day(v, 0, &o.filter.From);
    else if (a == "--to") o.to = v;  // a day, or for push and send the server (read once the command is known)
    else if (a == "--verdict") ok = lookup(kVerdicts, std::size(kVerdicts), v, &o.filter.Verdict);
    else if (a == "--kind") ok = lookup(kKinds, std::size(kKinds), v, &o.filter.Kind);
    else if (a == "--by") o.by = v;
    else if (a == "--role") o.role = v;
    else if (a == "--why") o.why = v;
    else if (a == "--number") o.number = v;
    else if (a == "--inspection") o.inspection = {true, v};
    else if (a == "--functional") o.functional = {true, v};
    else if (a == "--deviations") o.deviations = {true, v};
    else if (a == "--owner-address") o.owner_address = {true, v};
    else if (a == "--limit") ok = parse_int(v, &o.limit);
    else if (a == "--offset") ok = parse_int(v, &o.offset);
    else ok = false;
    if (!ok) std::fprintf(stderr, "tvmhistory: bad option %s%s%s\n", a.c_str(), v ? " " : "", v ? v : "");
    return ok;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            if (!take_option(o, argc, argv, i)) return false;
        } else if (o.command.empty()) {
            o.command = argv[i];
        } else if (o.arg.empty()) {
            o.arg = argv[i];
        } else {
            std::fprintf(stderr, "tvmhistory: unexpected %s\n", argv[i]);
            return false;
        }
    }
    if (!o.sn.empty()) o.filter.SerialNo = o.sn.c_str();
    if (!o.model.empty()) o.filter.Model = o.model.c_str();
    if (!o.owner.empty()) o.filter.Owner = o.owner.c_str();
    return !o.command.empty();
}

// A stored text as it may reach a terminal: control characters (C0, DEL,
// C1) and bytes that are not UTF-8 are shown as \xHH, so a crafted file
// cannot send escape sequences to the operator's terminal.
std::string shown(const char *text) {
    std::string out;
    auto escape = [&out](unsigned char b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        out += buf;
    };
    const auto *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*p) {
        unsigned char b = *p;
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) escape(b);
            else out += char(b);
            ++p;
            continue;
        }
        int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        uint32_t cp = len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
        int i = 1;
        for (; i < len && (p[i] & 0xC0) == 0x80; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
        bool shortest = len == 2 || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                        (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        if (len == 0 || i < len || !shortest || (cp >= 0x80 && cp <= 0x9F)) {
            escape(b);  // the byte alone; what follows is looked at again
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char *>(p), size_t(len));
        p += len;
    }
    return out;
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

std::string local_time(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

const char *kind_text(int32_t k) {
    return k >= HIST_KIND_HART && k <= HIST_KIND_CALIBRATION ? kKindText[k - HIST_KIND_HART] : "?";
}
const char *verdict_text(int32_t v) { return v >= 0 && v < int32_t(std::size(kVerdictText)) ? kVerdictText[v] : "?"; }

std::string number(float v, int decimals) {
    if (std::isnan(v) || v < -9e30f) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, double(v));
    return buf;
}

int print_summary(const HistRun *r, void *) {
    std::printf("%6lld  %s  %-17s %-10s %-4s  %s", static_cast<long long>(r->Id), local_time(r->Started).c_str(),
                kind_text(r->Kind), r->Complete ? "complete" : "incomplete", verdict_text(r->Verdict),
                shown(r->Owner).c_str());
    for (int k = 0; k < r->nChannels; ++k)
        std::printf("%s %d:%s %s", k ? ";" : "  |", r->Ch[k].Channel + 1, shown(r->Ch[k].SN).c_str(),
                    shown(r->Ch[k].Model).c_str());
    std::printf("\n");
    return 0;
}

void print_channel(const HistRun &r, const HistChannel &c) {
    std::printf("\nChannel %d: %s %s, serial %s, %s...%s %s, %s, tolerance %s %%, verdict %s\n", c.Channel + 1,
                shown(c.Name).c_str(), shown(c.Model).c_str(), shown(c.SN).c_str(), number(c.P_lo, 2).c_str(),
                number(c.P_hi, 2).c_str(), shown(c.UnitText).c_str(), c.TransferFn ? "square root" : "linear",
                number(c.ErrOk, 3).c_str(), verdict_text(c.Verdict));
    if (c.MethodDoc[0]) std::printf("  method: %s\n", shown(c.MethodDoc).c_str());
    if (c.Hart.IsOn)
        std::printf("  HART: device id %u, manufacturer %u, type %u, revision %u, tag '%s', descriptor '%s'\n",
                    c.Hart.DeviceId, c.Hart.ManufacturerId, c.Hart.ExpDevType, c.Hart.HartRev,
                    shown(c.Hart.Tag).c_str(), shown(c.Hart.Descriptor).c_str());
    if (r.Kind == HIST_KIND_RELAY) {
        std::printf("  contact 1: on %s off %s kPa; contact 2: on %s off %s kPa\n", number(c.Relay.P1_on, 3).c_str(),
                    number(c.Relay.P1_off, 3).c_str(), number(c.Relay.P2_on, 3).c_str(),
                    number(c.Relay.P2_off, 3).c_str());
        return;
    }
    std::printf("  %4s %12s %10s %12s %9s %9s\n", "row", "ref, kPa", "I, mA", "P", "err, %", "U, kPa");
    for (int i = 0; i < c.nPoints; ++i) {
        const HistPoint &p = c.Points[i];
        std::printf("  %4d %12s %10s %12s %9s %9s\n", p.Index, number(p.P_etl, 4).c_str(), number(p.I, 4).c_str(),
                    number(p.P_I, 4).c_str(), number(p.Err_pct, 3).c_str(), number(p.U, 4).c_str());
    }
}

// The stage of an as-found / as-left run and where its other run is.
void print_job(TvmHistory *h, const HistRun &r) {
    if (r.JobStage == HIST_STAGE_SINGLE) return;
    int64_t other = 0;
    hist_JobPartner(h, r.Id, &other);
    std::printf("Stage: %s",
                r.JobStage == HIST_STAGE_AS_FOUND ? "as found (before trimming)" : "as left (after trimming)");
    if (other)
        std::printf("; %s in run %lld", r.JobStage == HIST_STAGE_AS_FOUND ? "as left" : "as found",
                    static_cast<long long>(other));
    std::printf("\n");
}

// What the review recorded, the authorisation and the issue replaced.
void print_review(const HistRun &r) {
    auto line = [](const char *name, const char *v) {
        std::printf("%s: %s\n", name, *v ? shown(v).c_str() : "not recorded");
    };
    line("Visual inspection", r.Inspection);
    line("Functional check", r.Functional);
    if (*r.Deviations) std::printf("Deviations from the method: %s\n", shown(r.Deviations).c_str());
    if (*r.ConformitySpec) std::printf("Conformity stated against: %s\n", shown(r.ConformitySpec).c_str());
    if (r.ApprovedAt)
        std::printf("Authorised by %s%s%s on %s\n", shown(r.Approver).c_str(), *r.ApproverRole ? ", " : "",
                    shown(r.ApproverRole).c_str(), local_time(r.ApprovedAt).c_str());
    else std::printf("Draft: not authorised\n");
    if (*r.Replaces)
        std::printf("Replaces: %s%s%s\n", *r.ReplacesNo ? "protocol № " : "", shown(r.ReplacesNo).c_str(),
                    (std::string(*r.ReplacesNo ? " (" : "") + r.Replaces + (*r.ReplacesNo ? ")" : "")).c_str());
    if (r.ReplacedBy) std::printf("Replaced by run %lld\n", static_cast<long long>(r.ReplacedBy));
}

int show(TvmHistory *h, const std::string &arg) {
    int32_t id = 0;
    if (!parse_int(arg.c_str(), &id)) return std::fprintf(stderr, "tvmhistory: show needs a run id\n"), 2;
    HistRun *r = new HistRun;
    int rc = hist_LoadRun(h, id, r);
    if (rc == HIST_OK) {
        std::printf("Run %lld: %s, %s, verdict %s\n", static_cast<long long>(r->Id), kind_text(r->Kind),
                    r->Complete ? "complete" : "incomplete (abandoned or the link lost)", verdict_text(r->Verdict));
        std::printf("Started %s, ended %s\n", local_time(r->Started).c_str(), local_time(r->Ended).c_str());
        std::printf("Operator: %s\nOwner: %s\n", shown(r->Operator).c_str(), shown(r->Owner).c_str());
        std::printf("Conditions: %s °C, %s %%, %s kPa; class %s; %s; corridor %s %%; k %s; date %s\n",
                    shown(r->Temp).c_str(), shown(r->Higr).c_str(), shown(r->Patm).c_str(), shown(r->Class).c_str(),
                    r->IsPeriodic ? "periodic" : "first", number(r->Corridor, 2).c_str(), number(r->k_Korr, 3).c_str(),
                    shown(r->CondDate).c_str());
        std::printf("Calibrator: %s, serial %s, version %d.%02d, %s...%s kPa\n", shown(r->CalibModel).c_str(),
                    shown(r->CalibSN).c_str(), r->CalibVersion / 100, r->CalibVersion % 100,
                    number(r->P_min, 0).c_str(), number(r->P_max, 0).c_str());
        static const char *const kRules[] = {"simple acceptance", "guarded acceptance (w = U, k = 2)",
                                             "simple acceptance with a TUR check"};
        std::printf("Decision rule: %s", r->DecisionRule >= 0 && r->DecisionRule <= 2 ? kRules[r->DecisionRule] : "?");
        if (r->DecisionRule == HIST_RULE_TUR) std::printf(", TUR limit %s:1", number(r->TurLimit, 2).c_str());
        std::printf("\n");
        if (r->ProtocolNo[0]) std::printf("Protocol: %s\n", r->ProtocolNo);
        if (r->RefCertNo[0] || r->RefCertDue[0])
            std::printf("Calibrator certificate: %s, due %s%s\n", r->RefCertNo, r->RefCertDue,
                        r->RefCertOverdue ? " (OVERDUE at the run)" : "");
        if (r->ErrorCode) std::printf("Error code at the end: %d\n", r->ErrorCode);
        print_review(*r);
        print_job(h, *r);
        for (int k = 0; k < r->nChannels; ++k) print_channel(*r, r->Ch[k]);
    } else {
        std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h));
    }
    delete r;
    return rc == HIST_OK ? 0 : 1;
}

int print_drift(const HistDriftPoint *p, void *) {
    std::printf("%6lld  %s  channel %d  max error %9s %%  tolerance %s %%  %s%s\n", static_cast<long long>(p->RunId),
                local_time(p->Started).c_str(), p->Channel + 1, number(p->MaxErr, 3).c_str(),
                number(p->ErrOk, 3).c_str(), verdict_text(p->Verdict), p->Complete ? "" : " (incomplete)");
    return 0;
}

// The export goes to a new file beside the target, which replaces the
// target only when it is whole: a failed export leaves the previous file as
// it was; a symbolic link, a device or a FIFO at the target is refused, not
// written through nor replaced.
int export_csv_file(TvmHistory *h, const Options &o);

// An export issued is an entry of the audit trail; a history this user may
// not write takes none (nor can this user change it).  0, or 1 when the
// trail refused the entry (the export stands).
int record_export(const std::string &db, const std::string &what) {
    char err[512] = "";
    TvmHistory *w = nullptr;
    const int rc = hist_Open(db.c_str(), HIST_OPEN_WRITE, &w, err, sizeof err);
    if (rc == HIST_E_READONLY) return 0;
    int added = rc == HIST_OK ? hist_AuditAppend(w, HIST_AUDIT_EXPORT, 0, nullptr, what.c_str(), nullptr, nullptr) : rc;
    if (added != HIST_OK)
        std::fprintf(stderr, "tvmhistory: the export is not in the audit trail: %s\n",
                     rc == HIST_OK ? hist_LastError(w) : err);
    hist_Close(w);
    return added == HIST_OK ? 0 : 1;
}

int export_csv(TvmHistory *h, const Options &o) {
    const int status = export_csv_file(h, o);
    // to standard output it is read as list and show read (no file issued)
    if (status != 0 || o.csv == "-") return status;
    return record_export(o.db, "CSV export to " + o.csv);
}

int export_csv_file(TvmHistory *h, const Options &o) {
    if (o.csv.empty()) return std::fprintf(stderr, "tvmhistory: export needs --csv FILE\n"), 2;
    if (o.csv == "-") {
        int rc = hist_ExportCsv(h, &o.filter, stdout);
        if (rc != HIST_OK) std::fprintf(stderr, "tvmhistory: -: %s\n", hist_LastError(h));
        return rc == HIST_OK ? 0 : 1;
    }
    struct stat st {};
    if (lstat(o.csv.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::fprintf(stderr, "tvmhistory: %s: is a symbolic link; not written through\n", o.csv.c_str()), 1;
    // A device or a FIFO is never replaced by the export's file.
    if (lstat(o.csv.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::fprintf(stderr, "tvmhistory: %s: not a regular file; left as it is\n", o.csv.c_str()), 1;
    const size_t slash = o.csv.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string() : o.csv.substr(0, slash + 1)) + ".tvmhistory-XXXXXX";
    int fd = mkstemp(tmp.data());
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        int e = errno;
        if (fd >= 0) close(fd), unlink(tmp.c_str());
        return std::fprintf(stderr, "tvmhistory: %s: %s\n", o.csv.c_str(), std::strerror(e)), 1;
    }
    fchmod(fd, 0644 & ~current_umask());
    int rc = hist_ExportCsv(h, &o.filter, out);
    if (std::fflush(out) != 0 || fsync(fd) != 0) rc = rc == HIST_OK ? HIST_E_IO : rc;
    if (std::fclose(out) != 0 && rc == HIST_OK) rc = HIST_E_IO;
    if (rc == HIST_OK && rename(tmp.c_str(), o.csv.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return std::fprintf(stderr, "tvmhistory: %s: %s\n", o.csv.c_str(), std::strerror(e)), 1;
    }
    if (rc != HIST_OK) {
        unlink(tmp.c_str());
        std::fprintf(stderr, "tvmhistory: %s: %s\n", o.csv.c_str(),
                     rc == HIST_E_IO ? "the file cannot be written" : hist_LastError(h));
    }
    return rc == HIST_OK ? 0 : 1;
}

// The printed protocol a certificate carries (dcc:document): a PDF file.
bool attach_protocol(const std::string &path, dcc::Attachment &a) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in)
        return std::fprintf(stderr, "tvmhistory: %s: cannot be read (%s)\n", path.c_str(), std::strerror(errno)), false;
    a.Bytes = bytes.str();
    if (a.Bytes.compare(0, 5, "%PDF-") != 0)
        return std::fprintf(stderr, "tvmhistory: %s: not a PDF file; nothing written\n", path.c_str()), false;
    a.MimeType = "application/pdf";
    const size_t slash = path.find_last_of('/');
    a.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// A certificate's schema and signature, in the operator's words where the
// verdict is given.  0: valid, signed, unchanged and by a trusted
// certificate; 1: anything else; 3: valid and unchanged, but the signer was
// not checked against a trusted certificate (no --trusted).
int verify(const Options &o) {
    if (o.arg.empty()) return std::fputs("tvmhistory: verify needs FILE\n", stderr), 2;
    dcc::Check c;
    std::string err;
    if (!dcc::CheckFile(o.arg, dcc::SchemaDir(), o.trusted, c, err))
        return std::fprintf(stderr, "tvmhistory: %s\n", err.c_str()), 1;
    std::printf("%s\n", o.arg.c_str());
    if (c.SchemaValid) std::printf("schema: valid DCC %s\n", c.Version.c_str());
    else std::printf("schema: NOT VALID (DCC %s): %s\n", c.Version.c_str(), shown(c.SchemaErrors.c_str()).c_str());
    if (!c.Signed) {
        std::printf("signature: none (the certificate is not signed)\n");
        return 1;
    }
    if (!c.Signer.empty())
        std::printf("signed by: %s\nissued by: %s\nsigner's certificate valid: %s to %s\n",
                    shown(c.Signer.c_str()).c_str(), shown(c.Issuer.c_str()).c_str(), c.ValidFrom.c_str(),
                    c.ValidTo.c_str());
    if (!c.Intact) {
        std::printf("signature: NOT VALID: %s\n", shown(c.SignatureProblem.c_str()).c_str());
        return 1;
    }
    std::printf("signature: valid; not changed since it was signed\n");
    if (o.trusted.empty()) {
        std::printf("signer: not checked against a trusted certificate (give --trusted PEM)\n");
        return c.SchemaValid ? 3 : 1;
    }
    if (!c.Trusted) {
        std::printf("signer: NOT TRUSTED: %s\n", shown(c.SignatureProblem.c_str()).c_str());
        return 1;
    }
    std::printf("signer: trusted (%s)\n", o.trusted.c_str());
    return c.SchemaValid ? 0 : 1;
}

// The certificate of one channel, or of each channel into a folder.  The
// certificate's identifier is kept in the database (a table of its own), so
// this is the one export that may write to it.
int export_dcc(TvmHistory *h, const Options &o) {
    int32_t id = 0;
    if (!parse_int(o.dcc.c_str(), &id) || o.arg.empty())
        return std::fprintf(stderr, "tvmhistory: export needs --dcc ID [--channel N] FILE|DIR\n"), 2;
    HistRun *r = new HistRun;
    int rc = hist_LoadRun(h, id, r);
    std::vector<int> channels;
    if (rc == HIST_OK)
        for (int k = 0; k < r->nChannels; ++k) channels.push_back(r->Ch[k].Channel);
    bool complete = rc == HIST_OK && r->Complete;
    delete r;
    if (rc != HIST_OK) return std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h)), 1;
    struct stat st {};
    bool folder = lstat(o.arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (o.channel) {
        channels = {o.channel - 1};
    } else if (complete && channels.size() > 1 && !folder) {
        std::string list;
        for (int c : channels) list += (list.empty() ? "" : ", ") + std::to_string(c + 1);
        return std::fprintf(stderr, "tvmhistory: run %d has channels %s: choose one with --channel, or give a folder\n",
                            id, list.c_str()),
               2;
    } else if (channels.empty()) {
        channels = {0};  // the library names what is missing
    }
    dcc::ExportOptions options;
    dcc::LoadLabInfo(dcc::DefaultLabPath(), options.Lab);  // no settings file: placeholders
    options.Schema = o.dcc_version;
    if (!o.document.empty() && !attach_protocol(o.document, options.Document)) return 1;
    dcc::SigningKey key;
    if (o.sign) {
        // The passphrase lives only here: never printed, stored or passed on.
        std::string pass = dcc::TakePassphrase(options.Lab.SignKey), why;
        const bool loaded = key.Load(options.Lab.SignKey, pass, why);
        OPENSSL_cleanse(pass.data(), pass.size());
        if (!loaded)
            return std::fprintf(stderr, "tvmhistory: %s; nothing signed or written\n", shown(why.c_str()).c_str()), 1;
        options.Sign = &key;
    }
    int status = 0;
    for (int c : channels) {
        std::string written, err;
        if (dcc::Export(o.db, id, c, options, o.arg, &written, err)) {
            std::printf("%s\n", written.c_str());
        } else {
            std::fprintf(stderr, "tvmhistory: %s\n", shown(err.c_str()).c_str());
            status = 1;
        }
    }
    return status;
}

int print_entry(const HistAuditEntry *e, void *) {
    char when[32] = "";
    const time_t t = time_t(e->At);
    struct tm tm {};
    localtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("%6lld  %s  %-11s  %s  %s (%s)  %s", static_cast<long long>(e->Seq), when, hist_AuditKindName(e->Kind),
                e->RunId ? ("run " + std::to_string(e->RunId)).c_str() : "-", shown(e->Name).c_str(),
                shown(e->Account).c_str(), shown(e->What).c_str());
    if (*e->Why) std::printf("; why: %s", shown(e->Why).c_str());
    std::printf("\n        %s\n", e->Hash);
    return 0;
}

void print_problem(int64_t, int64_t, const char *text, void *) { std::printf("tampered: %s\n", shown(text).c_str()); }

// The audit trail (of one run), or its check: every problem named, exit
// status 1 when there is one.
int audit(TvmHistory *h, const Options &o) {
    if (!o.arg.empty()) return std::fputs(kUsage, stderr), 2;
    if (!o.verify) {
        if (hist_ListAudit(h, o.run, print_entry, nullptr) == HIST_OK) return 0;
        return std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h)), 1;
    }
    int64_t entries = 0, problems = 0;
    if (hist_VerifyAudit(h, print_problem, nullptr, &entries, &problems) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h)), 1;
    std::printf("%lld entries checked, %lld %s\n", static_cast<long long>(entries), static_cast<long long>(problems),
                problems == 1 ? "problem"
                : problems    ? "problems"
                              : "problems: the trail and the runs agree");
    return problems ? 1 : 0;
}

int due(TvmHistory *h, const Options &o);

int run(TvmHistory *h, const Options &o) {
    int rc = HIST_OK;
    if (o.command == "list") rc = hist_ListRuns(h, &o.filter, o.offset, o.limit, print_summary, nullptr);
    else if (o.command == "show") return show(h, o.arg);
    else if (o.command == "export" && !o.dcc.empty()) return export_dcc(h, o);
    else if (o.command == "due") return due(h, o);
    else if (o.command == "export") return export_csv(h, o);
    else if (o.command == "audit") return audit(h, o);
    else if (o.command == "drift" && !o.arg.empty())
        rc = hist_Drift(h, o.arg.c_str(), o.model.empty() ? nullptr : o.model.c_str(), print_drift, nullptr);
    else return std::fputs(kUsage, stderr), 2;
    if (rc != HIST_OK) std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h));
    return rc == HIST_OK ? 0 : 1;
}

// The only command that writes: the schema steps, on a file that exists.
// Copies the runs the other store lacks; both named, a server without its
// password.
int push(TvmHistory *from, const std::string &to) {
    if (to.empty()) return std::fputs("tvmhistory: push needs --to CONNINFO\n", stderr), 2;
    char err[512] = "";
    TvmHistory *there = nullptr;
    if (hist_Open(to.c_str(), HIST_OPEN_WRITE, &there, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    int64_t copied = 0, present = 0;
    const int rc = hist_PushRuns(from, there, &copied, &present);
    std::printf("%lld runs copied, %lld already there\n", static_cast<long long>(copied),
                static_cast<long long>(present));
    if (rc != HIST_OK) std::fprintf(stderr, "tvmhistory: %s; run push again to go on\n", hist_LastError(there));
    hist_Close(there);
    return rc == HIST_OK ? 0 : 1;
}

// A password given in the connection string itself (key=value or URI).
bool holds_password(const std::string &conninfo) {
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), nullptr);
    bool found = false;
    for (const PQconninfoOption *o = opts; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(opts);
    return found;
}

// The file, or the server named without its password.
std::string where_of(const std::string &db) {
    char label[512] = "";
    return hist_IsServer(db.c_str()) && hist_ServerLabel(db.c_str(), label, sizeof label) ? label : db;
}

// The file that names the lab's server for send without --to (the timer's
// setting): $XDG_CONFIG_HOME/tvm/history-server, else ~/.config/tvm/...
std::string server_file() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (config && *config == '/') return std::string(config) + "/tvm/history-server";
    if (home && *home) return std::string(home) + "/.config/tvm/history-server";
    return "";
}

// Its first line that is neither empty nor a comment: a connection string
// without a password (that comes from ~/.pgpass or PGPASSWORD, never from a
// settings file in the clear).
bool read_server_file(const std::string &file, std::string &conninfo, std::string &why) {
    struct stat st {};
    if (file.empty()) return why = "no HOME", false;
    if (stat(file.c_str(), &st) != 0) return why = std::strerror(errno), false;
    if (!S_ISREG(st.st_mode) || st.st_size > 4096) return why = "not a regular file of at most 4096 bytes", false;
    FILE *f = std::fopen(file.c_str(), "r");
    if (!f) return why = std::strerror(errno), false;
    char line[4097];
    while (conninfo.empty() && std::fgets(line, sizeof line, f)) {
        std::string t = line;
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        size_t b = t.find_first_not_of(" \t");
        if (b != std::string::npos && t[b] != '#') conninfo = t.substr(b);
    }
    std::fclose(f);
    if (conninfo.empty()) return why = "it names no server", false;
    if (!hist_IsServer(conninfo.c_str())) return why = "not a PostgreSQL connection string", false;
    if (holds_password(conninfo)) {
        conninfo.clear();
        return why = "it holds a password, which is not read from a settings file: put it in ~/.pgpass", false;
    }
    return true;
}

// Sends the runs the station's file holds marked for the lab's server: the
// one command besides upgrade that writes to the file (it clears the marks
// of what arrived).
int send(const std::string &db, std::string to) {
    if (hist_IsServer(db.c_str()))
        return std::fputs("tvmhistory: send takes the runs from a station's file (--db FILE)\n", stderr), 2;
    if (to.empty()) {
        std::string why;
        const std::string file = server_file();
        if (!read_server_file(file, to, why)) {
            std::fprintf(stderr, "tvmhistory: send needs --to CONNINFO or the lab's server in %s: %s\n",
                         file.empty() ? "$XDG_CONFIG_HOME/tvm/history-server" : file.c_str(), why.c_str());
            return 2;
        }
    }
    if (access(db.c_str(), F_OK) != 0)
        return std::fprintf(stderr, "tvmhistory: %s: no history database there\n", db.c_str()), 1;
    char err[512] = "";
    TvmHistory *local = nullptr, *server = nullptr;
    if (hist_Open(db.c_str(), HIST_OPEN_WRITE, &local, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    int64_t sent = 0, waiting = 0;
    // nothing waiting: the server is not asked (the timer calls this every few minutes)
    int rc = hist_CountUnsent(local, &waiting);
    if (rc == HIST_OK && waiting == 0) {
        hist_Close(local);
        return std::puts("0 runs sent, 0 waiting"), 0;
    }
    if (rc == HIST_OK) rc = hist_Open(to.c_str(), HIST_OPEN_WRITE, &server, err, sizeof err);
    if (rc == HIST_OK) rc = hist_SendMarked(local, server, &sent);
    // a failure is the server's (not reached, refused, broke) or the file's
    std::string why = err;
    if (server) why = *hist_LastError(server) ? hist_LastError(server) : hist_LastError(local);
    const int counted = hist_CountUnsent(local, &waiting);
    std::printf("%lld runs sent, ", static_cast<long long>(sent));
    if (counted == HIST_OK) std::printf("%lld waiting\n", static_cast<long long>(waiting));
    else std::printf("waiting unknown (%s)\n", hist_LastError(local));
    if (rc != HIST_OK) std::fprintf(stderr, "tvmhistory: %s; the runs wait, run send again\n", why.c_str());
    hist_Close(server);
    hist_Close(local);
    return rc == HIST_OK && counted == HIST_OK ? 0 : 1;
}

// Where the history is, its schema, how many runs it keeps and how many
// wait to be sent to the lab's server.
int status(TvmHistory *h, const std::string &db) {
    int64_t runs = 0, waiting = 0;
    int rc = hist_CountRuns(h, nullptr, &runs);
    if (rc == HIST_OK) rc = hist_CountUnsent(h, &waiting);
    if (rc != HIST_OK) return std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h)), 1;
    std::printf("%s: schema version %d, %lld runs, %lld waiting to be sent\n", where_of(db).c_str(),
                hist_SchemaVersion(h), static_cast<long long>(runs), static_cast<long long>(waiting));
    return 0;
}

// The review's texts the options give (null: not given).
HistReview review_of(const Options &o) {
    HistReview r{};
    auto pick = [](const Options::Given &g) { return g.given ? g.text.c_str() : nullptr; };
    r.Inspection = pick(o.inspection);
    r.Functional = pick(o.functional);
    r.Deviations = pick(o.deviations);
    r.OwnerAddress = pick(o.owner_address);
    return r;
}

// review, approve and reissue: the commands that change what a run's
// documents say, on a history opened for writing.
int authorise(const Options &o) {
    int32_t id = 0;
    if (!parse_int(o.arg.c_str(), &id) || id < 1)
        return std::fprintf(stderr, "tvmhistory: %s needs a run id\n", o.command.c_str()), 2;
    if (o.command == "approve" && o.by.empty())
        return std::fputs("tvmhistory: approve needs --by NAME (the one who authorises the run)\n", stderr), 2;
    if (o.command == "reissue" && o.why.empty())
        return std::fputs("tvmhistory: reissue needs --why TEXT (the reason of the correction)\n", stderr), 2;
    char err[512] = "";
    TvmHistory *h = nullptr;
    if (hist_Open(o.db.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    const HistReview review = review_of(o);
    const char *by = o.by.empty() ? nullptr : o.by.c_str();
    int rc = HIST_OK;
    int64_t made = 0;
    if (o.command == "approve") rc = hist_Approve(h, id, by, o.role.c_str());
    else if (o.command == "review") rc = hist_RecordReview(h, id, &review, by);
    else rc = hist_Reissue(h, id, &review, o.number.empty() ? nullptr : o.number.c_str(), o.why.c_str(), by, &made);
    if (rc != HIST_OK) std::fprintf(stderr, "tvmhistory: %s\n", shown(hist_LastError(h)).c_str());
    else if (o.command == "approve") std::printf("run %d authorised by %s\n", id, shown(by).c_str());
    else if (o.command == "review") std::printf("run %d: review recorded\n", id);
    else std::printf("run %lld: a new issue of run %d, which it replaces\n", static_cast<long long>(made), id);
    hist_Close(h);
    return rc == HIST_OK ? 0 : 1;
}

// A run's protocol PDF from the folder the operator names: ID-CHANNEL.pdf,
// else ID.pdf; read as an outside file (a FIFO or device is not read).
int protocol_pdf(const HistRun *run, int32_t ch, unsigned char **data, size_t *size, void *ctx) {
    const std::string dir = *static_cast<const std::string *>(ctx);
    const std::string id = std::to_string(run->Id);
    for (const std::string &name : {id + "-" + std::to_string(ch + 1) + ".pdf", id + ".pdf"}) {
        const tvmplat::InputFile f = tvmplat::ReadInputFile(dir + "/" + name, 4u << 20, tvmplat::InputKind::Binary);
        if (!f.ok() || f.data.empty()) continue;
        *data = static_cast<unsigned char *>(std::malloc(f.data.size()));
        if (!*data) return 1;
        std::memcpy(*data, f.data.data(), f.data.size());
        *size = f.data.size();
        return 0;
    }
    return 1;
}

// The verifications for the federal information fund: written and marked
// in one step (the marks live in the history), so the history is opened
// for writing.
int export_arshin(const Options &o) {
    if (!o.arg.empty()) return std::fputs(kUsage, stderr), 2;
    char err[512] = "";
    TvmHistory *h = nullptr;
    if (hist_Open(o.db.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    HistFundOptions opt{};
    opt.Path = o.arshin.c_str();
    opt.OfficialDir = o.official_dir.empty() ? nullptr : o.official_dir.c_str();
    opt.Again = o.again;
    if (!o.protocols.empty()) {
        opt.Protocol = protocol_pdf;
        opt.ProtocolCtx = const_cast<std::string *>(&o.protocols);
    }
    HistFundReport rep{};
    const int rc = hist_ExportFund(h, &o.filter, &opt, &rep);
    if (rc != HIST_OK) {
        std::fprintf(stderr, "tvmhistory: %s\n", shown(hist_LastError(h)).c_str());
    } else {
        std::printf("%d results written to %s", rep.Results, rep.First);
        if (rep.Files > 1) std::printf(" ... %s (%d files, each below the portal's 5 MB)", rep.Last, rep.Files);
        std::printf("\nvalidated against %s%s\n", rep.Official ? "the official schema " : "", rep.Schema);
        if (!rep.Official)
            std::printf("the official schema (" HIST_FUND_OFFICIAL_XSD
                        ") is not in place: check the files against it "
                        "before the upload\n");
        if (rep.Again) std::printf("%d of them exported before: a deliberate second export\n", rep.Again);
        if (rep.Skipped) std::printf("%d as-found runs carried by their as-left runs\n", rep.Skipped);
    }
    hist_Close(h);
    return rc == HIST_OK ? 0 : 1;
}

std::string csv_field(const std::string &t) {
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string out = "\"";
    for (char c : t) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Writes text to path whole or not at all: never through a symlink, never
// over a device or FIFO.
bool write_whole(const std::string &path, const std::string &text, std::string &why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)))
        return why = path + ": " + (S_ISLNK(st.st_mode) ? "is a symbolic link" : "not a regular file") +
                     "; nothing written",
               false;
    const size_t slash = path.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tvmhistory-XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return why = path + ": " + std::strerror(errno) + "; nothing written", false;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno) + "; nothing written";
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

struct DueOut {
    std::string text;
    bool csv = false;
    std::string today;
    int count = 0;
};

int due_item(const HistDueItem *i, void *ctx) {
    auto *out = static_cast<DueOut *>(ctx);
    ++out->count;
    if (out->csv) {
        out->text += std::string(i->ValidUntil) + "," + csv_field(i->Model) + "," + csv_field(i->SN) + "," +
                     csv_field(i->Owner) + "," + i->Verified + "," + std::to_string(i->IntervalMonths) + "," +
                     std::to_string(i->RunId) + "\r\n";
        return 0;
    }
    const char *state = std::string(i->ValidUntil) < out->today ? "просрочено" : "";
    char line[1024];
    std::snprintf(line, sizeof line, "%s  %-10s  %-20s  %-16s  %s  run %lld  %s\n", i->ValidUntil, state,
                  shown(i->Model).c_str(), shown(i->SN).c_str(), i->Verified, static_cast<long long>(i->RunId),
                  shown(i->Owner).c_str());
    out->text += line;
    return 0;
}

// The instruments due again, soonest first; overdue ones say so.
int due(TvmHistory *h, const Options &o) {
    if (!o.arg.empty()) return std::fputs(kUsage, stderr), 2;
    DueOut out;
    out.csv = !o.csv.empty();
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    out.today = today;
    if (out.csv) out.text = "valid_until,model,serial,owner,verified,interval_months,run_id\r\n";
    else out.text = "Поверить до  Состояние   Модель                Зав. №            Поверен     Запись    Владелец\n";
    if (hist_DueList(h, o.before.empty() ? nullptr : o.before.c_str(), o.owner.empty() ? nullptr : o.owner.c_str(),
                     due_item, &out) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", hist_LastError(h)), 1;
    if (!out.csv || o.csv == "-") return std::fputs(out.text.c_str(), stdout) < 0 ? 1 : 0;
    std::string why;
    if (!write_whole(o.csv, out.text, why)) return std::fprintf(stderr, "tvmhistory: %s\n", why.c_str()), 1;
    std::printf("%d instruments written to %s\n", out.count, o.csv.c_str());
    return 0;
}

int upgrade(const std::string &db) {
    if (!hist_IsServer(db.c_str()) && access(db.c_str(), F_OK) != 0)
        return std::fprintf(stderr, "tvmhistory: %s: no history database there\n", db.c_str()), 1;
    char err[512] = "";
    TvmHistory *h = nullptr;
    if (hist_Open(db.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    std::printf("%s: schema version %d\n", where_of(db).c_str(), hist_SchemaVersion(h));
    hist_Close(h);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) return std::fputs(kUsage, stderr), 2;
    if (o.command == "verify") return verify(o);  // a file, no database
    const bool to_server = o.command == "push" || o.command == "send";
    if (!to_server && !o.to.empty() && !parse_day(o.to.c_str(), 1, &o.filter.To))
        return std::fprintf(stderr, "tvmhistory: bad option --to %s\n", o.to.c_str()), std::fputs(kUsage, stderr), 2;
    if (o.db.empty()) {
        char path[4096];
        if (!hist_DefaultPath(path, sizeof path))
            return std::fputs("tvmhistory: no HOME; name the database with --db\n", stderr), 2;
        o.db = path;
    }
    char err[512] = "";
    TvmHistory *h = nullptr;
    if (o.command == "upgrade") return upgrade(o.db);
    if (o.command == "send") return send(o.db, o.to);
    if (o.command == "approve" || o.command == "review" || o.command == "reissue") return authorise(o);
    if (o.command == "export" && !o.arshin.empty()) return export_arshin(o);
    if (hist_Open(o.db.c_str(), HIST_OPEN_READONLY, &h, err, sizeof err) != HIST_OK)
        return std::fprintf(stderr, "tvmhistory: %s\n", err), 1;
    int rc = o.command == "push" ? push(h, o.to) : o.command == "status" ? status(h, o.db) : run(h, o);
    hist_Close(h);
    return rc;
}
