// Serial ports (being written).
#include "tvm/serial232.h"

extern "C" {
// Holds the shared port handles, line mode and receive buffer, and tests handles for validity.
HANDLE_PORT PortTable[SERIAL_TABLE_SIZE];
HANDLE_PORT hCalibratorPort = 0;
int32_t LineMode = 0;
char RxBuffer[SERIAL_RXBUF_SIZE];

int IsPortOpen(HANDLE_PORT h) { return h != 0 && h != PLAT_INVALID_PORT; }
void ClosePortAsync(HANDLE_PORT) {}
}
