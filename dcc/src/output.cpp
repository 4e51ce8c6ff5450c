// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a certificate whole, its identifier kept in the history file, the
// laboratory read from its settings file, and the export in one call.
#include <dcc/dcc.h>

#include "text.h"

#include <metrology/labsettings.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dcc {

namespace {

// Turns one stored run and channel into a certificate file on disk. Export drives the work: it
// loads the run, plus the as-found partner of an as-left run, builds the XML once with a dummy
// identifier to catch refusals, then obtains the lasting identifier, builds again and hands the
// text to WriteFile. CertificateId keeps one UUID per run and channel in the history database, so
// a repeated export carries the same one. WriteFile goes through a temporary file and a rename, so
// readers of the target see the old file or the new one.
std::string errno_text(int e) { return std::strerror(e); }

// Used for the error text only: "a.xml" gives ".", "/a.xml" gives "/", "/x/a.xml" gives "/x".
std::string folder_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may accept only part of the buffer, so the loop moves on by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Returns an empty string when the system gives no random bytes; CertificateId tests for that
// before it stores anything.
std::string new_uuid() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += size_t(n);
    }
    // Only the top bits are fixed: 0xAB becomes 0x4B here, and a b[8] of 0xFF becomes 0xBF below.
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the closing zero.
    char out[37];
    snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// sqlite3_close refuses while statements are still open, so a Stmt must be declared after its Db
// and thus destroyed before it.
struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// The stored identifier, or "" when there is none (or no table yet).
bool read_id(sqlite3 *db, int64_t run_id, int ch, std::string &uuid) {
    // uuid is assigned only when a row is found; otherwise it keeps the caller's value, so callers
    // pass it in empty. A missing table counts as success without an identifier, any other prepare
    // error as failure.
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT uuid FROM dcc_id WHERE run_id = ?1 AND ch = ?2", -1, &raw, nullptr) != SQLITE_OK)
        return std::strstr(sqlite3_errmsg(db), "no such table") != nullptr;
    Stmt s(raw);
    sqlite3_bind_int64(raw, 1, run_id);
    sqlite3_bind_int(raw, 2, ch);
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(raw, 0);
        uuid = t ? reinterpret_cast<const char *>(t) : "";
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

bool WriteFile(const std::string &text, const std::string &target, const std::string &name_in_folder,
               std::string *written, std::string &err) {
    if (target.empty()) {
        err = "no output file given";
        return false;
    }
    std::string path = target;
    // lstat looks at the entry itself, so a link is seen as a link and not as what it points to.
    // With target "out" an existing folder, the path becomes "out/" plus name_in_folder.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path = (path.back() == '/' ? path : path + "/") + name_in_folder;
    // Checked again because the path may now be a file inside the folder. When nothing exists
    // there, lstat fails and the file is simply new.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            err = path + ": is a symbolic link; not followed, nothing written";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = path + ": not a regular file; nothing written";
            return false;
        }
    }
    std::string folder = folder_of(path);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // mkstemp fills in the six X characters in place, so tmp then holds the real name.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = folder + ": cannot write a file there (" + errno_text(errno) + "); nothing written";
        return false;
    }
    // The mask can be read only by setting it, and it belongs to the whole process, so it is put
    // back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file with mode 0600; this gives it the mode of an ordinary new file, for
    // instance 0644 under a mask of 022.
    fchmod(fd, 0666 & ~mask);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    // Saved here because close may overwrite errno.
    int e = errno;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        // ok still true means that rename was the step that failed, so its errno replaces the
        // saved one. It is taken before unlink can change it.
        if (ok) e = errno;
        unlink(tmp.c_str());
        err = path + ": cannot be written (" + errno_text(e) + "); nothing written";
        return false;
    }
    if (written) *written = path;
    return true;
}

bool CertificateId(const std::string &db_path, int64_t run_id, int ch, std::string &uuid, std::string &err) {
    // The emptiness test after the first read_id relies on this.
    uuid.clear();
    sqlite3 *raw = nullptr;
    // Never create a database: the history file must exist already.
    int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // sqlite3_open_v2 usually returns a handle even on failure, and that handle needs closing too,
    // so ownership is taken before rc is looked at.
    Db db(raw);
    if (rc != SQLITE_OK) {
        err = db_path + ": cannot keep the certificate's identifier (" + (raw ? sqlite3_errmsg(raw) : "") + ")";
        return false;
    }
    // Waits up to five seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);
    if (!read_id(raw, run_id, ch, uuid)) {
        err = db_path + ": " + sqlite3_errmsg(raw);
        return false;
    }
    if (!uuid.empty()) return true;
    std::string fresh = new_uuid();
    if (fresh.empty()) {
        err = "no random numbers for the certificate's identifier";
        return false;
    }
    // The primary key on (run_id, ch) is what lets INSERT OR IGNORE below keep an earlier row and
    // drop the new one.
    const char *sql =
        "CREATE TABLE IF NOT EXISTS dcc_id (run_id INTEGER NOT NULL, ch INTEGER NOT NULL, uuid TEXT NOT NULL, "
        "PRIMARY KEY (run_id, ch)) WITHOUT ROWID;";
    if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = db_path + ": cannot keep the certificate's identifier (" + sqlite3_errmsg(raw) + "); nothing written";
        return false;
    }
    sqlite3_stmt *ins = nullptr;
    if (sqlite3_prepare_v2(raw, "INSERT OR IGNORE INTO dcc_id (run_id, ch, uuid) VALUES (?1, ?2, ?3)", -1, &ins,
                           nullptr) != SQLITE_OK) {
        err = db_path + ": " + sqlite3_errmsg(raw);
        return false;
    }
    Stmt s(ins);
    sqlite3_bind_int64(ins, 1, run_id);
    sqlite3_bind_int(ins, 2, ch);
    sqlite3_bind_text(ins, 3, fresh.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_DONE also comes back when the insert was ignored, so success here does not prove that
    // fresh is the stored identifier.
    if (sqlite3_step(ins) != SQLITE_DONE) {
        err = db_path + ": cannot keep the certificate's identifier (" + sqlite3_errmsg(raw) + "); nothing written";
        return false;
    }
    // Another exporter may have been first: whichever row is stored counts.
    if (!read_id(raw, run_id, ch, uuid) || uuid.empty()) {
        err = db_path + ": " + sqlite3_errmsg(raw);
        return false;
    }
    return true;
}

std::string DefaultLabPath() { return metrology::DefaultLabPath(); }

bool LoadLabInfo(const std::string &ini_path, LabInfo &lab) {
    metrology::LabSettings s;
    std::string err;
    const bool ok = metrology::LoadLab(ini_path, s, err);  // what was bad keeps its default
    lab.Name = s.name;
    lab.Address = s.address;
    // An empty country leaves the caller's value, by default "RU"; the other three fields are
    // overwritten even with empty texts, for which the writer has its own handling.
    if (!s.country.empty()) lab.Country = s.country;
    lab.AccreditationId = s.accreditation;
    return ok;
}

// Channels count from 0 in the code and from 1 in names: run 12, channel 0 gives
// "run-12-channel-1.dcc.xml".
std::string FileName(int64_t run_id, int ch) {
    return "run-" + std::to_string(run_id) + "-channel-" + std::to_string(ch + 1) + ".dcc.xml";
}

bool Export(const std::string &db_path, int64_t run_id, int ch, const LabInfo &lab, const std::string &target,
            std::string *written, std::string &err) {
    char buf[512] = "";
    // A certificate's identifier is kept beside the run in the history
    // file; a lab's server keeps none.
    if (hist_IsServer(db_path.c_str())) {
        hist_ServerLabel(db_path.c_str(), buf, sizeof buf);
        err = std::string(buf) + ": certificates are made from a station's own history file";
        return false;
    }
    TvmHistory *h = nullptr;
    if (hist_Open(db_path.c_str(), HIST_OPEN_READONLY, &h, buf, sizeof buf) != HIST_OK) {
        err = buf;
        return false;
    }
    auto run = std::make_unique<HistRun>();
    int rc = hist_LoadRun(h, run_id, run.get());
    if (rc != HIST_OK) {
        err = rc == HIST_E_NOTFOUND ? "no run " + std::to_string(run_id) + " in " + db_path : hist_LastError(h);
        hist_Close(h);
        return false;
    }
    // An as-left run's certificate also shows the points as found.
    std::unique_ptr<HistRun> found;
    // Without a partner run the certificate is built without an as-found part; a partner that
    // exists but cannot be loaded stops the export.
    int64_t other = 0;
    if (run->JobStage == HIST_STAGE_AS_LEFT && hist_JobPartner(h, run_id, &other) == HIST_OK && other) {
        found = std::make_unique<HistRun>();
        if (hist_LoadRun(h, other, found.get()) != HIST_OK) {
            err = hist_LastError(h);
            hist_Close(h);
            return false;
        }
    }
    // The read-only handle is closed before CertificateId opens the same file for writing.
    hist_Close(h);
    Options opt;
    opt.Lab = lab;
    // Options only borrows this pointer; found must outlive both Build calls.
    opt.AsFound = found.get();
    std::string xml;
    // Refusals that need no identifier come first: nothing is stored for them.
    opt.Uuid = "-";
    if (!Build(*run, ch, opt, xml, err)) return false;
    if (!CertificateId(db_path, run_id, ch, opt.Uuid, err)) return false;
    if (!Build(*run, ch, opt, xml, err)) return false;
    return WriteFile(xml, target, FileName(run_id, ch), written, err);
}

}  // namespace dcc
