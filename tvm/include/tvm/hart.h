// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * HART through the calibrator: frames written raw to the calibrator port at
 * 1200 baud, odd parity, after the CMU has connected a channel's loop to its
 * modem; replies decoded into the channel's DeviceInfo; the device tasks
 * (search, read, reset, write parameters) and the output and sensor trims.
 *
 * Frames (primary master):
 *   FF x10, delimiter 02 (short) / 82 (long), address 1 / 5 bytes, command,
 *   byte count, data, checksum (XOR from the delimiter on), FF FF.
 * Floats are IEEE 754 single, most significant byte first.
 */
#ifndef TVM_HART_H
#define TVM_HART_H

#include <stdint.h>
#include "tdev.h"
#include "tvm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HART_PREAMBLE 10
#define HART_TRAILER 2
#define HART_DELIM_SHORT 0x02
#define HART_DELIM_LONG 0x82
#define HART_MASTER 0x80 /* primary master bit in the first address byte */
#define HART_MAX_POLL 63
#define HART_MAX_DATA 255 /* the byte count is one byte */
#define HART_SHORT_RQ_LEN 17
#define HART_FRAME_MAX (HART_PREAMBLE + 1 + 5 + 1 + 1 + HART_MAX_DATA + 1 + HART_TRAILER)
#define HART_RX_DATA 80 /* size of DeviceInfo.RxData */

/* Timing on the loop: 1200 baud, 11-bit characters (start, 8 data, odd
 * parity, stop).  A slave must start its reply within 28 character times
 * and may send up to 20 preambles; every reply is read only after the
 * request, that turnaround and the longest reply could have passed. */
#define HART_BAUD 1200
#define HART_CHAR_BITS 11
#define HART_MAX_TURNAROUND_MS 257 /* 28 character times, 256.7 ms */
#define HART_MAX_RSP_PREAMBLES 20
#define HART_RC_BUSY 32            /* response code: device busy */
#define HART_RC_NOT_IMPLEMENTED 64 /* response code: command not implemented */

/* results of the codec */
#define HART_ERR_NULL (-1)     /* builder: null buffer; decoder: no frame / bad checksum */
#define HART_ERR_RANGE (-2)    /* builder: address or command out of range; decoder: bad length */
#define HART_ERR_DATA (-3)     /* builder: bad data count */
#define HART_ERR_SHORT (-4)    /* handler: the reply is shorter than its layout */
#define HART_ERR_RECORD (-100) /* the DeviceInfo record is not valid */

/* ---- codec ---- */
extern uint8_t HartTxBuf[HART_FRAME_MAX]; /* the library's transmit buffer */
extern const uint8_t *HartRxCursor;       /* data cursor of the reply handlers */

int check_DeviceInfo(const DeviceInfo *rec);
uint8_t calc_crcHART(const uint8_t *bytes, int n);
void MakeLongAdr(uint8_t *dst, uint32_t deviceId, uint16_t expDevType);
void float2hex(float value, uint8_t *dst);
float hex2float(const uint8_t *src);
uint32_t hex2u24(const uint8_t *src);
int SHARTtoString(char *dst, const uint8_t *src, int n);
/* chars (a multiple of 4) of src, space-padded after its end, packed into
 * chars / 4 * 3 bytes of dst; the bytes written. */
int StringToSHART(uint8_t *dst, const char *src, int chars);

int FormShortRq0(uint8_t *buf, int pollAdr);
int FormRq(uint8_t *buf, const uint8_t *adr, int cmd, int n, const uint8_t *data);
int FormRqCmd(uint8_t *buf, const DeviceInfo *rec, int cmd);
int FormRq_B(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b);
int FormRq_BB(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b1, uint8_t b2);
int FormRq_F(uint8_t *buf, const DeviceInfo *rec, int cmd, float f);
int FormRq_FF(uint8_t *buf, const DeviceInfo *rec, int cmd, float f1, float f2);
int FormRq_BFF(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b, float f1, float f2);
int FormRq_BBBF(uint8_t *buf, const DeviceInfo *rec, int cmd, uint8_t b1, uint8_t b2, uint8_t b3, float f);

void transpTx(int length);
int TxCmd(int cmd);
int TxCmd_data(int cmd, int n, const uint8_t *data);
int TxCmd_b(int cmd, uint8_t b);
int TxCmd_bb(int cmd, uint8_t b1, uint8_t b2);
int TxCmd_f(int cmd, float f);
int TxCmd_ff(int cmd, float f1, float f2);
int TxCmd_bff(int cmd, uint8_t b, float f1, float f2);
int TxCmd_bbbf(int cmd, uint8_t b1, uint8_t b2, uint8_t b3, float f);
/* The device search's short command 0 (ErrorCode untouched). */
int TxShortRq0(int pollAdr);
/* The last request again, as it was sent. */
void HartResend(void);

/* Length on the line of the last request sent (0: nothing sent) and the
 * number of ticks its receiving step waits: the request, the longest
 * turnaround and the longest reply to that command (20 preambles). */
extern int32_t HartTxLen;
int HartReplyTicks(int requestLen, int cmd, int longFrame);
int HartRxTicks(void);
/* The ticks after which the first character of a reply to the last request
 * has arrived if a device answers at all (the request, the longest
 * turnaround and one character), counted as ToNext counts them: a step
 * scheduled with this delay runs once that moment has passed. */
int HartCarrierTicks(void);
/* After HART_Rx: 1 when a reply to the request arrived (accepted or with a
 * response code), 0 when nothing for it came within the window. */
int HartAnswered(void);
/* After a HART_Rx that failed: when the device answered "busy" (32) and the
 * step has retries left (cRepeat), sends the request again, keeps the step
 * waiting its window and returns 1 (the step returns at once and runs again).
 * Otherwise 0; a busy answer without retries left is published then. HART_Rx
 * does not publish a busy answer while a retry is possible, so every
 * receiving step asks this after a failure. */
int HartBusyAgain(void);
/* After HART_Rx: the command of an error-free reply of the same device to
 * an earlier request found in the block (it came late), -1 none. */
extern int32_t HartLateCmd;
/* The polling address of an answer to an earlier search probe that came
 * after that probe's window, seen by the last HART_Rx (-1: none). */
extern int32_t HartLateProbe;

int HART_Rx(void);
int Hart_DeForm(const uint8_t *block, int length, DeviceInfo *rec);
int OnRxMsg(DeviceInfo *rec);

/* ---- reply handlers ---- */
int onRx_000_ReadUniqueIdentifer(DeviceInfo *rec);
int onRx_001_ReadPriaryVarible(DeviceInfo *rec);
int onRx_002_ReadCurrentOut_andPercent(DeviceInfo *rec);
int onRx_003_ReadAllDynamicVarAndCurrent(DeviceInfo *rec);
int onRx_007_ReadLoopConfiguration(DeviceInfo *rec);
int onRx_008_ReadDynamicVariableClassifications(DeviceInfo *rec);
int onRx_012_ReadMessage(DeviceInfo *rec);
int onRx_013_ReadTagDescriptorDate(DeviceInfo *rec);
int onRx_014_ReadPrimaryVariableTransducerInformation(DeviceInfo *rec);
int onRx_015_ReadDeviceInformation(DeviceInfo *rec);
int onRx_034_WritePrimaryVariableDampingValue(DeviceInfo *rec);
int onRx_035_WritePrimaryVariableRangeValues(DeviceInfo *rec);
int onRx_040_EnterExitFixedCurrentMode(DeviceInfo *rec);
int onRx_044_WritePrimaryVariableUnits(DeviceInfo *rec);
int onRx_045_WriteMinCurrentOut(DeviceInfo *rec);
int onRx_046_WriteMaxCurrentOut(DeviceInfo *rec);
int onRx_047_WritePrimaryVariableTransferFunction(DeviceInfo *rec);
int onRx_080_ReadDeviceVariableTrimPoints(DeviceInfo *rec);
int onRx_081_ReadDeviceVariableTrimGuidelines(DeviceInfo *rec);
int onRx_122_ReadCalib(DeviceInfo *rec);
int onRx_128_ReadParamCurrentOut(DeviceInfo *rec);

/* ---- device tasks: search (9), reset (10), write parameters (11) ---- */
int DevIsOn(int channel);
int tvm_Hart_Dev_Data_Upd(void);

int tvm_Hart_Search(void);
int tvm_Hart_Search_SelectHARTchRq(void);
int tvm_Hart_Search_SelectHARTchAc(void);
int tvm_Hart_Search_ID_Rq(void);
int tvm_Hart_Search_ID_Ac(void);
int tvm_Hart_Search_ToNextCh(void);
int tvm_Hart_ReadDeviceInfo(void);
int tvm_Hart_ReadDeviceInfo_1(void);
int tvm_Hart_ReadDeviceInfo_2(void);
int tvm_Hart_ReadDeviceInfo_3(void);
int tvm_Hart_ReadDeviceInfo_4(void);
int tvm_Hart_ReadDeviceInfo_5(void);
int tvm_Hart_ReadDeviceInfo_Msg(void);
int tvm_Hart_ReadDeviceInfo_6(void);

int tvm_Hart_ResetDev(void);
int tvm_Hart_ResetDev_2(void);
int tvm_Hart_ResetDev_3(void);

int tvm_Hart_WriteAllParam(void);
int tvm_Hart_WriteAllParam_1(void);
int tvm_Hart_WriteAllParam_Units(void);
int tvm_Hart_WriteAllParam_UnitsAc(void);
int tvm_Hart_WriteAllParam_Adr(void);
int tvm_Hart_WriteAllParam_AcAdr(void);
int tvm_Hart_WriteAllParam_damp(void);
int tvm_Hart_WriteAllParam_Acdamp(void);
int tvm_Hart_WriteAllParam_fn(void);
int tvm_Hart_WriteAllParam_Acfn(void);
int tvm_Hart_WriteAllParam_PVrange(void);
int tvm_Hart_WriteAllParam_PV_Ac_range(void);
int tvm_Hart_WriteAllParam_Tag(void);
int tvm_Hart_WriteAllParam_TagAc(void);
int tvm_Hart_WriteAllParam_Msg(void);
int tvm_Hart_WriteAllParam_MsgAc(void);
int tvm_Hart_ReRead(void);
int tvm_Hart_ReRead_1(void);
int tvm_Hart_ReRead_2(void);
int tvm_Hart_ReRead_3(void);
int tvm_Hart_ReRead_4(void);
int tvm_Hart_ReRead_5(void);
int tvm_Hart_ReRead_Msg(void);
int tvm_Hart_WriteAllParam_fin(void);

/* ---- loop current check (12), current trim (13), sensor trim (14),
 *      leaving fixed current (15) ---- */
extern int32_t HartTuneIndex; /* next channel of the current trim */

int IsAllReady(void);
/* New output coefficients for a transmitter that refuses commands 45/46. */
void Hart_CorrectCoefficients(float A, float B, float I4, float I20, int outMode, float *A1, float *B1);

int tvm_Hart_Check_I(void);
int tvm_Hart_Check_I_1_Cmu_SelectCh(void);
int tvm_Hart_Check_I_2_Set_I_out(void);
int tvm_Hart_Check_I_3_Set_I_outAc(void);
int tvm_Hart_Check_I_4_MeasI(void);
int tvm_Hart_Check_I_5_MeasI_fin(void);
int tvm_Hart_Check_I_5_MeasI_error(void);
int tvm_Hart_Check_I_Err(void);
int tvm_Hart_Check_I_Fin(void);

int tvm_HART_Exit_I_out(void);
int tvm_HART_Exit_I_out_1(void);
int tvm_HART_Exit_I_out_2(void);
int tvm_HART_Exit_I_out_3(void);
int tvm_HART_Exit_I_out_4(void);

int tvm_Hart_Tune_I(void);
int tvm_Hart_Tune_I_1(void);
int tvm_Hart_Tune_I_2(void);
int tvm_Hart_Tune_I_3(void);
int tvm_Hart_Tune_I_4(void);
int tvm_Hart_Tune_I_5(void);
int tvm_Hart_Tune_I_Old_1(void);
int tvm_Hart_Tune_I_Old_2(void);
int tvm_Hart_Tune_I_Err(void);
int tvm_Hart_Tune_I_fin(void);
int tvm_Hart_Tune_I_fin_1(void);

/* Outputs a chain left fixed: released at the cycle's entry (1: a release
 * was started, the cycle follows it) and at the library's unload. */
int Hart_ReleaseBeforeCycle(TStep cycle);
void Hart_ReleaseOnUnload(void);

int tvm_Hart_Tune_Trim(void);
int tvm_Hart_Tune_Trim_1(void);
int tvm_Hart_Tune_Trim_Write_min(void);
int tvm_Hart_Tune_Trim_Write_min_1(void);
int tvm_Hart_Tune_Trim_Write_min_2(void);
int tvm_Hart_Tune_Trim_Write_min_3(void);
int tvm_Hart_Tune_Trim_3(void);
int tvm_Hart_Tune_Trim_4(void);
int tvm_Hart_Tune_Trim_Write_max(void);
int tvm_Hart_Tune_Trim_Write_max_1(void);
int tvm_Hart_Tune_Trim_Write_max_2(void);
int tvm_Hart_Tune_Trim_Write_max_3(void);
int tvm_Hart_Tune_Trim_fin(void);

#ifdef __cplusplus
}
#endif

#endif
