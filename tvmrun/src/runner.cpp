// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun's run: connect, apply the procedure, run it, write the protocol and the history, report.
#include "runner.h"

#include <history/history.h>
#include <metrology/contact.h>
#include <metrology/labsettings.h>
#include <procedure/apply.h>
#include <procedure/contacts.h>
#include <procedure/hysteresis.h>
#include <procedure/report.h>
#include <procedure/session.h>
#include <procedure/startcheck.h>
#include <procedure/store.h>
#include <signal.h>
#include <sys/stat.h>
#include <tvm/calib.h>
#include <tvm/tvm_const.h>
#include <unistd.h>
#include <xlreport/report.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "historylink.h"
#include "procfile.h"

namespace tvmrun {

namespace {

// Also bounds AwaitRelease: the --connect-timeout value serves both the search at the start and
// the wait for a calibrator lost during the run.
constexpr long kDefaultConnectSeconds = 30;
// After a stop, how long the cycle gets to send "regulation off".
constexpr uint32_t kStopGraceMs = 3000;

// Goes to standard output for --help, and to the error stream behind the reason when the options
// are bad.
const char kUsage[] =
    "usage: tvmrun PROCEDURE [options]\n"
    "       tvmrun --check PROCEDURE\n"
    "Runs the verification, calibration, relay check or HART verification that\n"
    "the procedure file describes on the calibrator, writes the protocol, stores\n"
    "the run in the calibration history and prints a summary.\n"
    "\n"
    "  --check               check the procedure only (no calibrator); every bad\n"
    "                        field is named with its line\n"
    "  --port COMn           use only this port (default: search every port)\n"
    "  --protocol FILE|DIR   where the protocol workbook goes (default: the\n"
    "                        reports folder of the workstation)\n"
    "  --pdf                 also a PDF beside the workbook (needs LibreOffice)\n"
    "  --history DB          the calibration history (default: $TVM_HISTORY_DB,\n"
    "                        else ~/.local/share/tvm/history.sqlite3)\n"
    "  --no-history          do not store the run\n"
    "  --json                events as JSON objects, one a line, on standard output\n"
    "  --connect-timeout S   seconds to look for the calibrator (default 30)\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 every channel passes, 1 a channel fails, 2 bad procedure or\n"
    "options, 3 no calibrator (or lost), 4 interrupted (SIGINT, SIGTERM, SIGHUP:\n"
    "regulation off, PC mode left).  See tvmrun(1) and docs/tvmrun.md.\n";

// The command line as ParseOptions leaves it; Run adds protocolFolder once the target is checked.
// Session keeps a reference to it, so it has to outlive the session. Port 0 means that no single
// port was asked for.
struct Options {
    std::string procedure;
    bool check = false, json = false, pdf = false, noHistory = false;
    int port = 0;
    std::string protocol, history;
    bool protocolFolder = false;  // --protocol named a folder when the run started
    long connectSeconds = kDefaultConnectSeconds;
};

// The handler does nothing but store the signal number, which is what a sig_atomic_t allows; the
// wait loops poll it. The number is kept, not just a flag, because Wait ends a run differently for
// SIGINT. A later signal overwrites an earlier one.
volatile sig_atomic_t stopSignal = 0;
void OnSignal(int sig) { stopSignal = sig; }

// ---- options -------------------------------------------------------------------------

bool ParsePort(const std::string &text, int &port) {
    std::string t = text;
    // The prefix goes only when something follows it: "COM7" and "com7" become "7", while a bare
    // "COM" stays as it is and fails as a number below.
    if (t.size() > 3 && (t.compare(0, 3, "COM") == 0 || t.compare(0, 3, "com") == 0)) t = t.substr(3);
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // as well: "7x" would otherwise read as 7. The caller's port is written only after every test
    // has passed.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < 1 || v > 253) return false;
    port = v;
    return true;
}

// 0 go on, 1 done (help), -1 bad usage (said on err).
int ParseOptions(const std::vector<std::string> &args, Options &o, FILE *out, FILE *err) {
    // Returns the -1 of bad usage, so that a branch can report and leave in one statement.
    auto bad = [err](const std::string &why) {
        std::fprintf(err, "tvmrun: %s\n%s", why.c_str(), kUsage);
        return -1;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the argument after the option and moves the loop's index past it, so that it is
        // not read again as an option or as the procedure. A missing or empty value is refused.
        // The next argument is taken as it stands, even if it begins with a dash.
        auto value = [&](std::string &to) {
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            to = args[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            // Ends the parsing at once: what follows -h is not looked at, but a bad option before
            // it has already been reported.
            std::fputs(kUsage, out);
            return 1;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--pdf") {
            o.pdf = true;
        } else if (a == "--no-history") {
            o.noHistory = true;
        } else if (a == "--port") {
            if (!value(v) || !ParsePort(v, o.port)) return bad("--port wants COM1 .. COM253");
        } else if (a == "--protocol") {
            if (!value(o.protocol)) return bad("--protocol wants a file or a folder");
        } else if (a == "--history") {
            if (!value(o.history)) return bad("--history wants a database file");
        } else if (a == "--connect-timeout") {
            long s = 0;
            if (!value(v)) return bad("--connect-timeout wants seconds");
            const auto r = std::from_chars(v.data(), v.data() + v.size(), s);
            // The whole text must be a number: "30s" stops before the "s" and is refused, as is a
            // number too large for long. The upper bound of 3600 also keeps the later conversion
            // to microseconds far from overflow.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || s < 1 || s > 3600)
                return bad("--connect-timeout wants 1 .. 3600 seconds");
            o.connectSeconds = s;
        } else if (!a.empty() && a[0] == '-') {
            return bad("unknown option " + a);
        } else if (o.procedure.empty()) {
            o.procedure = a;
        } else {
            return bad("one procedure file only");
        }
    }
    // Checked after the loop, so the order of the arguments does not matter. An empty argument
    // taken as the procedure name ends here too.
    if (o.procedure.empty()) return bad("no procedure file");
    if (o.noHistory && !o.history.empty()) return bad("--history and --no-history exclude each other");
    return 0;
}

// ---- output paths ----------------------------------------------------------------------

bool IsDir(const std::string &path) {
    // stat follows links, so a link to a folder counts as one. A path that cannot be examined
    // counts as no folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that would hold path: "out/p.xlsx" gives "out", "p.xlsx" gives "." and "/p.xlsx"
// gives "/".
std::string Parent(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when the protocol can go there, else why not.
// A file must be a new name: a protocol never replaces a file, nor is
// written through a link, to a device or into a FIFO.
std::string CheckProtocolTarget(const std::string &target) {
    // stat comes first so that a link to a folder is accepted as that folder. Making a new entry
    // in a folder takes both write and search permission, hence the two access bits.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return access(target.c_str(), W_OK | X_OK) == 0 ? "" : "the folder cannot be written";
    // lstat looks at the name itself, so a link to a file, or one that points nowhere, is found
    // here instead of being followed.
    if (lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "a symbolic link; a protocol is not written through it";
        if (!S_ISREG(st.st_mode)) return "not a regular file or a folder";
        return "the file exists; a protocol never replaces one";
    } else if (errno != ENOENT) {
        // Only "no such entry" means that the name is free. Another failure, such as a folder on
        // the way that may not be searched, is given in the system's words.
        return std::strerror(errno);
    } else if (!target.empty() && target.back() == '/') {
        // A trailing slash asks for a folder, and none was found above. "out/" is therefore
        // refused as a folder and not treated as a file name inside "out".
        return "no such folder";
    }
    // The name is new, so what counts now is whether its folder exists and lets an entry be made.
    const std::string dir = Parent(target);
    if (!IsDir(dir)) return "its folder " + dir + " does not exist";
    if (access(dir.c_str(), W_OK | X_OK) != 0) return "its folder " + dir + " cannot be written";
    return "";
}

// ---- texts and numbers --------------------------------------------------------------------

std::string Utf8(const char *cp1251, size_t n = size_t(-1)) {
    if (!cp1251) return {};
    // Without n the text must end in a zero byte. With n it is a fixed field that may be full to
    // its last byte, so the search for the end stops at n.
    const size_t len = n == size_t(-1) ? std::strlen(cp1251) : strnlen(cp1251, n);
    // A CP1251 character takes at most three bytes in UTF-8 (the euro sign does), and one more is
    // kept for a terminator. The string is then cut to the length the conversion returns.
    std::string out(len * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, len, out.data(), out.size()));
    return out;
}

// A reading below TVM_NOVALUE_LIMIT stands for "no value", as do NaN and the infinities; the limit
// itself still counts as a value. The float overload of JsonNumber and Fixed both rely on this
// test.
bool HasValue(float v) { return std::isfinite(v) && !(v < TVM_NOVALUE_LIMIT); }

// Shortest text that reads back as v, "." whatever the locale; null without a value.
std::string JsonNumber(float v) {
    // JSON has no NaN or infinity, so a missing value must become null or the line would not
    // parse.
    if (!HasValue(v)) return "null";
    char buf[32];
    // The float is formatted as a float: 0.1f gives 0.1, where a widening to double first would
    // give 0.10000000149011612. to_chars writes no terminator, so the length comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// For doubles only NaN and the infinities become null; TVM_NOVALUE_LIMIT is not applied here.
std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A point's expanded uncertainty as its budget states it, and its TUR
// (null: no budget, or no ratio).
std::string BudgetJson(const procedure::PointResult *pt) {
    // Stands in when there is no point or its budget is not valid, so the same four fields appear
    // in every case. The result begins with a comma and belongs behind an existing field. The TUR
    // is taken from the point itself, whether or not its budget is valid.
    const metrology::Budget none = metrology::NoBudget("");
    const metrology::Budget &b = pt && pt->budget.valid ? pt->budget : none;
    return ",\"expanded_uncertainty_kpa\":" + JsonNumber(b.U_kPa) +
           ",\"expanded_uncertainty_pct\":" + JsonNumber(b.U_pct) + ",\"coverage_factor\":" + JsonNumber(b.k) +
           ",\"tur\":" + JsonNumber(pt ? pt->tur : std::nan(""));
}

std::string JsonText(const std::string &s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, the bytes of a Cyrillic letter are negative and would pass for
        // control characters in the test below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// For the lines a person reads: "-" without a value, or when the text would not fit the buffer.
// to_chars ignores the locale, so the decimal sign is a point.
std::string Fixed(float v, int decimals) {
    if (!HasValue(v)) return "-";
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : "-";
}

// ---- the run -------------------------------------------------------------------------------

class Session;
// The library's change callback and the loop predicate Done get no session handed to them, so they
// find it here. Execute sets it and its Cleanup clears it, which allows one session at a time in
// the process.
Session *current = nullptr;

// Takes one procedure from the laboratory's settings to the ended event, in the order Execute
// sets. The measurements live in the library's global Dev, while run_ follows that record and
// calls back here for points, stages and the end of the as-found pass. labRun_ gathers what the
// judging, the protocol and the history must agree on. Options and procedure are held by
// reference.
class Session : procedure::RunObserver {
public:
    // The line rewritten in place is for a terminal only; with --json it stays off even there, as
    // it would break up the events.
    Session(const Options &o, const Procedure &p, FILE *out, FILE *err)
        : o_(o), p_(p), out_(out), err_(err), tty_(!o.json && isatty(fileno(out))) {
        run_.AddObserver(this);
    }

    int Execute();

private:
    // what the run session tells
    void PointRecorded(const procedure::RunSession &, int index) override;
    void StepChanged(const procedure::RunSession &, int32_t step) override;
    void AsFoundEnded(const procedure::RunSession &) override;

    // events
    void Say(const std::string &human, const std::string &json);
    void Error(const std::string &text);
    void Progress();
    void ClearProgress();
    void OnChange();
    static void OnChangeThunk() {
        if (current) current->OnChange();
    }
    void ReportPoint(int index);
    // The stage of an as-found / as-left run in the point events ("" otherwise).
    std::string StagePrefix() const { return !p_.hartAsFound ? "" : run_.AsLeftPass() ? "as left  " : "as found  "; }
    // Carries its own leading comma, so an ordinary run adds nothing to the point event.
    std::string StageJson() const {
        return !p_.hartAsFound ? "" : run_.AsLeftPass() ? ",\"stage\":\"as_left\"" : ",\"stage\":\"as_found\"";
    }

    // steps
    bool OpenHistory();
    bool LoadLab();
    bool RestrictPort();
    int Connect();
    int Start();
    void Wait();
    bool AwaitRelease();
    void AwaitModeSent();
    void Release();
    std::string ChannelsJson(const procedure::RunResults &results, const TDev &dev, std::string &human) const;
    bool WriteProtocol(std::string &path);
    bool StoreHistory(int64_t &id);
    void SendHistory();
    int Finish(int outcome, bool complete);
    int Outcome() const;
    // The loop predicate of Wait: true ends the current slice early, on a signal or once the run
    // has ended.
    static int Done(void *) { return stopSignal != 0 || (current && !current->run_.Running()); }

    // Both are owned by Run and outlive the session.
    const Options &o_;
    const Procedure &p_;
    FILE *out_, *err_;
    bool tty_;
    // True while an unfinished progress line stands on the terminal; other output has to clear it
    // first.
    bool progressShown_ = false;
    // Stays null with --no-history, and StoreHistory then has nothing to do.
    TvmHistory *db_ = nullptr;
    // Opened on db_, so it must be dropped before db_ is closed.
    std::unique_ptr<HistoryLink> link_;  // a lab's server: db_ is this computer's file
    // The laboratory's settings and what the run keeps of them.
    metrology::LabSettings lab_;
    procedure::LabRun labRun_;
    std::string refClass_;  // the class the register's entry gives ("": the procedure's)
    // portDir_ is the private port folder, empty when there is none. The other two keep the
    // caller's TVM_PORTS for Release; hadPorts_ tells a variable set to nothing from one not set.
    std::string portDir_, oldPorts_;
    bool hadPorts_ = false;
    // 0 until Start has applied the procedure, and again once Wait returns; Progress draws nothing
    // while it is 0.
    int32_t task_ = 0;
    // Counts microseconds for the estimate of the time left. started_ below is the calendar time
    // that the certificate check and the history use.
    uint64_t startedUs_ = 0;
    int64_t started_ = 0;
    uint64_t lastProgressUs_ = 0;
    // The run from its start to its end; it follows the record at every change.
    procedure::RunSession run_{Dev, [](int32_t task) { return SetTask(task, nullptr); }};
    // An as-found / as-left HART run: its stored as-found run's id.
    int64_t foundId_ = 0;
};

// Prints one of the two texts, chosen by --json. The flush lets a script at the other end of a
// pipe see the event when it happens, not when a buffer fills.
void Session::Say(const std::string &human, const std::string &json) {
    ClearProgress();
    std::fprintf(out_, "%s\n", o_.json ? json.c_str() : human.c_str());
    std::fflush(out_);
}

// With --json the text goes out twice, as an event and as a plain line on the error stream.
// Calling it does not end anything: LoadLab and Start also use it for things the run goes on with.
void Session::Error(const std::string &text) {
    ClearProgress();
    if (o_.json) {
        std::fprintf(out_, "{\"event\":\"error\",\"text\":%s}\n", JsonText(text).c_str());
        std::fflush(out_);
    }
    std::fprintf(err_, "tvmrun: %s\n", text.c_str());
    std::fflush(err_);
}

// Returns to the start of the line and erases it. Since Progress sets the flag on a terminal only,
// these control codes do not reach a file or a pipe.
void Session::ClearProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", out_);
    progressShown_ = false;
}

// The line a person follows on a terminal: point, set point, reference,
// each channel's reading and the time left.
void Session::Progress() {
    if (!tty_ || task_ == 0) return;
    const uint64_t now = plat_NowUs();
    // Called at every change of the record and after every slice of Wait, so drawing is held to
    // four times a second.
    if (now - lastProgressUs_ < 250000) return;
    lastProgressUs_ = now;
    std::string line;
    if (p_.kind == Kind::Relay) {
        line = "stage " + std::to_string(Dev.CheckStep) + "/7  scan to " + Fixed(Dev.RelayPar.P_Scan, 2) + " kPa";
    } else {
        // After the last point iPoint can equal nPoints: with 5 points and iPoint 5, i is 4 and
        // the line reads 5/5. With no points i is -1, and the test below keeps it from being used
        // as an index.
        const int n = Dev.nPoints, i = std::min(Dev.iPoint, n - 1);
        line = "point " + std::to_string(std::min(Dev.iPoint + 1, n)) + "/" + std::to_string(n);
        if (i >= 0 && n > 0) line += "  set " + Fixed(Dev.Points[i].Prc, 0) + " % = " + Fixed(Dev.P_target, 2) + " kPa";
        if (p_.kind == Kind::Hart && Dev.CheckStep == 1 && Dev.StrStatus && *Dev.StrStatus)
            line += "  " + Utf8(Dev.StrStatus) + " " + Utf8(Dev.StrChannel);
    }
    line += "  ref " + Fixed(Dev.P_etl, 3) + " kPa";
    // A channel counts when it is both asked for and in use; the point events and the started
    // event apply the same test.
    for (int c = 0; c < 4; ++c)
        if (Dev.Sens[c].IsOn && Dev.Sens[c].IsUsed)
            line += "  ch" + std::to_string(c + 1) + " " + Fixed(Dev.Ch[c].I, 3) + " mA " +
                    Fixed(Dev.Ch[c].Err_pct, 3) + " %";
    // The average time of the points done, times the points to go: 3 of 10 points in 180 s give 60
    // s each, and 7 x 60 = 420 s is shown as 7:00. The test for iPoint above 0 also keeps the
    // division from a zero.
    if (p_.kind != Kind::Relay && Dev.iPoint > 0 && Dev.iPoint < Dev.nPoints) {
        const double perPoint = double(now - startedUs_) / 1e6 / Dev.iPoint;
        const long left = long(perPoint * (Dev.nPoints - Dev.iPoint));
        char eta[32];
        std::snprintf(eta, sizeof eta, "  left ~%ld:%02ld", left / 60, left % 60);
        line += eta;
    }
    // No line break at the end: the next call returns to the start and overwrites the line, or
    // ClearProgress removes it.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    progressShown_ = true;
}

void Session::PointRecorded(const procedure::RunSession &, int index) { ReportPoint(index); }

void Session::ReportPoint(int index) {
    {
        const TResult &r = Dev.Result[index];
        const TPoint &pt = Dev.Points[index];
        // Percent of span to pressure, counted from the lower end of the range: 50 % of a span of
        // 100 kPa that begins at 20 kPa is 70 kPa.
        const float target = pt.Prc * Dev.Pov_Span / 100.0f + Dev.Pov_Pmin;
        std::string human = StagePrefix() + "point " + std::to_string(index + 1) + "/" + std::to_string(Dev.nPoints) +
                            "  set " + Fixed(pt.Prc, 0) + " % = " + Fixed(target, 3) + " kPa  ref " +
                            Fixed(r.P_etl, 4) + " kPa";
        // The object and its channels array stay open here; the Say at the end closes both.
        std::string json = "{\"event\":\"point\",\"index\":" + std::to_string(index) +
                           ",\"of\":" + std::to_string(Dev.nPoints) + ",\"set_pct\":" + JsonNumber(pt.Prc) +
                           ",\"set_kpa\":" + JsonNumber(target) + ",\"p_ref_kpa\":" + JsonNumber(r.P_etl) +
                           StageJson() + ",\"channels\":[";
        bool first = true;
        // Each point by the run's rule, as the results will hold it.
        const procedure::RunResults now = procedure::JudgeRun(Dev, run_.Rules(), true, &run_.Windows());
        for (int c = 0; c < 4; ++c) {
            if (!(Dev.Sens[c].IsOn && Dev.Sens[c].IsUsed)) continue;
            const TResultCh &m = r.Ch[c];
            // May be null when the results hold no such point. The verdict is then None and the
            // budget fields come out as those of no budget.
            const procedure::PointResult *judged = now.Point(c, index);
            // P_I is in the sensor's own unit, named from UnitText; the event also gives it in
            // kPa. UnitText is read as a fixed field with its size as the bound.
            human += "  ch" + std::to_string(c + 1) + " " + Fixed(m.I, 4) + " mA " + Fixed(m.P_I, 4) + " " +
                     Utf8(Dev.Sens[c].UnitText, sizeof Dev.Sens[c].UnitText) + " err " + Fixed(m.Err_pct, 3) + " %";
            json += std::string(first ? "" : ",") + "{\"channel\":" + std::to_string(c + 1) +
                    ",\"current_ma\":" + JsonNumber(m.I) + ",\"pressure\":" + JsonNumber(m.P_I) +
                    ",\"pressure_kpa\":" + JsonNumber(m.P_I_kPa) + ",\"error_pct\":" + JsonNumber(m.Err_pct) +
                    ",\"uncertainty_kpa\":" + JsonNumber(m.U) + BudgetJson(judged) + ",\"verdict\":" +
                    JsonText(metrology::VerdictKey(judged ? judged->verdict : metrology::Verdict::None)) + "}";
            first = false;
        }
        Say(human, json + "]}");
    }
}

void Session::StepChanged(const procedure::RunSession &, int32_t stage_) {
    // CheckStep has other uses in other kinds of run, so only a relay run reports stages; stage 0
    // is not announced.
    if (p_.kind != Kind::Relay || stage_ == 0) return;
    static const char *const names[] = {"",        "relay 1: approach", "relay 1: ramp up", "relay 1: ramp down",
                                        "relay 2", "relay 2: approach", "relay 2: ramp up", "relay 2: ramp down"};
    // A stage outside the table is still reported by its number, with an empty name, instead of
    // reading past the array.
    const char *name = stage_ >= 0 && stage_ <= 7 ? names[stage_] : "";
    Say("stage " + std::to_string(stage_) + "/7  " + name,
        "{\"event\":\"stage\",\"stage\":" + std::to_string(stage_) + ",\"name\":" + JsonText(name) + "}");
}

void Session::AsFoundEnded(const procedure::RunSession &) {
    Say("as found: done; trimming, then the points as left", "{\"event\":\"as_found_done\"}");
}

void Session::OnChange() {
    // The session sees each change: the library may clear a run's end code at the next.
    run_.Follow();
    // While Connect searches, the record changes too, but task_ is still 0 and no line is drawn.
    if (task_ != 0) Progress();
}

bool Session::OpenHistory() {
    // Success without a database: db_ stays null and the later steps pass over the history.
    if (o_.noHistory) return true;
    std::string path = o_.history;
    // The option comes first, then TVM_HISTORY_DB, then the library's default path. An empty
    // variable counts as not set.
    if (path.empty())
        if (const char *env = std::getenv("TVM_HISTORY_DB"); env && *env) path = env;
    if (path.empty()) {
        char buf[4096];
        if (hist_DefaultPath(buf, sizeof buf)) path = buf;
    }
    if (path.empty()) {
        Error("no place for the calibration history (HOME is not set); give --history DB or --no-history");
        return false;
    }
    // A lab's server: the runs are stored in this computer's file first.
    std::string server;
    // From here path is the local file in either case, and server is non-empty only when a lab's
    // server was named.
    if (hist_IsServer(path.c_str())) {
        server = path;
        char buf[4096];
        path = hist_DefaultPath(buf, sizeof buf) ? buf : "";
        if (path.empty()) {
            Error(
                "no place for this computer's calibration history (HOME is not set), which keeps the runs for the "
                "lab's server");
            return false;
        }
    }
    char why[512] = "";
    if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &db_, why, sizeof why) != HIST_OK) {
        db_ = nullptr;
        Error(std::string("calibration history: ") + why);
        return false;
    }
    if (server.empty()) return true;
    link_ = std::make_unique<HistoryLink>();
    std::string err, note;
    if (!link_->Open(server, db_, err, note)) {
        Error("calibration history: " + err);
        // Execute makes its Cleanup only after this step has succeeded, so a failure must close
        // what was opened here. The link goes first because it works on db_.
        link_.reset();
        hist_Close(db_);
        db_ = nullptr;
        return false;
    }
    if (!note.empty()) std::fprintf(err_, "tvmrun: calibration history: %s\n", note.c_str());
    return true;
}

// The runs this computer's file keeps for the lab's server, sent on.
void Session::SendHistory() {
    // Runs after StoreHistory, so the run just stored is among those sent. A failure does not
    // touch the exit status: the runs stay in the local file and the event says how many wait.
    if (!link_) return;
    int64_t waiting = 0;
    std::string why;
    const bool sent = link_->Send(&waiting, why);
    const std::string json = std::string("{\"event\":\"history\",\"sent\":") + (sent ? "true" : "false") +
                             ",\"waiting\":" + std::to_string(waiting) + (sent ? "" : ",\"reason\":" + JsonText(why)) +
                             "}";
    if (sent) return Say("history: sent to " + link_->Label(), json);
    Say("history: kept in this computer's history, " + std::to_string(waiting) +
            " runs waiting for the lab's server (" + why + "); tvmhistory send sends them",
        json);
}

// The laboratory's settings ($TVM_LAB_SETTINGS, else the user's lab.ini):
// the calibrator's certificate, protocol numbers, the rule when the
// procedure names none.  A bad value is said and the sound values used; a
// file that is no settings file at all (a FIFO, a device, binary) stops
// the run before the calibrator is spoken to.
bool Session::LoadLab() {
    std::string path;
    // An empty variable counts as not set. If no path is found at all, lab_ keeps its defaults and
    // the run goes on.
    if (const char *env = std::getenv("TVM_LAB_SETTINGS"); env && *env) path = env;
    else path = metrology::DefaultLabPath();
    std::string why;
    bool unusable = false;
    if (!path.empty() && !metrology::LoadLab(path, lab_, why, &unusable))
        Error("laboratory settings " + path + ": " + why);
    // A faulty value has been reported above but does not stop the run; only an unusable file
    // does.
    return !unusable;
}

// --port COMn: a private port folder that holds only that port.
bool Session::RestrictPort() {
    if (o_.port == 0) return true;
    char device[4096];
    // Must come before TVM_PORTS is changed below: the number is looked up in the caller's port
    // folder, not in the private one.
    if (plat_PortPath(o_.port, device, sizeof device) != 0) {
        Error("COM" + std::to_string(o_.port) + ": no such port");
        return false;
    }
    // A relative port folder ($TVM_PORTS) names the entry from here: the
    // link in the private folder must not dangle.
    std::string entry = device;
    if (entry.front() != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            Error("COM" + std::to_string(o_.port) + ": " + entry + ": the current folder cannot be named");
            return false;
        }
        // In /home/lab, "./ports/COM3" becomes "/home/lab/ports/COM3". A relative link target
        // would be resolved from the private folder, where it leads nowhere.
        entry = std::string(cwd) + "/" + (entry.rfind("./", 0) == 0 ? entry.substr(2) : entry);
    }
    if (const char *old = std::getenv("TVM_PORTS")) oldPorts_ = old, hadPorts_ = true;
    // mkdtemp writes the final name into this array, so it has to be writable. The folder it makes
    // is new and open to this user only.
    char dir[] = "/tmp/tvmrun-ports-XXXXXX";
    if (!mkdtemp(dir)) {
        Error(std::string("cannot make a port folder: ") + std::strerror(errno));
        return false;
    }
    // Recorded before the link is made: if symlink fails, Execute calls Release, which needs the
    // name to remove the folder.
    portDir_ = dir;
    const std::string link = portDir_ + "/COM" + std::to_string(o_.port);
    if (symlink(entry.c_str(), link.c_str()) != 0) {
        Error(std::string("cannot make a port folder: ") + std::strerror(errno));
        return false;
    }
    // Has to happen before Connect starts the search, which then finds this one port. Release puts
    // the old value back.
    setenv("TVM_PORTS", portDir_.c_str(), 1);
    return true;
}

// The loop predicate while no run is being followed, before its start and after its end. It looks
// at signals only; Done would end each slice at once there, because no run is running.
int StopRequested(void *) { return stopSignal != 0; }

int Session::Connect() {
    SetTimerProc(TVM_TICK_MS);  // stopped by the release of an earlier run in this process
    // Set before the connect task starts, so that changes during the search already reach
    // OnChange.
    Dev.OnChange = OnChangeThunk;
    SetTask(TASK_CONNECT, nullptr);
    const uint64_t deadline = plat_NowUs() + uint64_t(o_.connectSeconds) * 1000000u;
    // A found link is not enough: the measuring task must be running and both validity flags set,
    // since Start goes on to work with the figures in Dev.
    auto ready = [] {
        return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS && Dev.IsMeasValid && Dev.Cmu_IsValid;
    };
    while (!ready() && !stopSignal && plat_NowUs() < deadline) plat_RunLoop(100, StopRequested, nullptr);
    // Tested before ready(), so a signal is reported as an interruption and not as a calibrator
    // that was not found.
    if (stopSignal) return kInterrupted;
    if (!ready()) {
        Error("no calibrator found within " + std::to_string(o_.connectSeconds) + " s" +
              (o_.port ? " on COM" + std::to_string(o_.port) : std::string()));
        return kNoCalibrator;
    }
    // A few passes of the cycle, so that the loops are reported.
    plat_RunLoop(2000, StopRequested, nullptr);
    if (stopSignal) return kInterrupted;
    char model[32] = "";
    if (Dev.ModelName) plat_Cp1251ToUtf8(Dev.ModelName, size_t(-1), model, sizeof model);
    const std::string sn = Utf8(Dev.I_sn, sizeof Dev.I_sn);
    Say("connected: COM" + std::to_string(Dev.Port) + "  " + model + "  serial " + sn + "  " + Fixed(Dev.P_min, 0) +
            "..." + Fixed(Dev.P_max, 0) + " kPa",
        "{\"event\":\"connected\",\"port\":" + std::to_string(Dev.Port) + ",\"model\":" + JsonText(model) +
            ",\"serial\":" + JsonText(sn) + ",\"p_min_kpa\":" + JsonNumber(Dev.P_min) +
            ",\"p_max_kpa\":" + JsonNumber(Dev.P_max) + "}");
    return kPass;
}

int Session::Start() {
    procedure::Range range = procedure::Range::NoSensor;
    // Writes the procedure into the global record; the checks below read it from there, so they
    // must follow.
    if (ApplyProcedure(Dev, p_, &range) != 0) {
        Error("the conditions do not apply");
        return kBadInput;
    }
    // A HART run is not refused here: it can still end with RangeRefused, which Outcome handles.
    if (p_.kind != Kind::Hart && range != procedure::Range::Ok) {
        static const char *const why[] = {"", "no sensor takes part", "a sensor's range exceeds the calibrator's range",
                                          "the sensors' ranges differ", "the sensors' range has no span"};
        // Indexed by the value of the enum, so the table's order has to follow procedure::Range.
        Error(std::string(why[int(range)]) + " (calibrator " + Fixed(Dev.P_min, 0) + "..." + Fixed(Dev.P_max, 0) +
              " kPa)");
        return kBadInput;
    }
    task_ = p_.kind == Kind::Hart ? TASK_CHECK_HART : TASK_CHECK;
    started_ = std::time(nullptr);
    // Starts from the laboratory's settings; the procedure's own values are laid over them in the
    // lines below. RulesOf reads the result, so whatever bears on the judging must be in labRun_
    // before that call.
    labRun_ = procedure::LabRunFor(lab_, Dev, started_);
    for (int k = 0; k < 2; ++k) {
        labRun_.relayTol[k] = p_.params.relay.tol[k];
        labRun_.relayResetTol[k] = p_.params.relay.resetTol[k];
    }
    for (size_t c = 0; c < 4; ++c) labRun_.hystLimit[c] = p_.hystLimit[c];
    labRun_.statements = p_.statements;
    // After the assignment above, which replaces the whole structure; set earlier, the
    // laboratory's name and address would be lost.
    labRun_.statements.labName = lab_.name;
    labRun_.statements.labAddress = lab_.address;
    // Without a rule in the procedure the one from LabRunFor stands, and the TUR limit is treated
    // alike.
    if (p_.ruleGiven) labRun_.rule = p_.rule;
    if (p_.turLimitGiven) labRun_.turLimit = p_.turLimit;
    // The channels asked for are judged (one without a working loop fails);
    // a HART run judges those that answered.
    uint32_t judged = 0;
    // One bit a channel: channels 1 and 3 give binary 101, which is 5. HART passes 0 to RulesOf
    // instead of this mask.
    for (size_t c = 0; c < 4; ++c)
        if (p_.params.sens[c].on) judged |= 1u << c;
    const bool relay = p_.kind == Kind::Relay;
    const procedure::RunRules rules = procedure::RulesOf(labRun_, relay, p_.kind == Kind::Hart ? 0 : judged);
    if (const std::string why = procedure::CheckRunRules(Dev, rules); !why.empty()) {
        Error("the run cannot be judged: " + why);
        return kBadInput;
    }
    // A warning only: the run starts all the same, and the text goes to the error stream without a
    // JSON event.
    if (const std::string why = procedure::RampProblem(Dev, rules); !why.empty()) {
        std::fprintf(err_, "tvmrun: warning: %s\n", why.c_str());
        std::fflush(err_);
    }
    // Before any pressure is set: the calibrator of the register with a
    // valid certificate, the conditions within the method's limits, the
    // barometer's pressure.
    if (const std::string why = procedure::CheckReferences(lab_, Dev, started_); !why.empty()) {
        Error(why);
        return kBadInput;
    }
    // Remembered for the started event, which gives the atmospheric pressure only if the barometer
    // supplied it.
    const bool barometer = procedure::TakeBarometer(Dev);
    std::array<std::string, 4> docs;
    // A channel's own method document goes before the run's. StoreHistory applies the same rule,
    // so the conditions are checked against the documents that are stored.
    for (size_t c = 0; c < 4; ++c) docs[c] = p_.methodDocs[c].empty() ? p_.methodDoc : p_.methodDocs[c];
    const procedure::ConditionsCheck conditions = procedure::CheckConditions(lab_, Dev, docs, judged);
    if (!conditions.refusal.empty()) {
        Error(conditions.refusal);
        return kBadInput;
    }
    // A refusal has ended the run above; a deviation lets it go on, but it is written down with
    // the run, joined to those the procedure states, and said on the error stream.
    labRun_.deviation = conditions.deviation;
    labRun_.statements.deviations = procedure::JoinDeviations(conditions.deviation, labRun_.statements.deviations);
    if (!conditions.deviation.empty()) Error(conditions.deviation + " (recorded with the run)");
    if (const metrology::ReferenceStandard *entry = procedure::ConnectedCalibrator(lab_, Dev))
        refClass_ = metrology::CalibratorClass(entry->accuracy_class);
    // Taken after the checks, so that the time they need does not enter the estimate of the time
    // left.
    startedUs_ = plat_NowUs();
    std::string channels;
    // A list such as "1,3" fits both outputs: the line for a person as it is, and the JSON array
    // once in brackets.
    for (int c = 0; c < 4; ++c)
        if (Dev.Sens[c].IsOn && Dev.Sens[c].IsUsed) channels += (channels.empty() ? "" : ",") + std::to_string(c + 1);
    // A relay check has stages instead of points, so Dev.nPoints says nothing about it and 0 is
    // reported.
    const int points = p_.kind == Kind::Relay ? 0 : Dev.nPoints;
    Say(std::string("started: ") + KindName(p_.kind) +
            (p_.kind == Kind::Relay ? "" : ", " + std::to_string(points) + " points") +
            (channels.empty() ? "" : ", channels " + channels),
        std::string("{\"event\":\"started\",\"kind\":") + JsonText(KindName(p_.kind)) +
            ",\"points\":" + std::to_string(points) + ",\"channels\":[" + channels + "]" +
            (barometer ? ",\"p_atm_kpa\":" + JsonNumber(Dev.P_atm) : std::string()) + "}");
    // Indexed by Kind, so the order must stay Verification, Calibration, Relay, Hart; a new Kind
    // needs its entry here.
    static constexpr procedure::RunType kTypes[] = {procedure::RunType::Verification, procedure::RunType::Calibration,
                                                    procedure::RunType::Relay, procedure::RunType::Hart};
    // The started event is already out at this point; if the run cannot begin, the error follows
    // it and Execute releases the calibrator.
    if (!run_.Begin(kTypes[int(p_.kind)], p_.hartAsFound, rules)) {
        Error("the calibrator is not there to start the run");
        return kNoCalibrator;
    }
    return kPass;
}

// As "СТОП" after the session's regulation off: the cycle gets a moment to
// send the mode before the link is released.
void Session::AwaitModeSent() {
    // Ends as soon as the last mode sent is 0, the link is gone or the 3 s are over. The loop gets
    // no stop predicate on purpose of the send: stopSignal stays set after a signal, and would cut
    // each slice short while the mode still has to go out.
    const uint64_t until = plat_NowUs() + uint64_t(kStopGraceMs) * 1000u;
    while (LastSentMode != 0.0f && Dev.LinkState == LINK_FOUND && plat_NowUs() < until)
        plat_RunLoop(50, nullptr, nullptr);
}

// The calibrator as an operator would find it without a PC.
void Session::Release() {
    // Unhooked first, so that changes made while the library shuts down no longer reach the
    // session.
    Dev.OnChange = nullptr;
    ExitDll();
    // The link is removed before the folder because rmdir takes only an empty one. Clearing the
    // name makes a second call skip this part.
    if (!portDir_.empty()) {
        unlink((portDir_ + "/COM" + std::to_string(o_.port)).c_str());
        rmdir(portDir_.c_str());
        portDir_.clear();
        if (hadPorts_) setenv("TVM_PORTS", oldPorts_.c_str(), 1);
        else unsetenv("TVM_PORTS");
    }
}

// Follows the run to its end; a signal ends it as the operator's stop
// (SIGINT) or as the program's end.
void Session::Wait() {
    while (run_.Running() && !stopSignal) {
        plat_RunLoop(100, Done, nullptr);
        // Follows the record after each slice as well as at each change, so an end is noticed even
        // when no change was reported.
        run_.Follow();
        Progress();
    }
    // The loop leaves a run still running only on a signal, so stopSignal is set here. SIGINT
    // counts as the operator's stop, SIGTERM and SIGHUP as the end of the program.
    if (run_.Running())
        run_.End(stopSignal == SIGINT ? procedure::EndReason::Stopped : procedure::EndReason::ProgramEnding);
}

// A calibrator lost mid-run may still regulate at pressure in PC mode: it
// is waited for (as long as it was looked for at the start) and released
// when it answers again.  False when the program ends without that.
bool Session::AwaitRelease() {
    // Released: the calibrator answers, and took regulation off.
    auto released = [this] { return !run_.ReleaseOwed() && Dev.LinkState == LINK_FOUND && LastSentMode == 0.0f; };
    // In the usual case this is enough and the function returns without a word.
    AwaitModeSent();
    if (released()) return true;
    Say("calibrator lost; waiting up to " + std::to_string(o_.connectSeconds) + " s to release it",
        "{\"event\":\"waiting_release\",\"seconds\":" + std::to_string(o_.connectSeconds) + "}");
    const uint64_t deadline = plat_NowUs() + uint64_t(o_.connectSeconds) * 1000000u;
    // After a signal stopSignal is already set and the loop does not run at all, so an interrupted
    // run waits no longer than the 3 s above. A signal during the wait ends it as well.
    while (!released() && !stopSignal && plat_NowUs() < deadline) {
        plat_RunLoop(100, StopRequested, nullptr);
        run_.Follow();
        // Lost after the run's own end, found again: the settings read
        // took the calibrator's own mode into the record.
        if (!run_.ReleaseOwed() && Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS) Dev.Mode = 0;
    }
    if (released()) return true;
    // The time is named only when it ran out; after a signal the wait was cut short and the number
    // would be untrue.
    Error("the calibrator was not released: it did not answer again" +
          std::string(stopSignal ? "" : " within " + std::to_string(o_.connectSeconds) + " s") +
          " and may still regulate at pressure in PC mode");
    return false;
}

// The channels of a run's results as the ended event gives them (and the
// lines for a person in human): each channel's stored verdict, its largest
// error, why it does not pass, its hysteresis pairs and its contacts.
std::string Session::ChannelsJson(const procedure::RunResults &results, const TDev &dev, std::string &human) const {
    // Returns the JSON array and appends to human. The record is a parameter because the as-found
    // results belong to a kept copy, not to Dev.
    std::string json = "[";
    for (size_t k = 0; k < results.channels.size(); ++k) {
        const procedure::ChannelResult &v = results.channels[k];
        const TSensor &s = dev.Sens[v.channel];
        // As a float the value passes HasValue with its no-value limit, and prints in the short
        // form of a float.
        const float maxErr = float(v.maxErr_pct);
        // Name holds two texts, in the first 40 bytes and from byte 40 on; each is bounded because
        // it may fill its part without a terminator.
        human += "\n  channel " + std::to_string(v.channel + 1) + "  " + Utf8(s.Name, 40) + " " +
                 Utf8(s.Name + 40, 40) + "  serial " + Utf8(s.SN, sizeof s.SN) + "  " +
                 metrology::VerdictKey(v.verdict);
        if (HasValue(maxErr)) human += "  largest error " + Fixed(maxErr, 3) + " %";
        if (!v.why.empty()) human += "  (" + v.why + ")";
        json += std::string(k ? "," : "") + "{\"channel\":" + std::to_string(v.channel + 1) +
                ",\"serial\":" + JsonText(Utf8(s.SN, sizeof s.SN)) +
                ",\"verdict\":" + JsonText(metrology::VerdictKey(v.verdict)) +
                ",\"max_error_pct\":" + JsonNumber(maxErr);
        if (!v.hysteresis.empty()) {
            const float limit = float(v.hystLimit_pct);
            human += "\n    hysteresis (limit " + Fixed(limit, 3) + " %):";
            json += ",\"hysteresis_limit_pct\":" + JsonNumber(limit) + ",\"hysteresis\":[";
            for (size_t n = 0; n < v.hysteresis.size(); ++n) {
                const metrology::HysteresisPoint &h = v.hysteresis[n];
                human += "  " + Fixed(float(h.nominal), 0) + " % " + Fixed(float(h.hyst_pct), 3) + " % " +
                         metrology::VerdictKey(h.verdict);
                json += std::string(n ? "," : "") + "{\"set_pct\":" + JsonNumber(float(h.nominal)) +
                        ",\"up_index\":" + std::to_string(h.up) + ",\"down_index\":" + std::to_string(h.down) +
                        ",\"hysteresis_pct\":" + JsonNumber(float(h.hyst_pct)) +
                        ",\"verdict\":" + JsonText(metrology::VerdictKey(h.verdict)) + "}";
            }
            json += "]";
        }
        // In a relay run the array is there for each channel, and is empty when neither contact
        // was checked.
        if (results.rules.relay) {
            json += ",\"contacts\":[";
            bool first = true;
            for (size_t n = 0; n < 2; ++n) {
                const procedure::ContactResult &c = v.contacts[n];
                // An unchecked contact is left out, so the comma depends on first and not on n:
                // with only contact 2 checked there is none before it.
                if (!c.checked) continue;
                json += std::string(first ? "" : ",") + "{\"contact\":" + std::to_string(n + 1) +
                        ",\"on_kpa\":" + JsonNumber(float(c.on_kPa)) + ",\"off_kpa\":" + JsonNumber(float(c.off_kPa)) +
                        ",\"verdict\":" + JsonText(metrology::VerdictKey(c.judged.verdict)) + "}";
                first = false;
            }
            json += "]";
        }
        json += "}";
    }
    return json + "]";
}

// The report library's messages: shown, and the last one named in the error.
struct ReportMessages {
    // Passed to the library as the callback's context; last is overwritten by each message, so
    // after a failure it holds the latest one.
    FILE *err;
    std::string last;
};

void ReportMessage(int32_t, const char *, const char *text, void *ctx) {
    auto *m = static_cast<ReportMessages *>(ctx);
    m->last = Utf8(text);
    std::fprintf(m->err, "tvmrun: report: %s\n", m->last.c_str());
}

bool Session::WriteProtocol(std::string &path) {
    // A HART run has no kind of its own in the protocol and is written as a verification; the
    // history does tell it apart.
    const int32_t kind = p_.kind == Kind::Relay         ? XLR_KIND_RELAY
                         : p_.kind == Kind::Calibration ? XLR_KIND_CALIBRATION
                                                        : XLR_KIND_VERIFICATION;
    // The document of each channel's method, found by the sensor's name.
    procedure::MethodDocFn doc = [this](const std::string &name) {
        // Channels are compared by the first 40 bytes of the name. If two sensors share a name,
        // the first one with a document of its own decides.
        for (int c = 0; c < 4; ++c)
            if (!p_.methodDocs[size_t(c)].empty() && Utf8(Dev.Sens[c].Name, 40) == name)
                return p_.methodDocs[size_t(c)];
        return p_.methodDoc;
    };
    // The second record of each pair is filled, and handed to the library, only when the run has
    // an as-found pass.
    static TAllTextToExcel rec, found;
    static TAllHystToExcel hyst, hystFound;
    procedure::LabNote note;
    note.rule = labRun_.rule;
    note.certOverdue = labRun_.certOverdue;
    note.hystLimit = labRun_.hystLimit;
    for (int k = 0; k < 2; ++k) {
        note.relayTol[k] = labRun_.relayTol[k];
        note.relayResetTol[k] = labRun_.relayResetTol[k];
    }
    note.statements = labRun_.statements;  // a draft: authorised in the history
    note.refModel = labRun_.refModel;
    note.refClass = refClass_;
    procedure::AssembleReport(rec, Dev, kind, doc, run_.Results(), note);
    procedure::AssembleHysteresis(hyst, Dev, run_.Results());
    const TDev *asFound = run_.AsFound();
    if (asFound) {
        // Set after rec is assembled, so the record of the final points is built without the mark,
        // while the as-found record and the statements below are built with it.
        note.asFound = true;
        static TDev foundDev;  // AssembleReport takes a record it may touch
        foundDev = *asFound;
        procedure::AssembleReport(found, foundDev, kind, doc, run_.AsFoundResults(), note);
        procedure::AssembleHysteresis(hystFound, *asFound, run_.AsFoundResults());
    }
    const std::string certificate = procedure::ReferenceLine(labRun_.certNo, labRun_.certDate, labRun_.certIssuer,
                                                             labRun_.certDue, labRun_.certOverdue);
    char number[80] = "", line[240] = "";
    // The number was put into labRun_ by StoreHistory, so the history has to be written before the
    // protocol.
    procedure::PutText(number, labRun_.protocolNo);
    procedure::PutText(line, certificate);
    SetReportLabNote(number, line);
    procedure::StatementTexts statements;
    procedure::ReportStatements(note, kind, statements);
    SetReportStatements(&statements.view);
    setenv("TVM_NO_SHOW", "1", 1);  // written for a script, never opened
    // Straight into the folder or file asked for: nothing is staged beside
    // the program, and no other run's protocol is ever replaced.
    const bool toFolder = o_.protocolFolder;
    // Exactly one of the two is given and the other cleared. The choice was made by Run before the
    // start and is not looked up again.
    SetReportProtocolDir(toFolder ? o_.protocol.c_str() : nullptr);
    SetReportProtocolFile(toFolder ? nullptr : o_.protocol.c_str());
    ReportMessages messages{err_, {}};
    SetReportMessageProc(ReportMessage, &messages);
    const int32_t rc = FormReportHyst(&rec, &hyst, asFound ? &found : nullptr, asFound ? &hystFound : nullptr);
    // messages is a local object, so the callback must be gone before this function returns. The
    // two targets are cleared with it, as they would otherwise stay set in the library.
    SetReportMessageProc(nullptr, nullptr);
    SetReportProtocolDir(nullptr);
    SetReportProtocolFile(nullptr);
    if (rc != 0) {
        const std::string why = messages.last.empty() ? "" : ": " + messages.last;
        Error((o_.protocol.empty() ? "the protocol was not written" : "the protocol cannot go to " + o_.protocol) +
              why + " (report library code " + std::to_string(rc) + ")");
        return false;
    }
    // Set before the PDF is tried: if the conversion fails, the step counts as failed, but the
    // ended event still names the workbook.
    path = GetLastReportPath();
    if (o_.pdf) {
        const int32_t pdf = ConvertReportToPdf(path.c_str());
        if (pdf != 0) {
            Error("no PDF of the protocol (" +
                  std::string(pdf == -1 ? "LibreOffice is not installed" : "conversion failed") + ")");
            return false;
        }
    }
    return true;
}

bool Session::StoreHistory(int64_t &id) {
    // No history wanted is no failure, so the exit status is not affected.
    if (!db_) return true;
    std::array<std::string, 4> docs;
    for (size_t c = 0; c < 4; ++c) docs[c] = p_.methodDocs[c].empty() ? p_.methodDoc : p_.methodDocs[c];
    const int32_t kind = p_.kind == Kind::Relay         ? HIST_KIND_RELAY
                         : p_.kind == Kind::Hart        ? HIST_KIND_HART
                         : p_.kind == Kind::Calibration ? HIST_KIND_CALIBRATION
                                                        : HIST_KIND_CHECK;
    // One time for both the protocol number and the stored end of the run.
    const int64_t ended = std::time(nullptr);
    std::string why;
    // The lab's server gives the number when there is one, else the local file. Without a number
    // the run is still stored. The number goes into labRun_ before the copy below, so both passes
    // and the protocol carry the same one.
    if (!(link_ ? link_->TakeNumber(lab_.protocol_format, ended, labRun_.protocolNo, why)
                : procedure::TakeProtocolNumber(db_, lab_.protocol_format, ended, labRun_.protocolNo, why)))
        Error("no protocol number: " + why);
    // As found and as left: two runs of one job under the one protocol's number.
    procedure::LabRun lab = labRun_;
    procedure::FundFor(lab_, Dev, &p_.params.sens, lab);
    const TDev *asFound = run_.AsFound();
    const int64_t foundEnded = run_.AsFoundEndedAt();
    // A job ended before its points as left is its as-found run.
    if (p_.hartAsFound && !asFound) lab.jobStage = HIST_STAGE_AS_FOUND;
    if (asFound) {
        lab.jobStage = HIST_STAGE_AS_FOUND;
        // The as-found run is stored first because its id becomes the jobId of the as-left run. If
        // that fails, foundId_ is 0, the as-left run is stored all the same, and the last line
        // reports the failure.
        if (procedure::StoreRun(db_, *asFound, kind, run_.AsFoundResults(), started_, foundEnded, docs, &foundId_,
                                lab) != HIST_OK) {
            Error(std::string("the points as found are not kept in the history: ") + hist_LastError(db_));
            foundId_ = 0;
        }
        lab.jobStage = HIST_STAGE_AS_LEFT;
        lab.jobId = foundId_;
    }
    // The second pass begins where the first ended: as found from 10:00 to 10:40 and as left from
    // 10:40 on.
    const int64_t started = asFound ? foundEnded : started_;
    if (procedure::StoreRun(db_, Dev, kind, run_.Results(), started, ended, docs, &id, lab) != HIST_OK) {
        Error(std::string("the run is not kept in the history: ") + hist_LastError(db_));
        return false;
    }
    return asFound == nullptr || foundId_ != 0;
}

// outcome: how the run ended (kPass: it ran to its end).  The verdicts
// are the session's results, judged once when the run ended.
int Session::Finish(int outcome, bool complete) {
    ClearProgress();
    const procedure::RunResults &results = run_.Results();
    int64_t historyId = 0;
    // Before WriteProtocol, which prints the protocol number taken here. An interrupted run is
    // stored too, but gets no protocol.
    bool written = StoreHistory(historyId);
    SendHistory();
    std::string protocol;
    // WriteProtocol stands on the left of && so that it runs even when the history has failed.
    if (complete) written = WriteProtocol(protocol) && written;

    int status = outcome;
    std::string result;
    if (outcome == kPass) {
        // Only a pass is a pass: a conditional one is not signed as such here.
        const bool allPass = results.verdict == metrology::Verdict::Pass;
        // A conditional pass therefore gives "fail" and the status of a failed channel; the
        // event's verdict field still names what it was.
        status = allPass ? kPass : kFail;
        result = allPass ? "pass" : "fail";
        // A lost protocol or history record changes the exit status but not the result: the event
        // can say "pass" with the status of bad input. For a run that did not reach its end the
        // outcome's own status stays.
        if (!written) status = kBadInput;
    } else {
        result = outcome == kInterrupted ? "interrupted" : outcome == kNoCalibrator ? "calibrator_lost" : "fail";
    }
    std::string human = std::string("ended: ") + result;
    std::string json = "{\"event\":\"ended\",\"outcome\":" + JsonText(result) + ",\"exit\":" + std::to_string(status) +
                       ",\"reason\":" + JsonText(procedure::EndReasonKey(run_.Ended().reason)) +
                       ",\"complete\":" + (complete ? "true" : "false") +
                       ",\"verdict\":" + JsonText(metrology::VerdictKey(results.verdict)) +
                       ",\"rule_name\":" + JsonText(metrology::RuleName(results.rules.rule)) + ",\"channels\":";
    json += ChannelsJson(results, Dev, human);
    if (!protocol.empty()) {
        human += "\n  protocol " + protocol;
        json += ",\"protocol\":" + JsonText(protocol);
    }
    if (!labRun_.protocolNo.empty()) {
        human += "\n  protocol number " + labRun_.protocolNo;
        json += ",\"protocol_no\":" + JsonText(labRun_.protocolNo);
    }
    // The key is given only for a rule other than the simple one; rule_name above is always there.
    if (labRun_.rule != metrology::Rule::Simple) json += ",\"rule\":" + JsonText(metrology::RuleKey(labRun_.rule));
    if (const TDev *asFound = run_.AsFound()) {
        // The transmitters as they came: judged alike, for the record; the
        // exit status goes by the points as left.
        human += "\n  as found:";
        json += ",\"as_found\":";
        std::string lines;
        json += ChannelsJson(run_.AsFoundResults(), *asFound, lines);
        human += lines;
        // 0 means that the as-found run was not stored, so no id is shown.
        if (foundId_) {
            human += "\n  history run " + std::to_string(foundId_) + " (as found)";
            json += ",\"as_found_history_id\":" + std::to_string(foundId_);
        }
    }
    if (historyId) {
        human += "\n  history run " + std::to_string(historyId) + (run_.AsFound() ? " (as left)" : "");
        json += ",\"history_id\":" + std::to_string(historyId);
    }
    if (!run_.Ended().text.empty()) {
        human += "\n  " + run_.Ended().text;
        json += ",\"error\":" + JsonText(run_.Ended().text);
    }
    Say(human, json + "}");
    return status;
}

int Session::Execute() {
    // Both come before the calibrator is spoken to, so bad settings or a history that cannot be
    // opened leave it untouched.
    if (!LoadLab() || !OpenHistory()) return kBadInput;
    // Runs on every return below. current is cleared first so that no callback finds a session on
    // its way out, and the link goes before the database it was opened on.
    struct Cleanup {
        Session &s;
        ~Cleanup() {
            current = nullptr;
            s.link_.reset();
            hist_Close(s.db_);
            s.db_ = nullptr;
        }
    } cleanup{*this};
    // Asked before the run, so that a missing converter does not come to light only when the
    // measurements are done.
    if (o_.pdf && ReportPdfAvailable() != 1) {
        Error("--pdf needs LibreOffice (soffice), which is not installed");
        return kBadInput;
    }
    // Needed before Connect, whose change callback finds the session through it.
    current = this;
    if (!RestrictPort()) {
        // RestrictPort may have failed half way, with the folder made but no link in it; Release
        // removes what is there.
        Release();
        return kNoCalibrator;
    }
    int rc = Connect();
    if (rc == kPass) rc = Start();
    if (rc != kPass) {
        Release();
        // The other failures have already been said through Error; an interruption has not, and
        // gets its ended event here.
        if (rc == kInterrupted)
            Say("ended: interrupted", "{\"event\":\"ended\",\"outcome\":\"interrupted\",\"exit\":4}");
        return rc;
    }
    Wait();
    // Stops the progress line, which would otherwise be drawn again while AwaitRelease lets the
    // loop run.
    task_ = 0;
    // Release follows whether or not the calibrator answered; a failure has been reported inside.
    AwaitRelease();
    // The link is given up before the history and the protocol are written. Finish still reads the
    // measurements from Dev, which must therefore not be cleared in between.
    Release();
    const procedure::RunEnd &end = run_.Ended();
    if (end.reason == procedure::EndReason::HartError && end.errorCode == 1)
        Error("no HART device answered");  // the library gave the run up
    return Finish(Outcome(), end.Complete());
}

// The exit status by how the run ended; kPass: it ran to its end (the
// verdicts decide), as does a HART run whose ranges were refused.
int Session::Outcome() const {
    using procedure::EndReason;
    // kPass does not mean that the channels pass, only that Finish is to decide by the verdicts.
    // The default takes in both ends that Wait sets on a signal.
    switch (run_.Ended().reason) {
    case EndReason::Complete:
    case EndReason::RangeRefused: return kPass;
    case EndReason::LinkLost: return kNoCalibrator;
    case EndReason::HartError: return kFail;
    default: return kInterrupted;
    }
}

}  // namespace

int ApplyProcedure(TDev &dev, const Procedure &p, procedure::Range *range) {
    // On a refusal the mode, the points and the HART settings below are left as they were, and the
    // caller must not start a run.
    const int rc = procedure::Apply(dev, p.params, range);
    if (rc != 0) return rc;
    dev.PovMode = p.kind == Kind::Relay ? 1 : 0;
    if (p.kind != Kind::Relay) procedure::SetPoints(dev, p.points);
    if (p.kind == Kind::Hart) {
        // As found first: the trim waits for the second pass.
        dev.PovH_Tune = p.hartTrim && !p.hartAsFound;
        // Results from an earlier run in the same record are wiped, so that they cannot be taken
        // for this one's.
        std::memset(dev.Result, 0, sizeof dev.Result);
        std::memset(dev.Relay, 0, sizeof dev.Relay);
        dev.Trim_Corridor = p.trimCorridor;
        dev.Trim_Time = p.trimTime;
    }
    return 0;
}

namespace {

// The laboratory's settings as a run would read them.
std::string LabSettingsPath() {
    // The same choice as in Session::LoadLab; the two must stay alike, or --check would look at
    // another file than the run.
    if (const char *env = std::getenv("TVM_LAB_SETTINGS"); env && *env) return env;
    return metrology::DefaultLabPath();
}

// --check: the procedure, then the laboratory's settings a run reads with
// their register of reference standards, listed; a fault in them (an
// unsound entry named) is exit status 2 as the procedure's are.
int CheckOnly(const Options &o, const Procedure &p, FILE *out, FILE *err) {
    metrology::LabSettings lab;
    std::string why;
    const std::string path = LabSettingsPath();
    // Stricter than a run: without the unusable flag any fault LoadLab reports ends the check,
    // where a run would go on with the sound values.
    if (!path.empty() && !metrology::LoadLab(path, lab, why)) {
        std::fprintf(err, "tvmrun: laboratory settings %s:\n%s\n", path.c_str(), why.c_str());
        return kBadInput;
    }
    std::fprintf(out, "%s: %s, %zu points, fit to run\n", o.procedure.c_str(), KindName(p.kind), p.points.size());
    for (const metrology::ReferenceStandard &r : lab.calibrators)
        std::fprintf(out, "reference: %s, certificate %s, due %s\n", metrology::EntryName(r).c_str(),
                     r.certificate.c_str(), r.due.c_str());
    for (const metrology::AuxInstrument &a : lab.auxiliaries)
        std::fprintf(out, "conditions: %s, certificate %s, due %s\n", metrology::EntryName(a).c_str(),
                     a.certificate.c_str(), a.due.c_str());
    return kPass;
}

}  // namespace

int Run(const std::vector<std::string> &args, FILE *out, FILE *err) {
    Options o;
    // 1 (help given) ends as a success, -1 as bad input, and 0 falls through to the run.
    if (const int r = ParseOptions(args, o, out, err)) return r > 0 ? kPass : kBadInput;
    Procedure p;
    const std::vector<Fault> faults = ReadProcedure(o.procedure, p);
    if (!faults.empty()) {
        for (const Fault &f : faults) {
            if (f.line > 0) std::fprintf(err, "%s:%d: %s\n", o.procedure.c_str(), f.line, f.text.c_str());
            else std::fprintf(err, "%s: %s\n", o.procedure.c_str(), f.text.c_str());
        }
        return kBadInput;
    }
    // Before the protocol target is examined and the signal handlers are set: a check needs
    // neither.
    if (o.check) return CheckOnly(o, p, out, err);
    if (!o.protocol.empty()) {
        // Refused before the calibrator is connected, so that a run is not spent on a protocol
        // that has nowhere to go.
        if (const std::string why = CheckProtocolTarget(o.protocol); !why.empty()) {
            std::fprintf(err, "tvmrun: --protocol %s: %s\n", o.protocol.c_str(), why.c_str());
            return kBadInput;
        }
        o.protocolFolder = IsDir(o.protocol);
    }
    // A signal left from an earlier call in the same process would stop this run at once.
    stopSignal = 0;
    struct sigaction sa {
    }, old[3];
    // The flags stay zero, so SA_RESTART is not set and a blocking system call returns when a
    // signal arrives, which lets the loops see stopSignal.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    const int sigs[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 3; ++k) sigaction(sigs[k], &sa, &old[k]);
    struct sigaction ign {
    }, oldPipe;
    // If the reader of standard output goes away, the next write would kill the process, with no
    // chance to turn regulation off. Ignored, the write merely fails and the run ends in order.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &oldPipe);
    Session s(o, p, out, err);
    const int rc = s.Execute();
    // After Execute, which has released the calibrator by then: until that point a signal must
    // still lead to an orderly stop. The caller gets back the handlers it had.
    for (int k = 0; k < 3; ++k) sigaction(sigs[k], &old[k], nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    return rc;
}

}  // namespace tvmrun
