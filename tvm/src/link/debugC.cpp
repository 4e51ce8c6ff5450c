// SPDX-License-Identifier: GPL-3.0-or-later
// Error codes of the record and the library's trace.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tvm/tvm.h"
#include "tvmplat/cp1251.hpp"
#include "tvmplat/platform.h"

namespace {

struct ErrorEntry {
    int32_t code;
    const char *text;
};

const ErrorEntry kErrors[] = {
    {0, "Ok"},
    {1, "Нет подключенных HART-устройств"_cp1251},
    {2, "HART-устройство вернуло код ошибки"_cp1251},
    {3, "Сбой подстройки тока"_cp1251},
    {4, "Сбой установки фиксированного входа!"_cp1251},
    {5, "Сбой измерения входа!"_cp1251},
    {6, "Сбой установки канала CMU"_cp1251},
    {7, "сбой записи адреса"_cp1251},
    {8, "сбой записи времени демфинования"_cp1251},
    {9, "сбой записи функции"_cp1251},
    {10, "сбой записи диапазона"_cp1251},
    {11, "сбой записи единиц"_cp1251},
    {12, "Нет подключенных устройств"_cp1251},
    {13, "Диапазоны приборов не совпадают!"_cp1251},
    {14, "Диапазон прибора превышает диапазон TVM!"_cp1251},
    {15, "Диапазоны приборов не определены"_cp1251},
    {TVM_ERR_SENSOR_TRIM, "Сбой подстройки сенсора"_cp1251},
};
const char *const kUndefError = "Undef error code";

// The diagnostic window: a datagram socket that a viewer binds in the
// runtime folder.  Lines go there only while a viewer listens, and only
// when the folder is the user's own and closed to others, as the viewer
// keeps it: in /tmp anybody could have made /tmp/tvm-<uid> first and would
// then receive the trace.  The folder is looked at for every line (it costs
// far less than the send) and for the uid the process has now.
int diag_fd = -1;

bool diag_folder_safe(const char *folder) {
    struct stat st;
    return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The viewer's address, false when there is no folder to trust.
bool diag_address(sockaddr_un &addr) {
    const char *dir = getenv("XDG_RUNTIME_DIR");
    char folder[sizeof addr.sun_path];
    int n = dir && *dir ? snprintf(folder, sizeof folder, "%s/tvm", dir)
                        : snprintf(folder, sizeof folder, "/tmp/tvm-%u", unsigned(getuid()));
    if (n <= 0 || size_t(n) + sizeof "/diag.sock" > sizeof addr.sun_path || !diag_folder_safe(folder)) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, folder, size_t(n));
    memcpy(addr.sun_path + n, "/diag.sock", sizeof "/diag.sock");
    return true;
}

void trace_line(const char *line) {
    plat_OutputDebugString(line);
    std_out(line);
}

}  // namespace

extern "C" {

const char *DevErrorText(int32_t code) {
    for (const ErrorEntry &e : kErrors)
        if (e.code == code) return e.text;
    return kUndefError;
}

void ClearDevErrorCode(void) {
    Dev.ErrorCode = 0;
    Dev.ErrorText = DevErrorText(0);
}

void _SetDevErrorCode(int32_t code) {
    Dev.ErrorCode = code;
    Dev.ErrorText = DevErrorText(code);
    Update();
}

void std_out(const char *text) {
    sockaddr_un diag_addr{};
    if (!diag_address(diag_addr)) return;
    if (diag_fd < 0) diag_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (diag_fd < 0) return;
    char line[1100];
    int n = snprintf(line, sizeof line, ">ARM dll: %s", text ? text : "");
    if (n < 0) return;
    size_t len = std::min(size_t(n), sizeof line - 1);
    // Fails at once (and costs nothing more) while no viewer is bound.
    sendto(diag_fd, line, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&diag_addr),
           sizeof diag_addr);
}

void dbgX(const char *title, const uint8_t *bytes, int count) {
    char line[1024];
    size_t len = 0;
    int n = snprintf(line, sizeof line, "%s", title ? title : "");
    len = n < 0 ? 0 : std::min(size_t(n), sizeof line - 1);
    for (int i = 0; bytes && i < count && len + 3 < sizeof line; ++i) {
        snprintf(line + len, sizeof line - len, "%02X ", bytes[i]);
        len += 3;
    }
    line[len] = '\0';
    trace_line(line);
}

void dbg_printf(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    trace_line(line);
}

}  // extern "C"
