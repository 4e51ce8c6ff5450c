// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * UAIL: the calibrator's ASCII command protocol.
 *
 * Request:  FF ':' addr ';' cmd ';' {arg ';'} crc CR
 * Reply:    '!' addr ';' ['$' status ';'] {field ';'} crc CR
 * crc is CRC-16/MODBUS of the text after the lead-in / after '!', up to and
 * including the last ';', written as an unsigned decimal number.
 */
#ifndef TVM_UAIL_H
#define TVM_UAIL_H

#include <stdint.h>
#include "serial232.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UAIL_BUF_SIZE 1024
#define UAIL_ADR_CALIBRATOR 1
#define UAIL_ADR_CMU 3
#define UAIL_STATUS_FRAMEERR 51

enum {
    UAIL_ST_IDLE = 0,
    UAIL_ST_ADR_FIRST,
    UAIL_ST_ADR,
    UAIL_ST_AFTER_ADR,
    UAIL_ST_STATUS_FIRST,
    UAIL_ST_STATUS,
    UAIL_ST_DATA
};

/* character classes of the receive parser */
enum {
    UAIL_CH_START = 0, /* '!' */
    UAIL_CH_NUMBER,    /* 0-9 E e + - . */
    UAIL_CH_HEX,       /* A-F a-f */
    UAIL_CH_SEPARATOR, /* ';' */
    UAIL_CH_STATUS,    /* '$' */
    UAIL_CH_END,       /* CR */
    UAIL_CH_OTHER,     /* other printable above space */
    UAIL_CH_CONTROL    /* space and below */
};

/* Receive state; the first byte is the status of the last reply. */
typedef struct TUail {
    uint8_t status;
    const char *errText;
    uint8_t adr;    /* next request goes here; a reply overwrites it */
    char *pMainRes; /* result buffer */
    char *pWr;      /* write position */
    uint32_t len;   /* data length of the last complete frame */
    uint8_t state;
    uint16_t crc;
    uint16_t crcAtSep;
    uint16_t number;
    char *pDataEnd;
} TUail;

extern TUail Uail;
extern char UailResult[UAIL_BUF_SIZE]; /* reply data */
extern char UailFrame[UAIL_BUF_SIZE];  /* last request frame */

/* CRC-16/MODBUS */
uint16_t UpdateMemCRC(uint8_t byte, uint16_t crc);
uint16_t CalcMemCRC(const void *bytes, uint32_t count);

/* transmit */
char *Uail_make_RAW(const char *payload);
int Uail_Tx(HANDLE_PORT port, int adr, int cmd, const char *args);
int tx(int cmd, const char *args);
int Uail_txC(int cmd);
int Uail_txI(int cmd, int32_t a);
int Uail_txII(int cmd, int32_t a, int32_t b);
int Uail_txF(int cmd, float f);
int Uail_RepeatTx(void);
int UAIL_OpenFileRq(int file);
int UAIL_SelectFileAdrRq(int offset);
int UAIL_ReadFileRq(int count);

/* receive */
int UAIL_getTypeChar(uint8_t c);
void UAIL_Init(TUail *s);
void UAIL_Reset(TUail *s);
int UAIL_RxChar(uint8_t c, TUail *s);
int RxUail(const char *bytes, int count, TUail *s);
int IsRxUailOk(void);
const char *UAIL_ErrorCode_to_str(int code);

/* field decoders */
const char *UAIL_getAsStr(int i, const char *data);
int UAIL_getAsInt(int i, int32_t *result, const char *data);
int UAIL_getAsFloatHex(int i, float *result, const char *data);
int UAIL_getCopyStr(int i, char *target, int capacity, const char *data);
/* Decodes the last reply's data as a byte block of len/2 bytes into target,
 * which holds size bytes; more data than that fails and writes nothing. */
int UAIL_ReadFileAc(uint8_t *target, int size);

/* hexadecimal */
int ASCIItoHexChar(char c);
int UAIL_ASCIItoHex(uint8_t *target, const char *text, int count);
void UAIL_HexToASCII(char *target, const uint8_t *bytes, int count);

#ifdef __cplusplus
}
#endif

#endif
