// SPDX-License-Identifier: GPL-3.0-or-later
// serial232: the calibrator's serial ports on top of the platform's ports.
//
// Port n is the platform's COM n (port directory entry "COMn", or a virtual
// device bound to n); the Windows device names "COMn" and "\\.\COMn" both
// come down to that number, there is no name prefix on Linux.
//
// The platform's ports are non-blocking by nature, so there are no
// time-outs and no overlapped records here: a write is queued by the driver
// (or the port's small holding buffer) and returns at once, a read takes
// only the bytes already waiting.  DTR, RTS and flow control are off and the
// line is raw, as the platform opens every port.
#include "tvm/serial232.h"

#include <cstring>

#include "tvm/tvm.h"

namespace {

// Settings of the last opened port, reused by the line-mode switch.
plat_Line PortSettings{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};

struct LineModeSettings {
    int32_t mode;
    uint32_t baud;
    uint8_t parity;
};
constexpr LineModeSettings kLineModes[] = {
    {0, 9600, PLAT_NOPARITY},   // UAIL
    {1, 1200, PLAT_ODDPARITY},  // HART
};

void apply_line_mode(int32_t mode) {
    for (const LineModeSettings &m : kLineModes)
        if (m.mode == mode) {
            PortSettings.baud = m.baud;
            PortSettings.parity = m.parity;
        }
}

// Part of the input the buffer can take, leaving room for the terminator:
// what waits, or size - 2 when the buffer cannot take it all.
int read_count(int waiting, int size) {
    if (waiting < size) return waiting;
    return size >= 2 ? size - 2 : 0;
}

}  // namespace

extern "C" {

HANDLE_PORT PortTable[SERIAL_TABLE_SIZE];
HANDLE_PORT hCalibratorPort = 0;
int32_t CalibratorCom = 0;
int32_t LineMode = 0;
char RxBuffer[SERIAL_RXBUF_SIZE];

int IsPortOpen(HANDLE_PORT h) { return h != 0 && h != PLAT_INVALID_PORT; }

HANDLE_PORT OpenPortAsync(int number, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    if (number < 1) return 0;
    plat_Line line{baud, dataBits, parity, stopBits, 0};
    HANDLE_PORT h = plat_PortOpen(number, &line);
    if (h == PLAT_INVALID_PORT) return PLAT_INVALID_PORT;
    PortSettings = line;
    if (plat_PortClearErrors(h) != 0 || plat_PortPurge(h) != 0) {
        plat_PortClose(h);
        return PLAT_INVALID_PORT;
    }
    return h;
}

void ClosePortAsync(HANDLE_PORT h) {
    if (!IsPortOpen(h)) return;
    plat_PortClearErrors(h);
    plat_PortPurge(h);
    plat_PortClose(h);
    plat_Sleep(1);
}

void ClosePorts(int keep, HANDLE_PORT *table) {
    if (!table) return;
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        if (n == keep || !IsPortOpen(table[n])) continue;
        ClosePortAsync(table[n]);
        table[n] = PLAT_INVALID_PORT;
    }
    if (keep < 1) hCalibratorPort = 0;
}

int ScanOpenPorts(HANDLE_PORT *table, uint32_t baud, uint8_t parity, uint8_t stopBits) {
    if (!table) return 0;
    int opened = 0;
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        table[n] = OpenPortAsync(n, baud, 8, parity, stopBits);
        if (IsPortOpen(table[n])) ++opened;
    }
    return opened;
}

// Input not yet read is discarded first, so every reply read later belongs
// to this transmission.
int WritePortAsyncBin(const void *data, int length, HANDLE_PORT h) {
    if (!IsPortOpen(h) || length < 1 || !data) return 0;
    plat_PortClearErrors(h);
    plat_PortPurge(h);
    if (plat_PortWrite(h, data, uint32_t(length)) != length) {
        dbg_printf("- ERROR WritePortAsyncBin -");
        return 0;
    }
    return 1;
}

int WritePortAsyncStr(const char *text, HANDLE_PORT h) {
    if (!text) return 0;
    return WritePortAsyncBin(text, int(strlen(text)), h);
}

// Takes what waits (at most size - 2 bytes when more than the buffer can
// hold is waiting; the rest goes with the next write's purge) and puts a
// zero byte after it.  -1 for a port that is not open, -2 when the port
// refuses (it vanished); the buffer is left empty then.
int ReadPortAsync(HANDLE_PORT h, char *buffer, int size) {
    if (!buffer || size < 1) return IsPortOpen(h) ? -2 : -1;
    buffer[0] = 0;
    if (!IsPortOpen(h)) return -1;
    plat_PortClearErrors(h);
    int waiting = plat_PortBytesWaiting(h);
    if (waiting < 0) return -2;
    int count = read_count(waiting, size);
    if (count == 0) return 0;
    int got = plat_PortRead(h, buffer, uint32_t(count));
    if (got < 0) return -2;
    buffer[got] = 0;
    return got;
}

int ScanTxPorts(const char *text, HANDLE_PORT *table) {
    if (!table) return 0;
    int any = 0;
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        if (WritePortAsyncStr(text, table[n])) {
            any = 1;
            continue;
        }
        ClosePortAsync(table[n]);
        table[n] = PLAT_INVALID_PORT;
    }
    return any;
}

int ScanRxPorts(HANDLE_PORT *table, const char *pattern) {
    if (!table || !pattern) return 0;
    size_t plen = strlen(pattern);
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        int got = ReadPortAsync(table[n], RxBuffer, SERIAL_RXBUF_SIZE);
        if (got < 1 || !memmem(RxBuffer, size_t(got), pattern, plen)) continue;
        hCalibratorPort = table[n];
        return n;
    }
    return 0;
}

int RS_SetMode(int32_t mode) {
    if (mode == LineMode) return 0;
    if (hCalibratorPort == PLAT_INVALID_PORT) return -1;
    LineMode = mode;
    apply_line_mode(mode);
    plat_PortSetLine(hCalibratorPort, &PortSettings);  // a refusal is ignored
    plat_Sleep(1);
    plat_PortPurge(hCalibratorPort);
    return 0;
}

void Serial_Reset(void) {
    for (int n = 1; n <= SERIAL_MAX_PORT; ++n) {
        if (PortTable[n] != hCalibratorPort) ClosePortAsync(PortTable[n]);
        PortTable[n] = 0;
    }
    ClosePortAsync(hCalibratorPort);
    hCalibratorPort = 0;
    CalibratorCom = 0;
    LineMode = 0;
    PortSettings = plat_Line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
}

}  // extern "C"
