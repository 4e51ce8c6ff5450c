// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * Calibrator operations: connect and identify, settings and identity, the
 * measurement and control cycle, and the current measuring unit (CMU).
 */
#ifndef TVM_CALIB_H
#define TVM_CALIB_H

#include <stddef.h>
#include <stdint.h>
#include "tdev.h"
#include "tvm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_ID_KM 84 /* identity code of the TVM-12KM; any other is 85 */
#define MODEL_ID_K 85

/* ---- connect ---- */
int tvm_Connect(void);
int tvm_Connect_2_LisAllPorts_CMU(void);
int tvm_Connect_4_LisAllPorts_ID(void);
int tvm_Connect_5_LisPort_PCmode(void);
int tvm_Connect_6_LisPort_ID(void);
void tvm_Connect_Found(int port);
int tvm_Connect_NotFound(void);

/* Reads what waits on the calibrator port and parses it: 1 when a frame
 * completed (whatever its status). */
int RxCalibratorFrame(void);

/* ---- settings and identity ---- */
#define SETTINGS_TEXT_SIZE 128
int tvm_settings_Str2Bin(TDev *d, const char *text);
void tvm_settings_Bin2Str(char *text, size_t size, TDev *d);
int tvm_info_sn_Str2Bin(TDev *d, const char *text);
int tvm_info_ver_Str2Bin(TDev *d, const char *text);
/* display unit index 0..7 -> factor from kPa; 0 for an unknown index */
float UnitFactorOf(int32_t units);

int tvm_ReadSettings(void);
int tvm_ReadSettings_2(void);
int tvm_ReadSettings_3(void);
int tvm_ReadSettings_4(void);
int tvm_WriteSettings(void);
int tvm_WriteSettings_2(void);

/* ---- measurement and control cycle ---- */
extern float LastSentP;       /* set point last accepted, -1 at load */
extern float LastSentMode;    /* mode last accepted, -1 at load */
extern TStep CycleReturnStep; /* where a measurement pass ends */
extern int CmuReadEnabled;

int tvm_MeasControl(void);
int tvm_MeasControl_1(void);
int tvm_MeasControl_2(void);
int tvm_Control(void);
int tvm_Control_SetP(void);
int tvm_MeasControl_Ac_SetP(void);
int tvm_Control_SetMode(void);
int tvm_Control_Ac_SetMode(void);

/* Text of a value with `decimals` decimals, a single space for no value;
 * never more than size - 1 characters (cut when it does not fit). */
void ftoStr(char *text, size_t size, float value, int decimals);
void ftoStr_std(char *text, size_t size, float value); /* decimals = cDigits */
void measChDataToDev(void);
void relayDataToDev(void);

/* ---- current measuring unit ---- */
extern float CmuCurrents[4];   /* current block as last read, mA */
extern uint16_t CmuStatusWord; /* status word as last read */
extern DeviceInfo *CurHart;    /* HART record requests go to / replies go into */

int tvm_Cmu_StartRead(void);
int tvm_Cmu_OpenFile(void);
int tvm_Cmu_SelectFileAdr_0(void);
int tvm_Cmu_ReadFile_Rq0(void);
int tvm_Cmu_SelectFileAdr_1(void);
int tvm_Cmu_ReadFile_Rq1(void);
int tvm_Cmu_ReadFile_Ac1(void);
int tvm_Cmu_ReadRelay_Ac(void);
void tvm_Cmu_DataToDev(void);
int Cmu_SelectHARTch(int channel);
int Cmu_SelectNextHARTch(void);

#ifdef __cplusplus
}
#endif

#endif
