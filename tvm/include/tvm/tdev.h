// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The shared device record TDev and its sub-records.
 *
 * TDev is the contract between the link library (which owns the record) and
 * the workstation (which reads it and writes the input fields of a task).
 * Fields are in order, naturally aligned, little-endian.  On a 32-bit build
 * the layout is byte-exact (TDev 31804 bytes, DeviceInfo 756); on a 64-bit
 * build pointers are native, the size fields hold the native size, and every
 * pointer-free block keeps its exact size and offsets (checked below).
 *
 * Texts inside the record are Windows-1251 bytes.
 */
#ifndef TVM_TDEV_H
#define TVM_TDEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- running statistics (2460 bytes) ---------------------------------- */

#define STAT_SLOTS 200

typedef struct StatSample {
    uint8_t IsValid;
    uint8_t Reserved[3];
    float Value;
    uint32_t Time_ms; /* tick count when the sample was added */
} StatSample;

typedef struct StatValue {
    int32_t n;   /* valid samples in the ring */
    int32_t iWr; /* slot written next */
    StatSample Smp[STAT_SLOTS];
    float Target;       /* centre of the band */
    uint32_t Window_ms; /* age limit of samples */
    float Tol;          /* half width of the band and spread limit */
    float Param;
    uint8_t IsInTol;
    uint8_t IsStable;
    uint8_t IsReady;
    uint8_t Reserved;
    float Mean;
    float Sko; /* standard deviation of the mean */
    float Min;
    float Max;
    float Last;
    uint32_t LastTime_ms;
    int32_t dT_ms;
    float Rate; /* change per second between the last two samples */
} StatValue;

/* ---- HART device record (756 bytes on 32-bit) -------------------------- */

typedef struct DynVar {
    uint32_t IsValid;
    float Value;
    uint8_t UnitCode;
    const char *UnitText;
    uint32_t TrimLoOk;
    uint32_t TrimHiOk;
    uint8_t TrimUnitCode;
    float TrimLo;
    float TrimHi;
    float TrimLoMin;
    float TrimLoMax;
    float TrimHiMin;
    float TrimHiMax;
    float TrimMinDiff;
} DynVar;

#define DEVINFO_SIGNATURE 23163u

typedef struct DeviceInfo {
    uint32_t Size;
    uint32_t IsOn;
    uint8_t LongAdr[5];
    uint8_t Reserved1[3];
    char Description[100];
    char CompanyName[100];
    uint8_t Reserved2[12];
    uint8_t RxDelim;
    uint8_t RxShortAdr;
    uint8_t RxLongAdr[5];
    uint8_t Reserved3[3];
    uint8_t RxCmd;
    uint8_t RespCode;
    uint8_t DevStatus;
    uint8_t RxData[80];
    uint8_t RxLen;
    const char *RespText;
    uint16_t ExpDevType;
    uint8_t MinPreambles;
    uint8_t HartRev;
    uint8_t DevRev;
    uint8_t SwRev;
    uint8_t HwRev;
    uint8_t PhysSignal;
    uint8_t MaxDevVars;
    uint8_t Flags;
    uint32_t DeviceId;
    uint8_t MinPreamblesRsp;
    uint16_t CfgChangeCounter;
    uint8_t ExtDevStatus;
    uint16_t ManufacturerId;
    uint16_t PrivateLabel;
    uint8_t DevProfile;
    int32_t nVars;
    DynVar Var[4];
    float I_out;
    float PercentRange;
    char Tag[8];
    char Descriptor[32];
    uint16_t Year;
    uint16_t Month;
    uint16_t Day;
    uint32_t SensorSN;
    uint8_t SensorUnitCode;
    float SensorHi;
    float SensorLo;
    float MinSpan;
    uint8_t AlarmCode;
    uint8_t TransferFn;
    uint8_t RangeUnitCode;
    uint8_t WriteProtect;
    uint8_t Reserved15;
    float URV;
    float LRV;
    float Damping;
    uint8_t PollAdr;
    uint8_t LoopCurrentMode;
    uint8_t VarClass[4];
    uint8_t Reserved4[2];
    uint8_t OutMode; /* 0: 0..5 mA, 1: 4..20 mA, 2: 5..0 mA, 3: 20..4 mA */
    uint8_t OutByte1;
    float OutParam[2];
    float CalibK;
    float CalibC;
    char Message[32];
    uint8_t Reserved5[12];
    uint32_t Signature; /* DEVINFO_SIGNATURE */
} DeviceInfo;

/* ---- channel block ------------------------------------------------------ */

typedef struct TChannel {
    float I;   /* loop current, mA */
    float P_I; /* pressure from I, sensor units */
    float P_I_kPa;
    StatValue Stat_P; /* statistics of P_I_kPa */
    StatValue Stat_I; /* statistics of I */
    float Err_pct;    /* deviation from P_etl, % of sensor span */
} TChannel;

/* ---- verification area -------------------------------------------------- */

typedef struct THartCh {
    uint32_t IsChecked;
    float I_meas[3]; /* measured at 4, 12, 20 mA */
    float I_err[3];  /* % of 16 mA */
} THartCh;

/* Verification conditions, written only by the workstation (200 bytes). */
typedef struct TCond {
    char Temp[8];
    char Higr[8];
    char Patm[8];
    uint8_t Reserved[20];
    char Date[20];
    char FIO[32];
    char OwnerName[80];
    uint8_t IsPeriodic;
    char Class[11];
    int32_t tRdy;
    float Corridor; /* readiness corridor, % of a sensor's span */
    float k_Korr;
} TCond;

/* Sensor record (196 bytes).  The workstation keeps Name as two
 * 40-character texts: the type name and, at Name + 40, the model. */
typedef struct TSensor {
    uint32_t IsOn;
    uint32_t IsUsed;
    char Name[80];
    char SN[20];
    float ErrOk;
    float Damping;
    uint8_t TransferFn; /* 0 linear, 1 square root */
    uint8_t Reserved1[3];
    float P_lo;
    float P_lo_kPa;
    float P_hi;
    float P_hi_kPa;
    char UnitText[20];
    float I_lo;
    uint8_t Reserved2[4];
    float I_hi;
    uint8_t Reserved3[4];
    char I_UnitText[20];
    float Factor; /* sensor unit -> kPa */
} TSensor;

typedef struct TPoint {
    float Prc;  /* % of Pov_Span above Pov_Pmin */
    float Time; /* hold time, s */
} TPoint;

typedef struct TResultCh {
    float I;
    float P_I;
    float P_I_kPa;
    float Err_pct;
    float U;
} TResultCh;

/* Result record (88 bytes). */
typedef struct TResult {
    uint8_t IsValid;
    uint8_t Reserved[3];
    float P_etl;
    TResultCh Ch[4];
} TResult;

/* Relay check parameters (28 bytes). */
typedef struct TRelayPar {
    uint8_t On1;
    uint8_t On2;
    uint8_t Reserved[2];
    float P1;
    float P2;
    float Hyst1;
    float Hyst2;
    float Speed;  /* kPa/s */
    float P_Scan; /* written by the library */
} TRelayPar;

/* Relay results (24 bytes). */
typedef struct TRelay {
    uint8_t St1;
    uint8_t Reserved1[3];
    float P1_on;
    float P1_off;
    uint8_t St2;
    uint8_t Reserved2[3];
    float P2_on;
    float P2_off;
} TRelay;

#define TDEV_POINTS 50

typedef void (*TDevOnChange)(void);

/* ---- the shared record ------------------------------------------------- */

/* The texts a parameters write (task 11) gives the device besides the
 * record's Wr_ fields: SetTask's argument, copied when the task starts; a
 * null argument leaves the texts alone.  HART's packed ASCII (upper case,
 * space to underscore), NUL-terminated or filling the field; each goes to
 * the device only when it differs from what it reported.  Size first: task
 * 11 takes any valid pointer, and one to something else carries no texts. */
typedef struct THartTexts {
    uint32_t Size; /* sizeof(THartTexts): an argument without it carries no texts */
    char Tag[8];
    char Descriptor[16];
    char Message[32];
} THartTexts;

typedef struct TDev {
    /* header and task block */
    uint32_t Size;
    const char *Signature;
    int32_t Task;
    void *pTaskArg;
    int32_t RetCode;
    int32_t Reserved20;
    int32_t CheckStep;
    int32_t HartStep;
    int32_t HartProgress;
    const char *StrChannel;
    const char *StrStatus;
    const char *StrSpare;
    int32_t ErrorCode;
    const char *ErrorText;

    /* link and reference pressure */
    uint8_t IsConnected;
    uint8_t LinkState; /* 0 never searched, 1 searching, 2 found */
    uint8_t GuiRequest;
    int32_t Port;
    uint8_t IsMeasValid;
    float P_etl;
    float P_etl_u;
    char Str_P_etl[20];
    StatValue Stat_P_etl;
    float P_atm;

    TChannel Ch[4];

    /* control, CMU, settings and identity */
    uint8_t Mode; /* 0 measure, 1 regulate, 2 vent */
    float P_target;
    char Str_P_target[20];
    uint8_t Reserved_a[1];
    uint8_t Cmu_IsValid;
    uint8_t Reserved_b[6];
    int32_t Cmu_nActive;
    float Cmu_I[4];
    uint8_t Cmu_ChState[4];
    uint8_t RelayInputs;
    uint8_t RelayInputsPrev;
    uint8_t Reserved_c[2];
    uint8_t S_IsValid;
    int32_t TypePress;
    int32_t Units;
    int32_t cDigits;
    int32_t DiapNo;
    int32_t cAverage;
    int32_t S_Mode;
    float S_P_target;
    float rdyPrc_1;
    float rdyPrc_2;
    float UnitInv;
    float UnitFactor;
    uint8_t I_IsValid;
    char I_sn[30];
    char I_date[33];
    float P_min;
    float P_max;
    float P_span;
    float P_span_u;
    int32_t I_version;
    int32_t I_cPDE;
    int32_t DevID;
    const char *ModelName;

    /* HART and verification area */
    DeviceInfo Hart[4];
    uint8_t Wr_PollAdr;
    float Wr_LRV;
    float Wr_URV;
    uint32_t Wr_Units;
    float Wr_Damping;
    uint8_t Wr_TransferFn;
    int32_t HartFirstCh;
    THartCh HartCh[4];
    uint32_t TrimOn[4];
    float Trim_Pmin;
    float Trim_Pmax;
    float Trim_Corridor;
    int32_t Trim_Time;
    /* PovMode .. PovH_Tune is stored byte for byte in "Test.dev" */
    int32_t PovMode;
    uint32_t ReadyDeadline;
    TCond Cond;
    TSensor Sens[4];
    float Pov_Pmin;
    float Pov_Span;
    TPoint Points[TDEV_POINTS];
    int32_t nPoints;
    int32_t iPoint;
    uint8_t Reserved_d[88];
    TResult Result[TDEV_POINTS];
    TRelayPar RelayPar;
    TRelay Relay[4];
    uint8_t PovH_Tune;
    int32_t HartCh_Cur;
    int32_t HartPollAdr;

    /* tail */
    TDevOnChange OnChange;
    void *pUail;
    const char *StepName;
    uint8_t Reserved_e[52];
} TDev;

/* The stretch that "Test.dev" stores: PovMode up to HartCh_Cur (6024 bytes). */
#define TDEV_TESTDEV_OFFSET offsetof(TDev, PovMode)
#define TDEV_TESTDEV_SIZE (offsetof(TDev, HartCh_Cur) - offsetof(TDev, PovMode))

#define TDEV_SIGNATURE "TDev"

/* Native sizes, which the size fields hold and both sides check. */
#define TDEV_SIZE ((uint32_t)sizeof(TDev))
#define DEVINFO_SIZE ((uint32_t)sizeof(DeviceInfo))

#ifdef __cplusplus
}
#endif

/* ---- layout proof ------------------------------------------------------- */

#ifdef __cplusplus
#define TDEV_ASSERT(c, m) static_assert(c, m)
#else
#define TDEV_ASSERT(c, m) _Static_assert(c, m)
#endif

/* pointer-free blocks: exact on every build */
TDEV_ASSERT(sizeof(StatValue) == 2460, "StatValue must be 2460 bytes");
TDEV_ASSERT(offsetof(StatValue, Target) == 2408, "StatValue.Target moved");
TDEV_ASSERT(offsetof(StatValue, IsInTol) == 2424, "StatValue.IsInTol moved");
TDEV_ASSERT(offsetof(StatValue, Rate) == 2456, "StatValue.Rate moved");
TDEV_ASSERT(sizeof(TSensor) == 196, "sensor record must be 196 bytes");
TDEV_ASSERT(offsetof(TSensor, TransferFn) == 116, "TSensor.TransferFn moved");
TDEV_ASSERT(offsetof(TSensor, I_UnitText) == 172, "TSensor.I_UnitText moved");
TDEV_ASSERT(sizeof(TResult) == 88, "result record must be 88 bytes");
TDEV_ASSERT(sizeof(TRelayPar) == 28, "relay parameters must be 28 bytes");
TDEV_ASSERT(sizeof(TRelay) == 24, "relay record must be 24 bytes");
TDEV_ASSERT(sizeof(TCond) == 200, "conditions must be 200 bytes");
TDEV_ASSERT(offsetof(TCond, Corridor) == 192, "TCond.Corridor moved");
TDEV_ASSERT(sizeof(THartCh) == 28, "HART channel record must be 28 bytes");
TDEV_ASSERT(sizeof(TChannel) == 4936, "channel block must be 4936 bytes");
TDEV_ASSERT(offsetof(TDev, HartCh_Cur) - offsetof(TDev, PovMode) == 6024,
            "verification block stored in Test.dev must be 6024 bytes");
TDEV_ASSERT(offsetof(TDev, Cond) - offsetof(TDev, PovMode) == 8, "Cond moved in block");
TDEV_ASSERT(offsetof(TDev, Sens) - offsetof(TDev, PovMode) == 208, "Sens moved in block");
TDEV_ASSERT(offsetof(TDev, Points) - offsetof(TDev, PovMode) == 1000, "Points moved in block");
TDEV_ASSERT(offsetof(TDev, Result) - offsetof(TDev, PovMode) == 1496, "Result moved in block");
TDEV_ASSERT(offsetof(TDev, RelayPar) - offsetof(TDev, PovMode) == 5896, "RelayPar moved in block");
TDEV_ASSERT(offsetof(TDev, PovH_Tune) - offsetof(TDev, PovMode) == 6020, "PovH_Tune moved in block");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* 32-bit build: the record is byte-exact */
TDEV_ASSERT(sizeof(DynVar) == 56, "DynVar must be 56 bytes");
TDEV_ASSERT(sizeof(DeviceInfo) == 756, "DeviceInfo must be 756 bytes");
TDEV_ASSERT(offsetof(DeviceInfo, RespText) == 324, "DeviceInfo.RespText moved");
TDEV_ASSERT(offsetof(DeviceInfo, Var) == 360, "DeviceInfo.Var moved");
TDEV_ASSERT(offsetof(DeviceInfo, OutMode) == 688, "DeviceInfo.OutMode moved");
TDEV_ASSERT(offsetof(DeviceInfo, Signature) == 752, "DeviceInfo.Signature moved");
TDEV_ASSERT(sizeof(TDev) == 31804, "TDev must be 31804 bytes");
TDEV_ASSERT(offsetof(TDev, IsConnected) == 56, "TDev.IsConnected moved");
TDEV_ASSERT(offsetof(TDev, Stat_P_etl) == 96, "TDev.Stat_P_etl moved");
TDEV_ASSERT(offsetof(TDev, Ch) == 2560, "TDev.Ch moved");
TDEV_ASSERT(offsetof(TDev, Mode) == 22304, "TDev.Mode moved");
TDEV_ASSERT(offsetof(TDev, Cmu_nActive) == 22340, "TDev.Cmu_nActive moved");
TDEV_ASSERT(offsetof(TDev, TypePress) == 22372, "TDev.TypePress moved");
TDEV_ASSERT(offsetof(TDev, I_IsValid) == 22416, "TDev.I_IsValid moved");
TDEV_ASSERT(offsetof(TDev, P_min) == 22480, "TDev.P_min moved");
TDEV_ASSERT(offsetof(TDev, Hart) == 22512, "TDev.Hart moved");
TDEV_ASSERT(offsetof(TDev, Wr_PollAdr) == 25536, "TDev.Wr_PollAdr moved");
TDEV_ASSERT(offsetof(TDev, PovMode) == 25708, "TDev.PovMode moved");
TDEV_ASSERT(offsetof(TDev, HartCh_Cur) == 31732, "TDev.HartCh_Cur moved");
TDEV_ASSERT(offsetof(TDev, OnChange) == 31740, "TDev.OnChange moved");
TDEV_ASSERT(offsetof(TDev, Reserved_e) == 31752, "TDev tail moved");
#endif

#endif /* TVM_TDEV_H */
