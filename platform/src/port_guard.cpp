// SPDX-License-Identifier: GPL-3.0-or-later
// What the serial layer refuses to touch, and why.
//
// A port directory is trusted only when nobody but its user (or root) can
// add entries: otherwise anyone could plant a COMn and play a calibrator.
//
// Terminals that belong to a session are never driven as ports: writing
// probes into them and leaving them raw at 9600 baud would wreck somebody's
// login.  The fixed ones are known by device number; a pseudo-terminal (or
// serial line) in use as a session is found as the controlling terminal of
// a running process (tty_nr in /proc/<pid>/stat: TIOCGSID and tcgetpgrp only
// answer for one's own terminal).
#include "serial_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct FixedTerminal {
    unsigned major, minor_lo, minor_hi;
    const char *what;
};
constexpr FixedTerminal kSessionTerminals[] = {
    {5, 0, 0, "the controlling terminal (/dev/tty)"},
    {5, 1, 1, "the system console"},
    {5, 2, 2, "the pseudo-terminal multiplexer"},
    {4, 0, 63, "a virtual console"},
};

// The device named by a tty_nr field (see proc(5)).
dev_t tty_nr_device(unsigned long nr) { return makedev((nr >> 8) & 0xFFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00)); }

// tty_nr of a process, 0 when it has none or cannot be read.
unsigned long controlling_tty_nr(int proc, const char *pid) {
    char buf[1024];
    int fd = openat(proc, (std::string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char *end = std::strrchr(buf, ')');  // the command name may hold anything
    char state;
    int ppid, pgrp, session;
    unsigned long nr = 0;
    if (!end || std::sscanf(end + 1, " %c %d %d %d %lu", &state, &ppid, &pgrp, &session, &nr) != 5) return 0;
    return nr;
}

struct SessionTerminal {
    dev_t device;
    long pid;
};

// Every controlling terminal in use, with one process that holds it.
std::vector<SessionTerminal> scan_session_terminals() {
    std::vector<SessionTerminal> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (unsigned long nr = controlling_tty_nr(dirfd(d), e->d_name))
            found.push_back({tty_nr_device(nr), std::strtol(e->d_name, nullptr, 10)});
    }
    closedir(d);
    return found;
}

uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// A probe opens the numbers upwards in one go; one look at /proc serves it
// (reading every process's stat costs about a millisecond).  Any other
// order, or a moment later, looks again.
long session_process(int com, dev_t rdev) {
    // ports may be opened from more than one thread, and at the program's
    // end after the static objects are gone (the library's unload closes
    // its ports then): the look is never destroyed
    static std::mutex &lock = *new std::mutex;
    const std::lock_guard<std::mutex> hold(lock);
    static std::vector<SessionTerminal> &terminals = *new std::vector<SessionTerminal>;
    static int last_com = 0;
    static uint64_t taken_ms = 0;
    uint64_t now = monotonic_ms();
    if (com <= last_com || now - taken_ms > 100) {
        terminals = scan_session_terminals();
        taken_ms = now;
    }
    last_com = com;
    for (const SessionTerminal &t : terminals)
        if (t.device == rdev) return t.pid;
    return 0;
}

// Why the terminal belongs to a session, or "" when it does not.
std::string session_reason(int com, dev_t rdev) {
    for (const FixedTerminal &t : kSessionTerminals)
        if (major(rdev) == t.major && minor(rdev) >= t.minor_lo && minor(rdev) <= t.minor_hi) return t.what;
    if (long pid = session_process(com, rdev)) return "the controlling terminal of process " + std::to_string(pid);
    return "";
}

// Last text said for the port directory (slot 0) and each COM number.
std::string said[254];

}  // namespace

namespace serial {

void report_once(int slot, const std::string &text, bool to_stderr) {
    if (slot < 0 || slot > 253 || said[slot] == text) return;
    said[slot] = text;
    if (text.empty()) return;
    plat_OutputDebugString(text.c_str());
    if (to_stderr) std::fprintf(stderr, "tvm: %s\n", text.c_str());
}

bool terminal_free(int com, const std::string &path, dev_t rdev) {
    std::string why = session_reason(com, rdev);
    if (why.empty()) {
        report_once(com, "", false);
        return true;
    }
    report_once(com, "COM" + std::to_string(com) + ": " + path + " is " + why + "; not used", false);
    return false;
}

}  // namespace serial

namespace serial {

std::string runtime_folder_refusal(const char *dir) {
    const char *run = getenv("XDG_RUNTIME_DIR");
    char folder[4096];
    if ((run && *run) || plat_RuntimeDir(folder, sizeof folder) != 0) return "";
    if (std::string(dir) != std::string(folder) + "/tvm/ports") return "";
    struct stat st;
    if (lstat(folder, &st) != 0) return errno == ENOENT ? "" : std::string(folder) + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::string(folder) + " is not a folder";
    if (st.st_uid != geteuid())
        return std::string(folder) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string(folder) + " is writable by group or others (mode " + mode + ")";
    }
    return "";
}

}  // namespace serial

extern "C" int plat_PortDirCheck(const char *dir, char *why, size_t size) {
    std::string reason;
    struct stat st;
    if (!dir || !*dir) reason = "no port directory given";
    else if (!(reason = serial::runtime_folder_refusal(dir)).empty()) {
    } else if (stat(dir, &st) != 0) reason = std::string(dir) + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode)) reason = std::string(dir) + " is not a folder";
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        reason = std::string(dir) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        reason = std::string(dir) + " is writable by group or others (mode " + mode + ")";
    }
    if (why && size) std::snprintf(why, size, "%s", reason.c_str());
    return reason.empty() ? 0 : -1;
}

namespace {

std::string mode_text(mode_t m) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(m & 07777));
    return mode;
}

// Why a port folder may not be made inside folder (the deepest part of the
// path that exists): whoever else can write or owns it could swap the new
// folder for one of theirs.  A sticky folder others write (such as /tmp)
// is fit: nobody else may move what is made in it.
std::string parent_refusal(const std::string &folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); no port folder is made in it";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return folder + " is writable by group or others (mode " + mode_text(st.st_mode) +
               "); no port folder is made in it";
    return "";
}

}  // namespace

extern "C" int plat_PortDirPrepare(const char *dir, char *why, size_t size) {
    auto refuse = [&](const std::string &reason) {
        if (why && size) std::snprintf(why, size, "%s", reason.c_str());
        return -1;
    };
    if (!dir || !*dir) return refuse("no port directory given");
    const std::string path = dir;
    // The per-user runtime folder in /tmp is looked at before anything is
    // made in or through it: a planted link or another user's folder.
    if (std::string r = serial::runtime_folder_refusal(dir); !r.empty()) return refuse(r);
    struct stat st;
    if (stat(dir, &st) == 0) return plat_PortDirCheck(dir, why, size);
    size_t cut = path.size();
    std::string existing;
    while ((cut = path.find_last_of('/', cut - 1)) != std::string::npos) {
        existing = cut == 0 ? "/" : path.substr(0, cut);
        if (stat(existing.c_str(), &st) == 0 || cut == 0) break;
    }
    if (cut == std::string::npos) existing = ".";
    if (std::string r = parent_refusal(existing); !r.empty()) return refuse(r);
    // Made one folder at a time; each must come out a folder of ours, not
    // something planted under its name meanwhile.
    for (size_t at = existing == "." ? 0 : existing.size() + 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (part.empty() || part == existing) continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return refuse(part + ": " + std::strerror(errno));
        if (lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return refuse(part + " is not a folder of this user (made meanwhile by someone else?)");
    }
    return plat_PortDirCheck(dir, why, size);
}
