// SPDX-License-Identifier: GPL-3.0-or-later
// A PostgreSQL server of the test's own: made with initdb in a temporary
// folder, listening on a Unix socket there (no TCP), run as an unprivileged
// user (initdb refuses root: as root, the folder is given to "nobody" and
// the server's programs run through runuser).  One per process, started on
// first use and stopped with the process; fresh databases on it per test.
// Roles need no password, but for the role "secret" (tests of a wrong one).
// The cluster initdb makes is kept once in the build tree and copied for
// every later process: each test program is a process of its own, and
// making the cluster costs more than the test.
#ifndef TVMTEST_PG_SERVER_H
#define TVMTEST_PG_SERVER_H

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <tvmtest/build_paths.h>

namespace tvmtest {

class PgServer {
public:
    // The server of this process; null with the reason when PostgreSQL's
    // server programs are not installed or it would not start.
    static PgServer *shared(std::string *why = nullptr) {
        static PgServer server;
        if (why) *why = server.why_;
        return server.running_ ? &server : nullptr;
    }

    // A connection string for a database on it (as role user).
    std::string conninfo(const std::string &db, const std::string &user = "tvm") const {
        return "host=" + dir_ + " port=5432 user=" + user + " dbname=" + db;
    }
    // A new empty database; its connection string.
    std::string create_database() {
        std::string name = "t" + std::to_string(++databases_);
        query("postgres", "CREATE DATABASE " + name);
        return conninfo(name);
    }
    // One value of a query as the server's superuser ("<error: ...>" on failure).
    std::string query(const std::string &db, const std::string &sql) const {
        PGconn *c = PQconnectdb(conninfo(db).c_str());
        std::string out;
        if (PQstatus(c) != CONNECTION_OK) {
            out = std::string("<error: ") + PQerrorMessage(c) + ">";
        } else {
            PGresult *r = PQexec(c, sql.c_str());
            ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_TUPLES_OK) out = PQntuples(r) ? PQgetvalue(r, 0, 0) : "<none>";
            else if (st != PGRES_COMMAND_OK) out = std::string("<error: ") + PQresultErrorMessage(r) + ">";
            PQclear(r);
        }
        PQfinish(c);
        return out;
    }
    bool stop() { return ctl("-m fast stop"); }
    bool crash() { return ctl("-m immediate stop"); }  // as on a power cut: no clean shutdown
    bool start() { return ctl("start"); }
    const std::string &dir() const { return dir_; }

    ~PgServer() {
        if (getpid() != owner_) return;  // a forked child leaves the server to its parent
        if (running_) ctl("-m immediate stop");
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

private:
    PgServer() : owner_(getpid()) {
        bin_ = find_bin();
        if (bin_.empty()) {
            why_ = "PostgreSQL server programs (initdb, pg_ctl) are not installed: scripts/install-deps installs them";
            return;
        }
        char tmpl[] = "/tmp/tvm-pg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            why_ = "no temporary folder for the server";
            return;
        }
        dir_ = tmpl;
        if (geteuid() == 0) {
            // initdb refuses root: the server runs as nobody
            struct passwd *pw = getpwnam("nobody");
            if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why_ = "running as root and there is no user nobody to run the server as";
                return;
            }
            as_ = "runuser -u nobody -- ";
        }
        if (!make_cluster()) return;
        // Every role gets in without a password but "secret", which must give one.
        std::ofstream(dir_ + "/data/pg_hba.conf") << "local all secret scram-sha-256\nlocal all all trust\n";
        running_ = start();
        if (!running_) why_ = "the server did not start: see " + dir_ + "/server.log";
    }

    // The cluster in dir_/data: a copy of the build's kept one, else made by
    // initdb and kept for the next process (under a lock: test programs
    // start at once).  The kept one belongs to the server programs it was
    // made with.
    bool make_cluster() {
        const std::string kept = built::build("tests/pg-cluster"), made_by = kept + "/made-by";
        const int lock = open((kept + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock >= 0) flock(lock, LOCK_EX);
        std::string by;
        std::getline(std::ifstream(made_by), by);
        bool ok;
        if (by == bin_ && access((kept + "/data/PG_VERSION").c_str(), R_OK) == 0) {
            ok = std::system(("cp -a '" + kept + "/data' '" + dir_ + "/data'").c_str()) == 0;
            if (!ok) why_ = "copying the kept cluster " + kept + " failed";
        } else {
            std::string init = as_ + bin_ + "/initdb -D '" + dir_ + "/data' -A trust -U tvm -E UTF8 --locale=C -N > '" +
                               dir_ + "/initdb.log' 2>&1";
            ok = std::system(init.c_str()) == 0;
            if (!ok) why_ = "initdb failed: see " + dir_ + "/initdb.log";
            // kept only whole: the mark goes last
            if (ok && std::system(("rm -rf '" + kept + "' && mkdir -p '" + kept + "' && cp -a '" + dir_ + "/data' '" +
                                   kept + "/data'")
                                      .c_str()) == 0)
                std::ofstream(made_by) << bin_ << "\n";
        }
        if (lock >= 0) close(lock);  // and with it the lock
        return ok;
    }

    // The newest installed server's programs (TVM_PG_BIN overrides).
    static std::string find_bin() {
        if (const char *env = std::getenv("TVM_PG_BIN")) return env;
        glob_t g{};
        std::vector<std::string> found;
        if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i) found.push_back(g.gl_pathv[i]);
        globfree(&g);
        if (found.empty()) return "";
        std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
            return std::atoi(a.c_str() + 19) < std::atoi(b.c_str() + 19);  // after /usr/lib/postgresql/
        });
        std::string ctl = found.back();
        return ctl.substr(0, ctl.size() - 7);
    }

    bool ctl(const std::string &what) {
        std::string cmd = as_ + bin_ + "/pg_ctl -D '" + dir_ + "/data' -w -s -l '" + dir_ + "/server.log' -o \"-k '" +
                          dir_ + "' -c listen_addresses= -c fsync=off -c max_connections=60\" " + what;
        return std::system(cmd.c_str()) == 0;
    }

    pid_t owner_;
    std::string bin_, dir_, as_, why_;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace tvmtest

#endif
