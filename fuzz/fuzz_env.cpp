// SPDX-License-Identifier: GPL-3.0-or-later
// The link library's surroundings for the fuzz processes: the fuzz input as the port, writes measured, trace lines
// dropped.
#include "fuzz_env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tvm/tvm.h"
#include "tvm/uail.h"

namespace {
const uint8_t *port_data = nullptr;
size_t port_size = 0;
}  // namespace

unsigned FuzzUpdates = 0;

void FuzzPortInput(const uint8_t *data, size_t size) {
    port_data = data;
    port_size = size;
}

void FuzzFail(const char *what, const char *file, int line) {
    fprintf(stderr, "invariant failed: %s (%s:%d)\n", what, file, line);
    abort();
}

extern "C" {

HANDLE_PORT hCalibratorPort = 1;
char RxBuffer[SERIAL_RXBUF_SIZE];
// The sequencer's counters, which the HART receive reads when a busy device
// may be asked again.
int32_t cRepeat = TVM_REPEAT;
int32_t DelayCounter = 0;

void Update(void) { ++FuzzUpdates; }

void dbg_printf(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
}

int RS_SetMode(int32_t) { return 0; }

int WritePortAsyncStr(const char *text, HANDLE_PORT h) {
    if (!text || !IsPortOpen(h)) return 0;
    size_t n = strlen(text);
    FUZZ_CHECK(n < UAIL_BUF_SIZE);
    return n > 0;
}

// Like the real read: what waits, at most size - 2 bytes, then a zero byte.
int ReadPortAsync(HANDLE_PORT h, char *buffer, int size) {
    if (!IsPortOpen(h)) {
        buffer[0] = '\0';
        return -1;
    }
    size_t n = port_size;
    if (n > size_t(size) - 2) n = size_t(size) - 2;
    if (n) memcpy(buffer, port_data, n);
    buffer[n] = '\0';
    port_size = 0;
    return int(n);
}

int IsPortOpen(HANDLE_PORT h) { return h != 0 && h != PLAT_INVALID_PORT; }

}  // extern "C"
