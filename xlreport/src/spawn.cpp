// SPDX-License-Identifier: GPL-3.0-or-later
// fork/exec of helper programs: the path and the arguments go to the
// program as they are, so no file name can turn into a command.
#include "spawn.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace xlr {

namespace {

// The pointers borrow the strings' own storage, so prog and args must outlive the exec. Callers
// build the array before fork, because allocating in the child would not be async-signal-safe.
std::vector<char *> argv_of(const std::string &prog, const std::vector<std::string> &args) {
    std::vector<char *> v;
    v.push_back(const_cast<char *>(prog.c_str()));
    for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void exec_quiet(const std::string &path, char **argv) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    execv(path.c_str(), argv);
    // Reached only when execv fails. _exit skips the parent's atexit handlers and stdio buffers
    // copied by fork; run_and_wait then returns 127.
    _exit(127);
}

// Polls every 20 ms, counting sleeps rather than clock time: 120000 ms allows about 6000 sleeps.
// On false the child has not been reaped, which is left to the caller.
bool wait_child(pid_t pid, int &status, int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (waited >= timeout_ms) return false;
        struct timespec ts {
            0, 20 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

std::string find_program(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty PATH entry conventionally means the current directory; here it is skipped, so
        // "/a::/b" searches only /a and /b.
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        start = end + 1;
    }
    return {};
}

int spawn_detached(const char *name, const std::vector<std::string> &args) {
    const std::string prog = find_program(name);
    if (prog.empty()) return -1;
    std::vector<char *> argv = argv_of(prog, args);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setsid();
        // The second fork orphans the program, so the system reaps it and the caller waits only
        // for the short-lived middle process.
        pid_t grandchild = fork();
        if (grandchild == 0) exec_quiet(prog, argv.data());
        // Reports only whether the second fork worked; a failed exec in the grandchild goes
        // unseen.
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int run_and_wait(const char *name, const std::vector<std::string> &args, int timeout_ms) {
    const std::string prog = find_program(name);
    if (prog.empty()) return -1;
    std::vector<char *> argv = argv_of(prog, args);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // A group of its own lets the timeout kill reach processes the program started too.
        setpgid(0, 0);
        exec_quiet(prog, argv.data());
    }
    int status = 0;
    if (!wait_child(pid, status, timeout_ms)) {
        kill(-pid, SIGKILL);
        // Covers a child that has not reached setpgid yet, when no such group exists.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xlr
