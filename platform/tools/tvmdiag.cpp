// SPDX-License-Identifier: GPL-3.0-or-later
// tvmdiag: shows the link library's trace lines as they happen.
//
// The library sends every trace line as one datagram of Windows-1251 text to
// $XDG_RUNTIME_DIR/tvm/diag.sock (/tmp/tvm-<uid>/diag.sock without
// XDG_RUNTIME_DIR) and drops it silently while nobody listens.  This viewer
// binds that socket and prints each line as UTF-8 on standard output until
// SIGINT, SIGTERM or SIGHUP, then removes the socket.
//
// Exit status: 0 after a signal, 1 when the socket cannot be set up (another
// viewer listens, the folder is not this user's) or standard output fails.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tvmplat/platform.h"

namespace {

struct Place {
    std::string folder, socket;
};

Place diag_place() {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    Place p;
    p.folder = xdg && *xdg ? std::string(xdg) + "/tvm" : "/tmp/tvm-" + std::to_string(getuid());
    p.socket = p.folder + "/diag.sock";
    return p;
}

int fail(const char *what, const std::string &path) {
    fprintf(stderr, "tvmdiag: %s: %s%s%s\n", path.c_str(), what, errno ? ": " : "", errno ? strerror(errno) : "");
    return -1;
}

// The folder holds our socket only: it must be this user's own folder (in
// /tmp somebody else could have made it first), and nobody else's to enter.
int prepare_folder(const std::string &folder) {
    errno = 0;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create", folder);
    errno = 0;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return fail("cannot inspect", folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return fail("not a folder of this user", folder);
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        return fail("cannot restrict to mode 0700", folder);
    return 0;
}

// A socket file stays behind when a viewer is killed; a datagram connect
// tells it (refused) from one a running viewer still holds.
int clear_stale_socket(const std::string &path, const sockaddr_un &addr) {
    errno = 0;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket", path);
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    errno = 0;
    if (live) return fail("another viewer is listening", path);
    if (unlink(path.c_str()) != 0) return fail("cannot remove the stale socket", path);
    return 0;
}

int bind_socket(const Place &p, ino_t &inode) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    errno = 0;
    if (p.socket.size() >= sizeof addr.sun_path) return fail("path too long for a socket", p.socket);
    memcpy(addr.sun_path, p.socket.c_str(), p.socket.size() + 1);
    if (prepare_folder(p.folder) != 0 || clear_stale_socket(p.socket, addr) != 0) return -1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot create a socket", p.socket);
    struct stat st;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || stat(p.socket.c_str(), &st) != 0) {
        fail("cannot bind", p.socket);
        close(fd);
        return -1;
    }
    inode = st.st_ino;
    return fd;
}

// One datagram, one line: Windows-1251 in, UTF-8 out.
bool print_line(const char *data, size_t n) {
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r')) --n;
    std::vector<char> utf8(n * 3 + 1);
    size_t len = plat_Cp1251ToUtf8(data, n, utf8.data(), utf8.size());
    utf8[len] = '\n';
    return fwrite(utf8.data(), 1, len + 1, stdout) == len + 1 && fflush(stdout) == 0;
}

// Receives until SIGINT, SIGTERM or SIGHUP (0) or until standard output
// fails (1).
int receive_lines(int fd, int signals) {
    std::vector<char> buf(65536);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[1].revents) return 0;
        if (!(fds[0].revents & POLLIN)) continue;
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) continue;
        if (!print_line(buf.data(), size_t(n))) return 1;
    }
}

}  // namespace

int main() {
    // Signals arrive through a descriptor, so none slips in between polls.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signals = signalfd(-1, &set, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe ends the loop, not the process
    if (signals < 0) return 1;

    Place place = diag_place();
    ino_t inode = 0;
    int fd = bind_socket(place, inode);
    if (fd < 0) return 1;
    fprintf(stderr, "tvmdiag: listening on %s\n", place.socket.c_str());

    int status = receive_lines(fd, signals);
    close(fd);
    // Remove the socket unless another viewer has taken the name since.
    struct stat st;
    if (lstat(place.socket.c_str(), &st) == 0 && st.st_ino == inode) unlink(place.socket.c_str());
    return status;
}
