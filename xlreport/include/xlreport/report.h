// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The protocol record TAllTextToExcel, the cell-position table PosPov and
 * the exports of the report library libxlreport.so.
 *
 * The record is the contract between the workstation (which assembles it for
 * one call) and the report library (which reads it and never keeps it).
 * Texts are Windows-1251 bytes, zero-terminated inside fixed fields;
 * integers are 32-bit little-endian.  On a 32-bit build the layout is
 * byte-exact (97968 bytes); on a 64-bit build pDev is a native 8-byte
 * pointer, the fields after it move by 8 and Size holds the native size,
 * which both sides check.  The channel record is 24488 bytes on every build.
 */
#ifndef XLREPORT_REPORT_H
#define XLREPORT_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TDev;

/* The library's exports; everything else in it stays hidden. */
#define XLR_API __attribute__((visibility("default")))

#define XLR_MARKER 0xAA55u
#define XLR_TEXT 80     /* every text field unless said otherwise */
#define XLR_MAX_ROWS 40 /* point rows per channel */
#define XLR_ROW_TEXTS 7 /* texts per point row */
#define XLR_CHANNELS 4

/* Protocol kinds (TAllTextToExcel.Kind). */
enum { XLR_KIND_VERIFICATION = 0, XLR_KIND_CALIBRATION = 1, XLR_KIND_RELAY = 2 };

/* One channel's texts, 24488 bytes. */
typedef struct TTextToExcel_Channel {
    int32_t HasData; /* 1 when at least one point row is filled */
    int32_t nRows;   /* point rows filled, 0..40 */
    char Title[XLR_TEXT];
    char Owner[XLR_TEXT];
    char Device[XLR_TEXT];
    char SerialNo[XLR_TEXT];
    char Signal[XLR_TEXT];
    char MethodDoc[XLR_TEXT];
    char Spare[4][XLR_TEXT]; /* relay protocol: contact 1's tolerances and verdict,
                                contact 2's; all empty: no contact judged */
    char RefModel[XLR_TEXT];
    char RefSerial[XLR_TEXT];
    char RefRange[XLR_TEXT];
    char RefClass[XLR_TEXT];
    char Temp[XLR_TEXT];
    char Higr[XLR_TEXT];
    char Patm[XLR_TEXT];
    char UnitHead[4][XLR_TEXT];
    /* range, reference, pressure, current, error, tolerance, uncertainty */
    char PointRows[XLR_MAX_ROWS][XLR_ROW_TEXTS][XLR_TEXT];
    char Conclusion[160];
    char Date[XLR_TEXT];
    char FIO[XLR_TEXT];
    char SheetName[XLR_TEXT];
} TTextToExcel_Channel;

/* The protocol record: 97968 bytes on a 32-bit build. */
typedef struct TAllTextToExcel {
    int32_t Kind;      /* XLR_KIND_* */
    struct TDev *pDev; /* live record of the link library */
    TTextToExcel_Channel Chan[XLR_CHANNELS];
    int32_t Size;    /* XLR_RECORD_SIZE */
    uint32_t Marker; /* XLR_MARKER */
} TAllTextToExcel;

#define XLR_RECORD_SIZE ((int32_t)sizeof(TAllTextToExcel))

/* What a protocol shows beside the record, whose fixed layout has no room
 * for it (texts Windows-1251, "%.3f"-style numbers with '.'):
 *  - the verification protocol's hysteresis (вариация): per channel the
 *    limit its pairs were judged by and each pair's value on the point row
 *    of its way down (the row index of PointRows); a channel or a row
 *    without a pair has empty texts;
 *  - the expanded uncertainty U of each point row in % of span, with the
 *    column's heading naming k and p ("нет значения": no budget), and each
 *    row's TUR (verification) - written only when UHead is not empty;
 *  - a sentence added to the channel's conclusion (the TUR below its
 *    limit), "" none;
 *  - the budget of the channel's point with the largest U: a sheet
 *    "Бюджет неопределённости" per channel with a title, one row per
 *    component and the combination's rows (BudgetTitle empty: no sheet). */
#define XLR_BUDGET_ROWS 16
#define XLR_BUDGET_COLS 7 /* component, value, distribution, divisor, c, contribution, degrees of freedom */

typedef struct TTextToExcel_Hyst {
    char Limit[XLR_TEXT];
    char Rows[XLR_MAX_ROWS][XLR_TEXT];
    char UHead[XLR_TEXT];
    char URows[XLR_MAX_ROWS][XLR_TEXT];
    char TurRows[XLR_MAX_ROWS][XLR_TEXT];
    char Statement[2 * XLR_TEXT];
    char BudgetTitle[2 * XLR_TEXT];
    int32_t nBudgetRows;
    char BudgetRows[XLR_BUDGET_ROWS][XLR_BUDGET_COLS][XLR_TEXT];
} TTextToExcel_Hyst;

typedef struct TAllHystToExcel {
    TTextToExcel_Hyst Chan[XLR_CHANNELS];
    int32_t Size;    /* XLR_HYST_SIZE */
    uint32_t Marker; /* XLR_MARKER */
} TAllHystToExcel;

#define XLR_HYST_SIZE ((int32_t)sizeof(TAllHystToExcel))

/* Cell positions: row (1-based; below 1 = not written) and column as the
 * character code of its letter ('A' = 65). */
typedef struct PosPovCell {
    int32_t Row;
    int32_t Col;
} PosPovCell;

#define XLR_POS_ITEMS 31

/* The library's cell-position table, 256 bytes.  Items: 0 Title, 1 Owner,
 * 2 Device, 3 SerialNo, 4 Signal, 5 MethodDoc, 6..9 Spare, 10 RefModel,
 * 11 RefSerial, 12 RefRange, 13 RefClass, 14 Temp, 15 Higr, 16 Patm,
 * 17..20 UnitHead, 21..27 point columns 0..6 (first point row),
 * 28 Conclusion, 29 Date, 30 FIO. */
typedef struct PosPov {
    PosPovCell Pos[XLR_POS_ITEMS];
    int32_t Size;    /* 256 */
    uint32_t Marker; /* XLR_MARKER */
} PosPov;

/* ---- exports --------------------------------------------------------- */

/* Result codes of FormReport. */
enum {
    XLR_OK = 0,
    XLR_BAD_RECORD = -1,      /* PosPov or record check failed (trace only) */
    XLR_BAD_KIND = -102,      /* Kind is not 0, 1 or 2 */
    XLR_NO_TEMPLATE = -103,   /* template missing */
    XLR_CANNOT_CREATE = -104, /* the new file could not be created */
    XLR_OPEN_FAILED = -112,   /* the copy is not a readable workbook */
    XLR_NO_WORKSHEET = -107,  /* the workbook lacks its parts or worksheet 1 */
    XLR_SAVE_FAILED = -113,   /* the filled workbook could not be written */
    XLR_NO_MEMORY = -114      /* out of memory on the way (nothing is left behind) */
};

/* Writes the protocol the record describes into a dated copy of its
 * template in the protocol folder (SetReportProtocolDir), then opens it for the operator (see
 * docs/reports.md).  Returns an XLR_* result. */
XLR_API int32_t FormReport(const TAllTextToExcel *rec);

/* The protocol of a run kept as found and as left: FormReport of the
 * as-left record, and each channel of the as-found record that has rows
 * on a worksheet of its own (a blank copy of that channel's worksheet,
 * added after the channels' worksheets, named by the record's SheetName).
 * A null asFound is FormReport.  Both records are checked alike. */
XLR_API int32_t FormReportAsFound(const TAllTextToExcel *asLeft, const TAllTextToExcel *asFound);

/* FormReportAsFound with each record's side texts (null: none shown).  A
 * verification protocol writes a pair's value in column I of its point row
 * and the limit beside it in J, U in K and the TUR in L; a calibration
 * protocol writes U in % of span in H and no hysteresis; a relay protocol
 * ignores them.  The budget sheets follow the channels' worksheets.  A hysteresis record whose Size or Marker is
 * wrong refuses the protocol as a wrong record does (XLR_BAD_RECORD). */
XLR_API int32_t FormReportHyst(const TAllTextToExcel *asLeft, const TAllHystToExcel *hystLeft,
                               const TAllTextToExcel *asFound, const TAllHystToExcel *hystFound);

/* A list view of the calling program, read item by item (texts are
 * Windows-1251).  ColumnExists answers nonzero while column col exists;
 * ItemText copies at most size - 1 bytes and terminates, returning 0 on
 * success. */
typedef struct XlListView {
    void *ctx;
    int32_t (*ItemCount)(void *ctx);
    int32_t (*ColumnExists)(void *ctx, int32_t col);
    int32_t (*ItemText)(void *ctx, int32_t item, int32_t col, char *buf, int32_t size);
} XlListView;

/* Result codes of Archive2excell. */
enum {
    XLR_ARCH_NO_COPY = -3,      /* the template could not be copied */
    XLR_ARCH_OPEN_FAILED = -6,  /* the copy is not a readable workbook */
    XLR_ARCH_NO_WORKSHEET = -7, /* worksheet 1 missing */
    XLR_ARCH_DELETE_1 = -8,     /* the first surplus row could not go */
    XLR_ARCH_DELETE_2 = -9,     /* the second surplus row could not go */
    XLR_ARCH_SAVE_FAILED = -10, /* the filled workbook could not be written */
    XLR_ARCH_NO_MEMORY = -11    /* out of memory on the way (nothing is left behind) */
};

/* Copies the list view's items into a workbook made from "Архив SPK". */
XLR_API int32_t Archive2excell(const XlListView *view);

/* "Build: <date>  <time>"; -1 when buf is null or size < length + 2. */
XLR_API int32_t GetVersionDll(char *buf, int32_t size);

/* Messages the library would show in a message box.  kind: 0 error. */
typedef void (*XlMessageProc)(int32_t kind, const char *caption_cp1251, const char *text_cp1251, void *ctx);
/* Installs the program's message callback (null: messages go to the trace
 * only; they always go to the trace as well). */
XLR_API void SetReportMessageProc(XlMessageProc proc, void *ctx);

/* Folder that stands for the program folder (UTF-8; null or "" returns to
 * the folder of the running executable).  For hosts and tests that keep the
 * templates elsewhere. */
XLR_API void SetReportProgramDir(const char *dir_utf8);

/* Folder FormReport writes protocols into (UTF-8, made when missing; null
 * or "" returns to "reports" beside the program in a build tree, else in
 * the user's documents folder).  The archive export keeps its own rule. */
XLR_API void SetReportProtocolDir(const char *dir_utf8);

/* The file FormReport writes the next protocols to (UTF-8; null or "" returns
 * to a dated name in the protocol folder).  Its folder must exist; a name
 * that is taken (a file, a link, a device, a FIFO) is never replaced: the
 * protocol fails with XLR_CANNOT_CREATE.  Stays until set again. */
XLR_API void SetReportProtocolFile(const char *path_utf8);

/* Path (UTF-8) of the last workbook FormReport or Archive2excell wrote;
 * "" when none. */
XLR_API const char *GetLastReportPath(void);

/* Two texts the next protocols carry besides the record (Windows-1251,
 * copied; null or "" for none, which is the default): the protocol's
 * number, written as "ПРОТОКОЛ № <number>" in A3 of every channel's
 * worksheet ("№ <number>" in A2 of the relay protocol), and a line about
 * the calibrator's own certificate, written under the reference table
 * (A16; A10 of the relay protocol).  They stay until set again. */
XLR_API void SetReportLabNote(const char *protocol_no, const char *reference_line);

/* What the next protocols state besides the record (Windows-1251, copied;
 * a null pointer or "" states nothing of that item).  A null s clears them
 * all, which is the default.  They stay until set again.
 *
 * Every channel's worksheet (and the relay protocol's) gets, below its
 * signature, the lines of the items given: the organisation and its address
 * (the verification and calibration protocols write it in A1 instead), the
 * place of the work, the customer's address, the deviations from the method
 * ("нет" when none), the decision rule (relay protocol), the statement that
 * the results relate only to the items checked, and the authorisation
 * ("Протокол утвердил: ..." or, without an approver, that the protocol is a
 * draft).  The visual inspection and the functional check are written as
 * recorded in A22 and A23 ("не записано" when not recorded; the relay
 * protocol takes them in its lines below).  OperatorRole replaces the
 * caption of the operator's signature; Replaces adds "взамен № ..." to the
 * protocol's number.  A calibration with Conformity set prints each
 * channel's conclusion (the record's Conclusion) among the lines. */
typedef struct XlrStatements {
    const char *LabName, *LabAddress, *Location, *OwnerAddress;
    const char *Inspection, *Functional, *Deviations;
    const char *OperatorRole;
    const char *RuleName; /* the decision rule, for the relay protocol's line */
    const char *Approver; /* "Петров П.П., начальник лаборатории, 2027.01.04"; "": a draft */
    const char *Replaces; /* the number of the protocol this issue replaces */
    int32_t Conformity;   /* a calibration states conformity (its conclusion is printed) */
} XlrStatements;

XLR_API void SetReportStatements(const XlrStatements *s);

/* Converts a saved workbook into a PDF beside it with LibreOffice
 * (soffice, headless).  0 done; -1 soffice not installed; -2 the conversion
 * failed; -3 no such workbook. */
XLR_API int32_t ConvertReportToPdf(const char *path_utf8);

/* 1 when soffice is installed (the "PDF" choice is offered). */
XLR_API int32_t ReportPdfAvailable(void);

#ifdef __cplusplus
}
#endif

/* ---- layout proof ---------------------------------------------------- */

#ifdef __cplusplus
#define XLR_ASSERT(c, m) static_assert(c, m)
#else
#define XLR_ASSERT(c, m) _Static_assert(c, m)
#endif

XLR_ASSERT(sizeof(TTextToExcel_Channel) == 24488, "channel record must be 24488 bytes");
XLR_ASSERT(offsetof(TTextToExcel_Channel, Title) == 8, "Title moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, Spare) == 488, "Spare moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, RefModel) == 808, "RefModel moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, Patm) == 1288, "Patm moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, UnitHead) == 1368, "UnitHead moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, PointRows) == 1688, "PointRows moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, Conclusion) == 24088, "Conclusion moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, Date) == 24248, "Date moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, FIO) == 24328, "FIO moved");
XLR_ASSERT(offsetof(TTextToExcel_Channel, SheetName) == 24408, "SheetName moved");
XLR_ASSERT(sizeof(PosPov) == 256, "PosPov must be 256 bytes");
XLR_ASSERT(offsetof(PosPov, Size) == 248, "PosPov.Size moved");
XLR_ASSERT(offsetof(TAllTextToExcel, pDev) == sizeof(void *), "pDev moved");
XLR_ASSERT(offsetof(TAllTextToExcel, Chan) == 2 * sizeof(void *), "Chan moved");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* 32-bit build: the record is byte-exact */
XLR_ASSERT(sizeof(TAllTextToExcel) == 97968, "TAllTextToExcel must be 97968 bytes");
XLR_ASSERT(offsetof(TAllTextToExcel, Chan) == 8, "Chan moved");
XLR_ASSERT(offsetof(TAllTextToExcel, Size) == 97960, "Size moved");
XLR_ASSERT(offsetof(TAllTextToExcel, Marker) == 97964, "Marker moved");
#else
XLR_ASSERT(sizeof(TAllTextToExcel) == 97976, "64-bit TAllTextToExcel must be 97976 bytes");
XLR_ASSERT(offsetof(TAllTextToExcel, Size) == 97968, "Size moved");
#endif

#endif /* XLREPORT_REPORT_H */
