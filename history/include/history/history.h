// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * Calibration history: every run the workstation finishes (or loses) kept in
 * a local SQLite database or on a lab's PostgreSQL server, listed,
 * filtered, exported and read back.  Both stores answer every call the same.
 *
 * The workstation stores a run from the shared record TDev when the run
 * ends (hist_StoreRun); the history window and the command line tvmhistory
 * read it back.  One database may be open in several processes at once:
 * write-ahead log, a busy timeout, one transaction per stored run.
 *
 * Texts: what goes in from TDev and HistRunInfo is Windows-1251 like every
 * text of the record; what comes out (HistRun, messages, CSV) is UTF-8.
 * hist_LoadDev gives a stored run back as Windows-1251 inside a TDev.
 *
 * Functions return HIST_OK (0) or a negative HIST_E_* code; the text of the
 * last failure is hist_LastError (or the err buffer of hist_Open).
 */
#ifndef TVM_HISTORY_H
#define TVM_HISTORY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <tvm/tdev.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HIST_SCHEMA_VERSION 16

enum {
    HIST_OK = 0,
    HIST_E_ARG = -1,         /* a null or out-of-range argument */
    HIST_E_OPEN = -2,        /* the file or its folder cannot be opened or created */
    HIST_E_NOTDB = -3,       /* the file is not an SQLite database */
    HIST_E_NEWER = -4,       /* written by a newer program (schema version above ours) */
    HIST_E_READONLY = -5,    /* the file or its folder cannot be written */
    HIST_E_FULL = -6,        /* the disk (or the page limit) is full */
    HIST_E_BUSY = -7,        /* another process held the database past the timeout */
    HIST_E_NOTFOUND = -8,    /* no run with that id */
    HIST_E_SQL = -9,         /* any other database failure */
    HIST_E_IO = -10,         /* an output file could not be written */
    HIST_E_OLDER = -11,      /* read-only open of an empty or older schema */
    HIST_E_BADRUN = -12,     /* a stored run holds a number out of range (damaged or crafted file) */
    HIST_E_NOMEM = -13,      /* memory ran out on the way; nothing was stored or left half-done */
    HIST_E_SERVER = -14,     /* the server cannot be reached, refused us, or the connection broke */
    HIST_E_SCHEMA = -15,     /* the store holds a table, index, trigger, view ... this program did not
                              * make, or lacks one it made: refused on opening, left untouched */
    HIST_E_AUTHORISED = -16, /* the run is authorised: it is not changed (a correction is a new issue) */
    HIST_E_OWNRUN = -17,     /* the one authorising a run is its operator */
    HIST_E_NOTRECORDED = -18 /* the visual inspection or the functional check of the run is not
                              * recorded: it cannot be authorised */
};

/* kinds of run: the RetCode that ends each; a check of a transmitter's
 * points is a verification (HIST_KIND_CHECK) or, issued as a calibration,
 * HIST_KIND_CALIBRATION (runs stored before schema 13 are verifications) */
enum {
    HIST_KIND_HART = 8,
    HIST_KIND_CHECK = 9,
    HIST_KIND_RELAY = 10,
    HIST_KIND_CALIBRATION = 11,
    HIST_KIND_VERIFICATION = HIST_KIND_CHECK
};

/* verdicts of a channel and of a run */
enum {
    HIST_VERDICT_FAIL = 0,
    HIST_VERDICT_PASS = 1,
    HIST_VERDICT_NONE = 2,
    /* a guarded rule: inside the guard band, within the tolerance */
    HIST_VERDICT_CONDITIONAL_PASS = 3,
    /* a guarded rule: inside the guard band, beyond the tolerance (files
     * before schema 12 kept these as 3; opening them moves them here) */
    HIST_VERDICT_CONDITIONAL_FAIL = 4,
    HIST_VERDICT_CONDITIONAL = HIST_VERDICT_CONDITIONAL_PASS /* the older name of 3 */
};

/* decision rules (the laboratory's setting, stored with each run) */
enum {
    HIST_RULE_SIMPLE = 0,
    HIST_RULE_GUARDED = 1 /* w = U */,
    HIST_RULE_TUR = 2,
    HIST_RULE_GUARDED_KORR = 3 /* w = (1 - k_Korr) * tolerance */
};

/* stages of a HART verification with trimming that keeps the transmitters
 * as found: its two runs are one job */
enum {
    HIST_STAGE_SINGLE = 0,   /* a run of its own */
    HIST_STAGE_AS_FOUND = 1, /* the points before trimming */
    HIST_STAGE_AS_LEFT = 2
}; /* the points after trimming */

typedef struct TvmHistory TvmHistory;

/* ---- opening ---------------------------------------------------------- */

enum { HIST_OPEN_WRITE = 0, HIST_OPEN_READONLY = 1 };

/* $XDG_DATA_HOME/tvm/history.sqlite3, else $HOME/.local/share/tvm/...;
 * returns the length, 0 when neither variable is set or size is too small. */
size_t hist_DefaultPath(char *buf, size_t size);

/* Opens (HIST_OPEN_WRITE: creates, with its folder, and upgrades) the
 * database at path.  A file that is not SQLite, comes from a newer schema
 * or cannot be written is refused before anything is written to it; the
 * reason goes to err (UTF-8).  *out is null on failure.
 *
 * A PostgreSQL connection string in place of the path ("postgresql://..."
 * or libpq's "key=value ...", see hist_IsServer) opens the history in that
 * server's database, with the same checks: a database holding other
 * tables, a newer schema or no right to write is refused.  The password
 * comes from libpq's own sources (~/.pgpass, PGPASSWORD) or the string;
 * messages name the server (host, port, database), never the password. */
int hist_Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size);
void hist_Close(TvmHistory *h);
/* 1 when where is a PostgreSQL connection string rather than a file path. */
int hist_IsServer(const char *where);
/* The server a connection string names, for the operator: host, port and
 * database, without a password; returns the length (0: size too small). */
size_t hist_ServerLabel(const char *conninfo, char *buf, size_t size);
/* The station's name stored with each run (UTF-8); the host name unless set. */
int hist_SetStation(TvmHistory *h, const char *name);
const char *hist_Station(const TvmHistory *h);
/* Copies every run of from that to does not hold (by its UUID) to to,
 * oldest first, each in a transaction of its own with its UUID and
 * station; the verdicts are judged again from the stored rows.  Stopped
 * half-way (a failure, a killed process) it is simply called again.
 * The certificates' identifiers (hist_CertificateId) of the runs go with
 * them, also those made after a run was copied; one the other store made
 * for its copy first is kept.
 * *copied and *present (may be null) count the runs copied and those to
 * already held; a failure is named by hist_LastError(to). */
int hist_PushRuns(TvmHistory *from, TvmHistory *to, int64_t *copied, int64_t *present);
/* How long a server may take over one statement before the call gives up
 * with a message naming it (HIST_E_SERVER: it stopped answering and the
 * connection is closed, the next call opens another; HIST_E_BUSY: it
 * cancelled the statement, e.g. waiting for a lock).  Default 30 s; 0 sets
 * the default; more than a day (86400 s) is refused (HIST_E_ARG).  A file
 * history keeps its own busy timeout: nothing to do.
 * Connecting is limited by the connection string's connect_timeout (10 s
 * unless it says otherwise). */
int hist_SetTimeout(TvmHistory *h, int32_t seconds);
/* A station whose lab keeps its history on a server stores each run in its
 * own file first.  With the outbox on, hist_StoreRun on a file history marks
 * the run "to send" in the same transaction as the run itself. */
int hist_SetOutbox(TvmHistory *h, int on);       /* file histories only; HIST_E_ARG on a server */
int hist_CountUnsent(TvmHistory *h, int64_t *n); /* runs marked and not yet on the server */
/* Uploads the marked runs of local to server, oldest first, each in its own
 * server transaction, idempotent by UUID (a run the server already holds
 * just loses its mark); a mark is cleared only after the server committed.
 * Stops at the first failure (named by hist_LastError(server) or (local)),
 * returning its code; *sent (may be null) counts runs uploaded this call.
 * Safe to call again at any time (server restarted, backend killed). */
int hist_SendMarked(TvmHistory *local, TvmHistory *server, int64_t *sent);
const char *hist_LastError(const TvmHistory *h);
int hist_SchemaVersion(TvmHistory *h);
/* Caps the database at pages pages of its page size (0: no cap); storing
 * beyond it fails with HIST_E_FULL as on a full disk. */
int hist_SetPageLimit(TvmHistory *h, uint32_t pages);

/* ---- storing a run ---------------------------------------------------- */

/* A run's verdicts as judged once when it ended (the workstation's and
 * tvmrun's results record), stored as they are: a run that brings them is
 * not judged again here. */
typedef struct HistJudged {
    int32_t Verdict; /* the run's, HIST_VERDICT_* */
    int32_t ChannelVerdict[4];
    float MaxErr[4]; /* % of span (NaN: none) */
    /* by Result index: each row's verdict and TUR (NaN: none) */
    int32_t PointVerdict[4][TDEV_POINTS];
    float PointTur[4][TDEV_POINTS];
    /* by the Result index of a hysteresis pair's way down */
    int32_t HystVerdict[4][TDEV_POINTS];
    int32_t RelayVerdict[4][2]; /* each contact */
    /* by Result index: each row's expanded uncertainty as its budget
     * states it, kPa and % of span, and its coverage factor (NaN: no
     * budget; a store without the Judged record keeps none) */
    float PointU_kPa[4][TDEV_POINTS];
    float PointU_pct[4][TDEV_POINTS];
    float PointK[4][TDEV_POINTS];
    /* each contact's expanded uncertainty of its switching pressure and
     * of its reset difference, kPa (NaN: none) */
    float RelayU[4][2];
    float RelayResetU[4][2];
} HistJudged;

/* What the federal information fund's import format needs of a
 * verification beyond the record, per channel (each channel is one
 * instrument).  Texts are UTF-8, unlike the rest of HistRunInfo: they come
 * from the lab's settings and the operator, never from TDev.  Null texts
 * store as empty. */
typedef struct HistFundInfo {
    const char *MitypeNumber;  /* the approved type's register number */
    const char *Modification;  /* the type's modification */
    int32_t ManufactureYear;   /* 0: not known */
    const char *InventoryNo;   /* used when the channel has no serial number */
    int32_t IntervalMonths;    /* the type's verification interval; 0: not known */
    const char *SignCipher;    /* the lab's verification mark cipher */
    const char *Metrologist;   /* the verifier, "Фамилия И.О."; null: the run's operator */
    int32_t Calibration;       /* the verification used calibration results */
    const char *StickerNum;    /* 11 digits, or empty: no sticker issued */
    int32_t SignPass, SignMi;  /* the mark in the passport, on the instrument */
    const char *RefTypeNumber; /* the calibrator's register type number */
    const char *RefSerial;     /* the calibrator's serial; null: the record's I_sn */
} HistFundInfo;

/* What the workstation adds to TDev.  Texts are Windows-1251; a null
 * Operator or Owner takes Cond.FIO or Cond.OwnerName. */
typedef struct HistRunInfo {
    int32_t Kind;     /* HIST_KIND_* */
    int32_t Complete; /* 0: abandoned by the operator or the link */
    int64_t Started;  /* Unix seconds; 0 = Ended */
    int64_t Ended;    /* Unix seconds; 0 = now */
    const char *Operator;
    const char *Owner;
    const char *MethodDoc[4]; /* document of each channel's method, may be null */
    uint32_t Channels;        /* bit c: channel c took part; 0: those with Sens IsOn and
                               * IsUsed.  A relay check must name its channels: the
                               * measurement cycle clears both flags of a channel
                               * without a working loop, which a switch is. */
    /* the laboratory's settings at the run (all zero: the simple rule, no
     * number, no certificate) */
    int32_t DecisionRule;   /* HIST_RULE_* */
    float TurLimit;         /* TUR warning limit; 0: 4 */
    const char *ProtocolNo; /* the protocol's number (hist_TakeNumber), may be null */
    const char *RefCertNo;  /* the calibrator's own certificate, may be null */
    const char *RefCertDue; /* its due date, YYYY-MM-DD, may be null */
    int32_t RefCertOverdue; /* the run was started after that date */
    /* a relay check's tolerances of contact 1 and 2, kPa (0: not judged) */
    float RelayTol[2];      /* switching pressure against the set point */
    float RelayResetTol[2]; /* reset difference against the nominal one */
    /* an as-found / as-left job: the stage (HIST_STAGE_*) and, for the
     * as-left run, the id of the job's stored as-found run (0: none stored;
     * the run then stands alone) */
    int32_t JobStage;
    int64_t JobId;
    const char *Uuid; /* the run's identity; null: a new one.  A run whose
                       * UUID is already stored is not stored again:
                       * hist_StoreRun gives the stored run's id. */
    /* each channel's hysteresis limit, % of span (0: its tolerance ErrOk) */
    float HystLimit[4];
    /* the verdicts judged when the run ended; null: judged here from the
     * record by DecisionRule (hist_JudgeChannelRule and the pairs) */
    const HistJudged *Judged;
    /* what the protocol states besides the measurements (each may be
     * null: none).  The laboratory and where the work was done, the
     * customer's address, the operator's role. */
    const char *LabName, *LabAddress, *Location, *OwnerAddress, *OperatorRole;
    /* the results the operator recorded: "соответствует", "не соответствует"
     * or a note; null or "": not recorded (the run cannot be authorised
     * until they are, hist_RecordReview) */
    const char *Inspection; /* the visual inspection */
    const char *Functional; /* the functional check */
    const char *Deviations; /* deviations from the method, free text */
    /* a calibration that states conformity: the normative document it is
     * judged against (null: the calibration states none) */
    const char *ConformitySpec;
    /* the fund's data of each channel taking part; null: none given (the
     * run is not a verification the fund's export can carry) */
    const HistFundInfo *Fund[4];
    /* the entries of the laboratory's register of reference standards the
     * run was made with: the connected calibrator and the instruments of
     * the conditions, as the settings file's sections (metrology::
     * RegisterText); null: the lab keeps no register */
    const char *Reference;
} HistRunInfo;

/* Stores the run in one transaction: conditions, calibrator, the channels
 * taking part (Channels) with their valid Result rows or, for a
 * relay check, their Relay records, and the verdicts.  *id (may be null)
 * gets the new run's id. */
int hist_StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id);

/* Channel verdict by the simple rule: pass when every row's |Err_pct| <=
 * ErrOk (the analysis coefficient only warns on the run screen), fail on
 * any other row (no value included), none without rows and for relay
 * checks.  The run: the worst channel (fail, conditional fail, conditional
 * pass, pass); a run not complete keeps only a fail or conditional fail,
 * else none. */
int32_t hist_JudgeChannel(const TDev *dev, int ch);
/* The same by a decision rule (metrology/decision.h): HIST_RULE_SIMPLE and
 * HIST_RULE_TUR judge as above; HIST_RULE_GUARDED with the guard band
 * w = 2 U / Pov_Span (% of span), HIST_RULE_GUARDED_KORR with
 * w = (1 - k_Korr) ErrOk: pass within ErrOk - w, conditional pass within
 * ErrOk, conditional fail within ErrOk + w, fail beyond. */
int32_t hist_JudgeChannelRule(const TDev *dev, int ch, int32_t rule);

/* Hysteresis of channel ch over the valid rows of the point list
 * (Points[i].Prc, i < nPoints): each pressure visited on the way up paired
 * with its first visit on the way down, |Err_down - Err_up| judged by the
 * rule against the limit (hist_HysteresisLimit) with the uncertainty of the
 * difference.  Up and Down are the rows' indexes in Result. */
typedef struct HistHysteresis {
    int32_t Up, Down;
    float SetPct;    /* the pressure, % of the range as the list gives it */
    float Hyst_pct;  /* % of span; NaN when a row has no value */
    int32_t Verdict; /* HIST_VERDICT_* */
} HistHysteresis;
/* Fills out (room for max) and returns the number of pairs. */
int32_t hist_ChannelHysteresis(const TDev *dev, int ch, int32_t rule, float limit_pct, HistHysteresis *out,
                               int32_t max);
/* The limit the pairs are judged by: limit_pct when above 0, else |ErrOk|. */
float hist_HysteresisLimit(const TDev *dev, int ch, float limit_pct);
/* The channel's verdict as stored: hist_JudgeChannelRule made worse by
 * each hysteresis pair (fail beyond the limit, conditional inside the
 * guarded rule's band). */
int32_t hist_JudgeChannelHyst(const TDev *dev, int ch, int32_t rule, float limit_pct);

/* Takes the next number of a counter (1, 2, 3 ... per name) in a
 * transaction of its own, committed before it returns: a number once taken
 * is never given again, whether or not a run is stored with it. */
int hist_TakeNumber(TvmHistory *h, const char *counter, int64_t *n);

/* The identifier (a version 4 UUID, 36 characters) of the digital
 * calibration certificate of channel ch (0..3) of run run_id: the one kept
 * for them, else a new one kept first in a transaction of its own; of two
 * callers at once the first one kept is what both get.  uuid needs room
 * for 37 bytes.  HIST_E_NOTFOUND: no such run, or the channel did not take
 * part in it; HIST_E_READONLY: none kept
 * yet and the store takes no writes (a file opened read-only). */
int hist_CertificateId(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid, size_t size);

/* ---- reading ---------------------------------------------------------- */

#define HIST_TEXT(n) ((n)*3 + 1) /* room for n Windows-1251 characters in UTF-8 */

typedef struct HistPoint {
    int32_t Index; /* index of the row in TDev.Result */
    float P_etl, I, P_I, P_I_kPa, Err_pct, U;
    float SetPct; /* the point list's pressure, % (NaN: not kept) */
    /* a row on the way down that closes a hysteresis pair: the Index of
     * its row on the way up (-1: none), the hysteresis and its verdict */
    int32_t HystUp;
    float Hyst_pct;
    int32_t HystVerdict;
    /* the row's verdict and TUR as judged at the run (runs stored before
     * schema 12: HIST_VERDICT_NONE and NaN) */
    int32_t Verdict;
    float Tur;
    /* its budget's expanded uncertainty, kPa and % of span, and k (runs
     * stored before schema 15, or without a budget: NaN) */
    float ExpU_kPa, ExpU_pct, CoverageK;
} HistPoint;

typedef struct HistHart {
    int32_t IsOn;
    uint32_t DeviceId;
    uint16_t ManufacturerId;
    uint16_t ExpDevType;
    uint8_t HartRev, DevRev, PollAdr;
    uint8_t LongAdr[5];
    char Tag[HIST_TEXT(8)];
    char Descriptor[HIST_TEXT(32)];
    char Message[HIST_TEXT(32)];
} HistHart;

/* A channel's fund data as stored (HistFundInfo), with its export mark. */
typedef struct HistFund {
    int32_t Present; /* the run was stored with fund data for this channel */
    char MitypeNumber[HIST_TEXT(32)];
    char Modification[513]; /* up to 128 characters, UTF-8 */
    int32_t ManufactureYear;
    char InventoryNo[513];
    int32_t IntervalMonths;
    char SignCipher[HIST_TEXT(8)];
    char Metrologist[513];
    int32_t Calibration;
    char StickerNum[HIST_TEXT(16)];
    int32_t SignPass, SignMi;
    char RefTypeNumber[HIST_TEXT(32)];
    char RefSerial[513];
    char ExportFile[1024]; /* the last export's file ("" none) */
    int64_t ExportedAt;    /* and its time, Unix seconds (0 none) */
} HistFund;

typedef struct HistChannel {
    int32_t Channel; /* 0..3 */
    char Name[HIST_TEXT(40)];
    char Model[HIST_TEXT(40)];
    char SN[HIST_TEXT(20)];
    char UnitText[HIST_TEXT(20)];
    char I_UnitText[HIST_TEXT(20)];
    char MethodDoc[HIST_TEXT(80)];
    float P_lo, P_hi, P_lo_kPa, P_hi_kPa, Factor;
    float ErrOk, Damping, I_lo, I_hi;
    uint8_t TransferFn;
    int32_t Verdict; /* HIST_VERDICT_* */
    float MaxErr;    /* the row error of largest magnitude (NaN: none) */
    HistHart Hart;
    int32_t nPoints;
    HistPoint Points[TDEV_POINTS];
    TRelay Relay;            /* relay checks */
    int32_t RelayVerdict[2]; /* each contact by the rule (HIST_VERDICT_NONE: no tolerance) */
    float HystLimit;         /* % of span the hysteresis was judged by (NaN: not judged) */
    HistFund Fund;           /* filled by hist_LoadRun (not by hist_ListRuns) */
    /* each contact's expanded uncertainty of its switching pressure and
     * reset difference, kPa (NaN: none, or stored before schema 15) */
    float RelayU[2], RelayResetU[2];
} HistChannel;

typedef struct HistRun {
    int64_t Id;
    char Uuid[37];               /* the run's identity in every store */
    char Station[HIST_TEXT(64)]; /* the station that made it */
    int32_t Kind, Complete, Verdict, ErrorCode;
    int64_t Started, Ended;
    char Operator[HIST_TEXT(32)];
    char Owner[HIST_TEXT(80)];
    /* conditions */
    char Temp[HIST_TEXT(8)], Higr[HIST_TEXT(8)], Patm[HIST_TEXT(8)];
    char Class[HIST_TEXT(11)];
    char CondDate[HIST_TEXT(20)];
    uint8_t IsPeriodic;
    int32_t tRdy;
    float Corridor, k_Korr;
    /* calibrator */
    char CalibModel[HIST_TEXT(20)];
    char CalibSN[HIST_TEXT(30)];
    char CalibDate[HIST_TEXT(33)];
    int32_t CalibVersion; /* major * 100 + minor */
    float P_min, P_max;
    /* the verified range and the relay parameters */
    float Pov_Pmin, Pov_Span;
    TRelayPar RelayPar;
    /* the laboratory's settings at the run */
    int32_t DecisionRule; /* HIST_RULE_* */
    float TurLimit;
    char ProtocolNo[HIST_TEXT(40)];
    char RefCertNo[HIST_TEXT(80)];
    char RefCertDue[11];
    int32_t RefCertOverdue;
    float RelayTol[2], RelayResetTol[2]; /* kPa, 0: not judged */
    int32_t JobStage;                    /* HIST_STAGE_* */
    int64_t JobId;                       /* the job's as-found run; 0 for a run of its own */
    /* the protocol's further statements and the recorded results (see
     * HistRunInfo; "" when none or not recorded) */
    char LabName[HIST_TEXT(160)], LabAddress[HIST_TEXT(240)], Location[HIST_TEXT(240)];
    char OwnerAddress[HIST_TEXT(240)], OperatorRole[HIST_TEXT(80)];
    char Inspection[HIST_TEXT(240)], Functional[HIST_TEXT(240)], Deviations[HIST_TEXT(480)];
    char ConformitySpec[HIST_TEXT(160)];
    /* the authorisation: who, in what role, when (ApprovedAt 0: a draft) */
    char Approver[HIST_TEXT(80)], ApproverRole[HIST_TEXT(80)];
    int64_t ApprovedAt;
    /* a corrected issue: the run it replaces (its UUID and protocol number,
     * "" when none) and, for a replaced run, the id of the issue replacing
     * it here (0: none) */
    char Replaces[37];
    char ReplacesNo[HIST_TEXT(40)];
    int64_t ReplacedBy;
    /* the register's entries the run was made with (HistRunInfo) */
    char Reference[HIST_TEXT(800)];
    int32_t nChannels;
    HistChannel Ch[4];
} HistRun;

/* Filter of the run list; zero (memset) means no filter. */
typedef struct HistFilter {
    const char *SerialNo; /* UTF-8, equal to a channel's serial number */
    const char *Model;    /* UTF-8, contained in a channel's model */
    const char *Owner;    /* UTF-8, contained in the owner */
    int64_t From, To;     /* Started within [From, To); 0 = open end */
    int32_t Verdict;      /* 0 any, else HIST_VERDICT_* + 1 */
    int32_t Kind;         /* 0 any, else HIST_KIND_* */
    int32_t Completion;   /* 0 any, 1 complete only, 2 incomplete only */
} HistFilter;

/* Called per run, newest first; channels filled without their points.
 * A nonzero return stops the listing. */
typedef int (*HistRunFn)(const HistRun *run, void *ctx);

int hist_ListRuns(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, HistRunFn fn, void *ctx);
int hist_CountRuns(TvmHistory *h, const HistFilter *f, int64_t *count);
/* One run with every row. */
int hist_LoadRun(TvmHistory *h, int64_t id, HistRun *run);
/* The other run of the as-found / as-left job run id belongs to: *other
 * its id, 0 when the run has no stored partner. */
int hist_JobPartner(TvmHistory *h, int64_t id, int64_t *other);
/* The id of the run whose identity (HistRun.Uuid) is uuid: *id, or 0 when
 * this store holds no such run. */
int hist_FindRun(TvmHistory *h, const char *uuid, int64_t *id);

/* Drift of one transmitter (serial number, and model when not null):
 * its largest error per run, oldest first. */
typedef struct HistDriftPoint {
    int64_t RunId, Started;
    int32_t Channel, Verdict, Complete;
    float MaxErr, ErrOk;
} HistDriftPoint;
typedef int (*HistDriftFn)(const HistDriftPoint *p, void *ctx);
int hist_Drift(TvmHistory *h, const char *serial_no, const char *model, HistDriftFn fn, void *ctx);

/* The filtered runs as CSV (RFC 4180, UTF-8, CRLF): one line per point
 * row, per relay contact, or one for a channel without rows. */
int hist_ExportCsv(TvmHistory *h, const HistFilter *f, FILE *out);

/* A stored run back into the verification area of a TDev, as the run left
 * it for the protocol: PovMode, Cond, Sens, Pov_Pmin, Pov_Span, Result,
 * the point list's set pressures (Points[].Prc, nPoints; none before v7),
 * RelayPar, Relay, I_sn, I_date, I_version, P_min, P_max.  Channels not
 * stored are off; texts are Windows-1251. */
int hist_LoadDev(TvmHistory *h, int64_t id, TDev *dev);

/* ---- review and authorisation ------------------------------------------ */

/* A run's protocol and certificates are drafts until a person other than
 * its operator authorises the run; an authorised run is not changed, a
 * correction is a new issue naming the one it replaces.  Texts UTF-8. */

/* What the review records of a draft (null: kept as stored). */
typedef struct HistReview {
    const char *Inspection; /* "соответствует", "не соответствует" or a note; "": not recorded */
    const char *Functional;
    const char *Deviations;
    const char *OwnerAddress;
} HistReview;

/* Records the review's texts on draft run_id, with an audit entry naming
 * who (by; null: the account) in the same transaction.  HIST_E_AUTHORISED:
 * the run is authorised and nothing is changed. */
int hist_RecordReview(TvmHistory *h, int64_t run_id, const HistReview *review, const char *by);

/* Authorises run_id by the person `by` in role `role` (may be null) now,
 * with an audit entry of kind HIST_AUDIT_APPROVAL in the same transaction.
 * Refused, nothing marked: HIST_E_ARG no name; HIST_E_NOTFOUND no such run;
 * HIST_E_OWNRUN by is the run's operator (letter case and spacing aside);
 * HIST_E_NOTRECORDED the inspection or the functional check is not
 * recorded; HIST_E_AUTHORISED authorised before.  The message names why. */
int hist_Approve(TvmHistory *h, int64_t run_id, const char *by, const char *role);

/* *authorised (1 or 0) says whether run_id is authorised. */
int hist_IsAuthorised(TvmHistory *h, int64_t run_id, int *authorised);

/* A corrected issue of run_id: a new run with the same measurements and
 * verdicts, a new UUID, protocol number protocol_no (may be null), the
 * review's changes applied, naming run_id as the one it replaces; a draft
 * again.  The reason (why) is required and goes into the audit entry.
 * *new_id gets the new run's id.  A run replaced before is refused
 * (HIST_E_ARG): its newer issue is the one to correct. */
int hist_Reissue(TvmHistory *h, int64_t run_id, const HistReview *changes, const char *protocol_no, const char *why,
                 const char *by, int64_t *new_id);

/* ---- the federal information fund ------------------------------------ */

/* The fund's import format (namespace
 * urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19): one
 * result per instrument, i.e. per channel of a verification run. */
#define HIST_FUND_OFFICIAL_XSD "import.2020-06-19.xsd"
#define HIST_FUND_RECONSTRUCTED_XSD "import-2020-06-19.reconstructed.xsd"
/* The SHA-256 the official schema file is known by; one that differs is
 * not used. */
#define HIST_FUND_OFFICIAL_SHA256 "cc92b2a1f8670d230a405d42f9ad08a729a6a35cab94751d5bb1208cf493e361"
/* The portal takes files up to this size. */
#define HIST_FUND_MAX_BYTES 5000000

/* A run's protocol as a PDF for the export: fills *data (malloc'ed, the
 * caller frees it) and *size; nonzero: there is none (the export is
 * refused, naming the run). */
typedef int (*HistFundProtocolFn)(const HistRun *run, int32_t ch, unsigned char **data, size_t *size, void *ctx);

typedef struct HistFundOptions {
    const char *Path;            /* the file (UTF-8); a batch over MaxBytes goes to name_001.xml, name_002.xml, ... */
    const char *OfficialDir;     /* the folder the lab places the official schema in; null: $XDG_CONFIG_HOME/tvm/arshin
                                  * (else ~/.config/tvm/arshin) */
    const char *Reconstructed;   /* the reconstructed schema's file, used without the official one; null: refused */
    int32_t Again;               /* a deliberate second export of results exported before */
    HistFundProtocolFn Protocol; /* non-null: each result carries its protocol */
    void *ProtocolCtx;
    int64_t MaxBytes;      /* 0: HIST_FUND_MAX_BYTES */
    int64_t Now;           /* the export's time for the marks; 0: now */
    const int64_t *RunIds; /* the runs to export, else (null) those of the filter */
    int32_t nRunIds;
} HistFundOptions;

typedef struct HistFundReport {
    int32_t Results; /* results written */
    int32_t Again;   /* of them exported before (a deliberate re-export) */
    int32_t Skipped; /* as-found runs of jobs, carried by their as-left run */
    int32_t Files;
    int32_t Official;             /* validated against the official schema (else the reconstruction) */
    char Schema[1024];            /* the schema file used */
    char First[1024], Last[1024]; /* the first and last file written */
} HistFundReport;

/* Writes the verifications of the selection in the fund's format: every
 * run checked first (the first fault names the run and the field, and
 * nothing is written), each result and each file validated against the
 * schema, files written whole or not at all (a symlink, device, FIFO or a
 * folder that cannot be written is refused), then every result marked as
 * exported (file, time) with an entry in the audit trail.  A result
 * exported before is refused unless Again is set.  Only verifications
 * authorised under the history's rules are taken. */
int hist_ExportFund(TvmHistory *h, const HistFilter *f, const HistFundOptions *o, HistFundReport *report);

/* One instrument of the due list: its last passing verification (not an
 * as-found stage) and the day it stays valid until. */
typedef struct HistDueItem {
    int64_t RunId;
    int32_t Channel;
    char Model[HIST_TEXT(40)];
    char SN[HIST_TEXT(20)];
    char Owner[HIST_TEXT(80)];
    char Verified[11];   /* YYYY-MM-DD */
    char ValidUntil[11]; /* YYYY-MM-DD, the last day it is valid */
    int32_t IntervalMonths;
} HistDueItem;
typedef int (*HistDueFn)(const HistDueItem *item, void *ctx);
/* Every instrument (model and serial number) with an interval, by its last
 * passing complete verification, soonest due first; before ("YYYY-MM-DD",
 * null: all) keeps those valid until before that day; owner (null: any)
 * those whose owner contains it. */
int hist_DueList(TvmHistory *h, const char *before, const char *owner, HistDueFn fn, void *ctx);

/* ---- the audit trail -------------------------------------------------- */

/* Every stored run, authorisation, correction and certificate or export
 * issued is an entry of an append-only trail in the same store (each store
 * keeps its own: a run sent to the lab's server gets an entry there that
 * names its station and the hash of its entry at the station).  Each entry
 * carries SHA-256 over its fields and the previous entry's hash; an entry
 * of a run carries the SHA-256 of the run's stored values at that moment
 * (the run, its channels, rows and relay records), so that a run changed
 * or deleted outside the programs is found. */
enum {
    HIST_AUDIT_RUN = 1,         /* a run stored (only hist_StoreRun makes these) */
    HIST_AUDIT_APPROVAL = 2,    /* a run authorised: Name is who authorised it */
    HIST_AUDIT_CORRECTION = 3,  /* a run corrected: Why is required */
    HIST_AUDIT_CERTIFICATE = 4, /* a certificate of the run issued */
    HIST_AUDIT_EXPORT = 5
}; /* runs exported (a CSV file, ...) */

typedef struct HistAuditEntry {
    int64_t Seq;   /* 1, 2, 3 ... without gaps */
    int64_t At;    /* Unix seconds */
    int32_t Kind;  /* HIST_AUDIT_* */
    int64_t RunId; /* 0: no run */
    char RunUuid[37];
    char Account[HIST_TEXT(32)]; /* the operating system's account */
    char Name[HIST_TEXT(80)];    /* the name given: the operator, the approver */
    char What[HIST_TEXT(200)];
    char Why[HIST_TEXT(200)]; /* the reason of a correction */
    char Content[72];         /* "V:" and the SHA-256 of the run's stored values: the columns
                               * of schema version V ("" without a run) */
    char Prev[65], Hash[65];  /* hex */
} HistAuditEntry;

/* Appends an entry of kind (not HIST_AUDIT_RUN) for run_id (0: none) in a
 * transaction of its own.  Texts are UTF-8; name may be null (the account
 * stands for it); a correction without why is refused (HIST_E_ARG).
 * *seq (may be null) gets the entry's number. */
int hist_AuditAppend(TvmHistory *h, int32_t kind, int64_t run_id, const char *name, const char *what, const char *why,
                     int64_t *seq);
typedef int (*HistAuditFn)(const HistAuditEntry *e, void *ctx);
/* The trail in order, of one run (run_id) or all (0); nonzero stops it. */
int hist_ListAudit(TvmHistory *h, int64_t run_id, HistAuditFn fn, void *ctx);
/* Checks the chain and the runs against it, calling fn once per problem
 * found (seq: the entry concerned, 0 none; run_id: the run, 0 none; text
 * UTF-8, naming the run): an entry changed, entries missing (the gap is
 * named), a run changed or deleted outside the programs, a run with no
 * entry.  *entries and *problems (may be null) count them.  HIST_OK when
 * the check ran, whatever it found. */
typedef void (*HistAuditProblemFn)(int64_t seq, int64_t run_id, const char *text, void *ctx);
int hist_VerifyAudit(TvmHistory *h, HistAuditProblemFn fn, void *ctx, int64_t *entries, int64_t *problems);
/* "run", "approval", "correction", "certificate", "export" ("" otherwise). */
const char *hist_AuditKindName(int32_t kind);

/* Diagnostics and tests: called after every row stored inside the run's
 * transaction (row counts from 1). */
typedef void (*HistStoreHook)(int32_t row, void *ctx);
void hist_SetStoreHook(TvmHistory *h, HistStoreHook hook, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
