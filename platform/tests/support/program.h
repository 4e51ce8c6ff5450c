// SPDX-License-Identifier: GPL-3.0-or-later
// Test support: one of the build's programs (bin/) run as a child process
// with its standard input, output and error on pipes.
#ifndef TVM_TESTS_PROGRAM_H
#define TVM_TESTS_PROGRAM_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace astest {

// The build's bin folder: $TVM_TEST_BIN, else beside this program's folder.
inline std::string BinDir() {
    if (const char *b = getenv("TVM_TEST_BIN"); b && *b) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/')) + "/../bin";
}

inline void Idle() {}

class Program {
public:
    Program(const std::string &name, const std::vector<std::string> &args) {
        int i[2], o[2], e[2];
        if (pipe(i) || pipe(o) || pipe(e)) return;
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) close(fd);
            std::string prog = BinDir() + "/" + name;
            std::vector<char *> argv{const_cast<char *>(prog.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        close(e[1]);
        in_ = i[1];
        out_ = o[0];
        err_ = e[0];
    }
    ~Program() {
        End();
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    void Type(const std::string &text) { (void)!write(in_, text.data(), text.size()); }

    // Reads standard output, running `service` (the peer) in between, until
    // `done` holds for all that was seen; false when the time runs out.
    bool Until(const std::function<bool(const std::string &)> &done, int ms,
               const std::function<void()> &service = Idle) {
        for (int waited = 0; !done(seen) && waited < ms; waited += 5) {
            service();
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, 5) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n > 0) seen.append(buf, size_t(n));
        }
        return done(seen);
    }
    bool Shows(const std::string &text, int ms) {
        return Until([&](const std::string &s) { return s.find(text) != std::string::npos; }, ms);
    }
    // The reader goes away, as `| head` does.
    void CloseOutput() {
        close(out_);
        out_ = -1;
    }
    // Exit status; -1 while it still runs after ms, -2 when a signal ended it.
    int Ended(int ms, const std::function<void()> &service = Idle) {
        for (int waited = 0; pid > 0 && waited < ms; waited += 5) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            service();
            poll(nullptr, 0, 5);
        }
        return -1;
    }
    // What it wrote on standard error; ends it first if it still runs.
    std::string Stderr() {
        End();
        std::string got;
        char buf[512];
        for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        return got;
    }

    pid_t pid = -1;
    std::string seen;  // standard output so far

private:
    void End() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace astest

#endif
