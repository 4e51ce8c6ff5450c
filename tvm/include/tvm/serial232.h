// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * serial232: the calibrator's serial ports.
 *
 * Ports are probed all at once through a table of 254 handles indexed by COM
 * number (index 0 unused); the one that answers becomes the calibrator port.
 * Nothing here waits for data: writes are queued, reads take what waits.
 */
#ifndef TVM_SERIAL232_H
#define TVM_SERIAL232_H

#include <stdint.h>
#include <tvmplat/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERIAL_MAX_PORT 253
#define SERIAL_TABLE_SIZE 254
#define SERIAL_RXBUF_SIZE 1024

typedef plat_Port HANDLE_PORT;

/* not open: 0 or PLAT_INVALID_PORT */
int IsPortOpen(HANDLE_PORT h);

extern HANDLE_PORT PortTable[SERIAL_TABLE_SIZE];
extern HANDLE_PORT hCalibratorPort;      /* 0 when none */
extern int32_t CalibratorCom;            /* COM the calibrator was last found on, 0: never */
extern int32_t LineMode;                 /* 0 UAIL (9600 8N1), 1 HART (1200 8O1) */
extern char RxBuffer[SERIAL_RXBUF_SIZE]; /* shared target of the receiving steps */

HANDLE_PORT OpenPortAsync(int number, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
void ClosePortAsync(HANDLE_PORT h);
void ClosePorts(int keep, HANDLE_PORT *table);
int ScanOpenPorts(HANDLE_PORT *table, uint32_t baud, uint8_t parity, uint8_t stopBits);
int WritePortAsyncBin(const void *data, int length, HANDLE_PORT h);
int WritePortAsyncStr(const char *text, HANDLE_PORT h);
int ReadPortAsync(HANDLE_PORT h, char *buffer, int size);
int ScanTxPorts(const char *text, HANDLE_PORT *table);
int ScanRxPorts(HANDLE_PORT *table, const char *pattern);
int RS_SetMode(int32_t mode);

/* Back to the state at load (all closed, line mode 0); for tests. */
void Serial_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
