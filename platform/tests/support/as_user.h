// SPDX-License-Identifier: GPL-3.0-or-later
// Test support: a piece of a test run in a forked child as an ordinary user.
//
// The tests run as root, which ignores file modes and TIOCEXCL; what an
// operator in the dialout group meets is only seen from an unprivileged
// uid.  The child drops its groups, gid and uid for good, runs the function,
// writes the function's answer as one line to the parent and then ends, or
// stays (holding whatever it opened) until it is killed.
#ifndef TVM_TESTS_AS_USER_H
#define TVM_TESTS_AS_USER_H

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace astest {

// An uid (and gid of the same number) that no file of the system belongs to;
// it need not exist in the user database.
inline uid_t TestUid() { return uid_t(20000 + getpid() % 10000); }

class AsUser {
public:
    enum Mode { kEnd, kHold };

    AsUser(uid_t uid, const std::function<std::string()> &fn, Mode mode = kEnd) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            close(err[0]);
            dup2(err[1], STDERR_FILENO);
            bool dropped = setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
                           setresuid(uid, uid, uid) == 0 && geteuid() == uid;
            std::string answer = (dropped ? fn() : "cannot drop privileges") + "\n";
            (void)!write(out[1], answer.data(), answer.size());
            if (mode == kHold) pause();
            _exit(0);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~AsUser() {
        Kill();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    AsUser(const AsUser &) = delete;
    AsUser &operator=(const AsUser &) = delete;

    // The function's answer ("" when the child did not answer in time).
    std::string Answer(int timeout_ms = 5000) {
        std::string line = ReadUntil(out_, '\n', timeout_ms);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    // What the child wrote on standard error (after it ended or was killed).
    std::string Stderr() {
        Wait();
        return ReadUntil(err_, 0, 1000);
    }
    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        Wait();
    }

private:
    void Wait() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Reads until the stop character, the end of the pipe, or the time.
    static std::string ReadUntil(int fd, char stop, int timeout_ms) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (fd >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            got += c;
            if (stop && c == stop) break;
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

}  // namespace astest

#endif
