// SPDX-License-Identifier: GPL-3.0-or-later
#include "historylink.h"

#include <procedure/store.h>

namespace tvmrun {

namespace {

// A script waits for a server that is away at most this long per attempt.
constexpr int kConnectS = 5;
constexpr int kStatementS = 10;

// The connection string with our connect timeout last (libpq takes the last).
std::string Quick(const std::string &conninfo) {
    const std::string timeout = "connect_timeout=" + std::to_string(kConnectS);
    const bool uri = conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
    if (!uri) return conninfo + " " + timeout;
    return conninfo + (conninfo.find('?') != std::string::npos ? "&" : "?") + timeout;
}

}  // namespace

std::string HistoryLink::Label() const {
    char label[512] = "";
    return hist_ServerLabel(conninfo_.c_str(), label, sizeof label) ? label : "the lab's history server";
}

bool HistoryLink::Connect(std::string &why) {
    // An open connection is reused, so TakeNumber and Send can both call this without caring who
    // connected first.
    if (server_) return true;
    char err[512] = "";
    const int rc = hist_Open(Quick(conninfo_).c_str(), HIST_OPEN_WRITE, &server_, err, sizeof err);
    if (rc == HIST_OK) {
        hist_SetTimeout(server_, kStatementS);
        away_.clear();
        return true;
    }
    server_ = nullptr;
    why = err;
    return false;
}

void HistoryLink::Drop(const std::string &why) {
    hist_Close(server_);
    // The null pointer is what makes the next Connect try the server afresh.
    server_ = nullptr;
    away_ = why;
}

bool HistoryLink::Open(const std::string &conninfo, TvmHistory *local, std::string &err, std::string &note) {
    conninfo_ = conninfo;
    local_ = local;
    // The outbox goes on before the server is tried, so runs stored while it is away are already
    // marked for sending.
    if (hist_SetOutbox(local_, 1) != HIST_OK) {
        err = hist_LastError(local_);
        return false;
    }
    char probe[512] = "";
    TvmHistory *h = nullptr;
    const int rc = hist_Open(Quick(conninfo_).c_str(), HIST_OPEN_WRITE, &h, probe, sizeof probe);
    if (rc == HIST_OK) {
        server_ = h;
        hist_SetTimeout(server_, kStatementS);
        return true;
    }
    // Only a server that cannot be reached lets the run go on locally.
    if (rc != HIST_E_SERVER) {
        err = probe;
        return false;
    }
    away_ = probe;
    note = away_ + "; the run is kept in this computer's history and sent later";
    return true;
}

bool HistoryLink::TakeNumber(const std::string &format, int64_t when, std::string &number, std::string &err) {
    // With an empty format the number comes from the local file and the server is not contacted.
    if (format.empty()) return procedure::TakeProtocolNumber(local_, format, when, number, err);
    std::string why;
    if (Connect(why) && procedure::TakeProtocolNumber(server_, format, when, number, why)) return true;
    Drop(why);
    return procedure::TakeCutOffNumber(local_, format, when, number, err);
}

bool HistoryLink::Send(int64_t *waiting, std::string &why) {
    *waiting = 0;
    bool ok = false;
    if (Connect(why)) {
        ok = hist_SendMarked(local_, server_, nullptr) == HIST_OK;
        if (!ok) {
            // The text is copied into why before Drop closes the handle it is read from. The
            // server's message wins, and the file's stands in when the server has none.
            why = *hist_LastError(server_) ? hist_LastError(server_) : hist_LastError(local_);
            Drop(why);
        }
    }
    // Counted even when nothing was sent, so the caller learns how many runs wait while the server
    // is away.
    if (hist_CountUnsent(local_, waiting) != HIST_OK) {
        why = hist_LastError(local_);
        return false;
    }
    // True only when the sending went through and no run is left in the file.
    return ok && *waiting == 0;
}

}  // namespace tvmrun
