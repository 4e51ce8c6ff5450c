// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a certificate whole, its identifier kept in the history (a
// station's file or the lab's server), the laboratory read from its
// settings file, and the export in one call.
#include <dcc/dcc.h>

#include <dcc/sign.h>

#include "text.h"

#include <metrology/labsettings.h>

#include <fcntl.h>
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

struct HistClose {
    void operator()(TvmHistory *h) const { hist_Close(h); }
};
using History = std::unique_ptr<TvmHistory, HistClose>;

// The history as messages name it: the file's path, or the server without
// its password.
std::string place_of(const std::string &where) {
    if (!hist_IsServer(where.c_str())) return where;
    char buf[512] = "";
    hist_ServerLabel(where.c_str(), buf, sizeof buf);
    return buf;
}

// A history's message without the place it begins with (the caller names it).
std::string reason(std::string text, const std::string &place) {
    if (text.compare(0, place.size() + 2, place + ": ") == 0) text.erase(0, place.size() + 2);
    return text;
}

History open_history(const std::string &where, int mode, std::string &err, int *code = nullptr) {
    char buf[512] = "";
    TvmHistory *h = nullptr;
    const int rc = hist_Open(where.c_str(), mode, &h, buf, sizeof buf);
    if (rc != HIST_OK) err = buf;
    if (code) *code = rc;
    return History(h);
}

// The identifier through h, opened read-only: a file that holds none yet
// for the run and channel is opened again for writing to keep a new one.
bool take_id(History &h, const std::string &where, int64_t run_id, int ch, std::string &uuid, std::string &err) {
    const std::string place = place_of(where);
    char buf[40] = "";
    int rc = hist_CertificateId(h.get(), run_id, ch, buf, sizeof buf);
    if (rc == HIST_E_READONLY) {
        std::string why;
        History w = open_history(where, HIST_OPEN_WRITE, why);
        if (!w) {
            err = place + ": cannot keep the certificate's identifier (" + reason(why, place) + "); nothing written";
            return false;
        }
        h = std::move(w);
        rc = hist_CertificateId(h.get(), run_id, ch, buf, sizeof buf);
    }
    if (rc == HIST_E_NOTFOUND) {
        err = "no run " + std::to_string(run_id) + " in " + place;
        return false;
    }
    if (rc != HIST_OK) {
        err = place + ": cannot keep the certificate's identifier (" + reason(hist_LastError(h.get()), place) +
              "); nothing written";
        return false;
    }
    uuid = buf;
    return true;
}

// A certificate issued is an entry of the run's audit trail.  A history
// this user may not write takes none (nor can this user change it).
bool record_certificate(const std::string &where, int64_t run_id, int ch, const std::string &uuid,
                        const std::string &path, const std::string &signer, std::string &err) {
    std::string why;
    int code = HIST_OK;
    History w = open_history(where, HIST_OPEN_WRITE, why, &code);
    if (code == HIST_E_READONLY) return true;
    const std::string what = "certificate of channel " + std::to_string(ch + 1) + " (identifier " + uuid +
                             ") written to " + path + (signer.empty() ? "" : ", signed by " + signer);
    if (w &&
        hist_AuditAppend(w.get(), HIST_AUDIT_CERTIFICATE, run_id, nullptr, what.c_str(), nullptr, nullptr) == HIST_OK)
        return true;
    const std::string place = place_of(where);
    err = path + ": written, but the audit trail of " + place + " did not take it (" +
          reason(w ? hist_LastError(w.get()) : why, place) + ")";
    return false;
}

// A re-issue names the certificate it replaces: that of the same channel of
// the replaced run, its identifier kept (made now if it was never issued).
// A replaced run this store does not hold is named by its identity.
bool replaced_id(History &h, const std::string &where, const HistRun &run, int ch, std::string &uuid,
                 std::string &err) {
    uuid.clear();
    const std::string replaces(run.Replaces, strnlen(run.Replaces, sizeof run.Replaces));
    if (replaces.empty()) return true;
    int64_t old = 0;
    if (hist_FindRun(h.get(), replaces.c_str(), &old) != HIST_OK) {
        err = hist_LastError(h.get());
        return false;
    }
    if (!old) {
        uuid = replaces;
        return true;
    }
    return take_id(h, where, old, ch, uuid, err);
}

}  // namespace

bool WriteFile(const std::string &text, const std::string &target, const std::string &name_in_folder,
               std::string *written, std::string &err) {
    if (target.empty()) {
        err = "no output file given";
        return false;
    }
    std::string path = target;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        path = (path.back() == '/' ? path : path + "/") + name_in_folder;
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
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = folder + ": cannot write a file there (" + errno_text(errno) + "); nothing written";
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    int e = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        if (ok) e = errno;
        unlink(tmp.c_str());
        err = path + ": cannot be written (" + errno_text(e) + "); nothing written";
        return false;
    }
    if (written) *written = path;
    return true;
}

bool CertificateId(const std::string &db_path, int64_t run_id, int ch, std::string &uuid, std::string &err) {
    uuid.clear();
    History h = open_history(db_path, HIST_OPEN_READONLY, err);
    return h && take_id(h, db_path, run_id, ch, uuid, err);
}

std::string DefaultLabPath() { return metrology::DefaultLabPath(); }

bool LoadLabInfo(const std::string &ini_path, LabInfo &lab) {
    metrology::LabSettings s;
    std::string err;
    const bool ok = metrology::LoadLab(ini_path, s, err);  // what was bad keeps its default
    lab.Name = s.name;
    lab.Address = s.address;
    if (!s.country.empty()) lab.Country = s.country;
    lab.AccreditationId = s.accreditation;
    lab.SignKey = s.sign_key;
    return ok;
}

// Channels count from 0 in the code and from 1 in names: run 12, channel 0 gives
// "run-12-channel-1.dcc.xml".
std::string FileName(int64_t run_id, int ch) {
    return "run-" + std::to_string(run_id) + "-channel-" + std::to_string(ch + 1) + ".dcc.xml";
}

bool Export(const std::string &db_path, int64_t run_id, int ch, const LabInfo &lab, const std::string &target,
            std::string *written, std::string &err) {
    ExportOptions options;
    options.Lab = lab;
    return Export(db_path, run_id, ch, options, target, written, err);
}

bool Export(const std::string &db_path, int64_t run_id, int ch, const ExportOptions &options, const std::string &target,
            std::string *written, std::string &err) {
    History h = open_history(db_path, HIST_OPEN_READONLY, err);
    if (!h) return false;
    auto run = std::make_unique<HistRun>();
    int rc = hist_LoadRun(h.get(), run_id, run.get());
    if (rc != HIST_OK) {
        err = rc == HIST_E_NOTFOUND ? "no run " + std::to_string(run_id) + " in " + place_of(db_path)
                                    : hist_LastError(h.get());
        return false;
    }
    // An as-left run's certificate also shows the points as found.
    std::unique_ptr<HistRun> found;
    int64_t other = 0;
    if (run->JobStage == HIST_STAGE_AS_LEFT && hist_JobPartner(h.get(), run_id, &other) == HIST_OK && other) {
        found = std::make_unique<HistRun>();
        if (hist_LoadRun(h.get(), other, found.get()) != HIST_OK) {
            err = hist_LastError(h.get());
            return false;
        }
    }
    Options opt;
    opt.Lab = options.Lab;
    opt.Schema = options.Schema;
    opt.Document = options.Document;
    opt.AsFound = found.get();
    std::string xml;
    // Refusals that need no identifier come first: nothing is stored for them.
    opt.Uuid = "-";
    if (!Build(*run, ch, opt, xml, err)) return false;
    if (options.Sign && !(run->ApprovedAt && run->Approver[0])) {
        err = "run " + std::to_string(run_id) +
              " is not authorised: a draft certificate is not signed (tvmhistory approve " + std::to_string(run_id) +
              " --by NAME); nothing signed or written";
        return false;
    }
    if (!take_id(h, db_path, run_id, ch, opt.Uuid, err)) return false;
    if (!replaced_id(h, db_path, *run, ch, opt.Replaces, err)) return false;
    h.reset();
    if (!Build(*run, ch, opt, xml, err)) return false;
    if (options.Sign) {
        std::string signed_xml;
        if (!Sign(xml, *options.Sign, signed_xml, err)) {
            err += "; nothing written";
            return false;
        }
        xml = std::move(signed_xml);
    }
    std::string path;
    if (!WriteFile(xml, target, FileName(run_id, ch), &path, err)) return false;
    if (written) *written = path;
    return record_certificate(db_path, run_id, ch, opt.Uuid, path,
                              options.Sign ? options.Sign->Subject() : std::string(), err);
}

}  // namespace dcc
