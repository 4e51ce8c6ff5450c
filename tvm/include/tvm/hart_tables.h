// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * HART code tables: device types (Common Table 1), units (Common Table 2),
 * response texts and the pressure unit factors to kPa.
 *
 * Every text is Windows-1251 and constant for the library's lifetime,
 * except the response text, which is built in one library-wide buffer that
 * the next ToStrResponse overwrites.
 */
#ifndef TVM_HART_TABLES_H
#define TVM_HART_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* selectors of GetStrByCode */
#define HART_STR_MODEL 0     /* device model text of an expanded device type */
#define HART_STR_COMPANY 1   /* manufacturer text of an expanded device type */
#define HART_STR_UNIT 2      /* units text */
#define HART_STR_RESPONSE 50 /* response text; code = command << 8 | response code */

/* Text for a selector and code; "n/a" for a selector the library does not know. */
const char *GetStrByCode(int selector, int code);

/* Looks the expanded device type up and makes its texts the current model
 * and manufacturer texts ("n/a" both when the code is not listed). The texts
 * are ASCII as the device type table has them (mostly upper case without
 * spaces), at most 99 characters, so they fit the record's char[100]. */
void t01_ExpandedDeviceTypeCodes(int code);
/* Both look the code up (making its texts current) and return one text. */
const char *GetDescription(int code); /* model text of the code */
const char *GetCompanyName(int code); /* manufacturer text of the code */

/* Units text of a code; "" for a code without one (also codes 170..190
 * except 176, for which no name is known). Code 0 is "---". */
const char *t02_GetUnitStringFromCode(int code);

/* Response text for a command and response code, built in the shared
 * buffer (256 bytes, always terminated): response code 64 "not supported",
 * a device text behind an error or warning prefix, or the generic text with
 * both numbers. */
const char *ToStrResponse(int command, int code);

/* Factor from a pressure unit to kPa, for every pressure unit of the units
 * table; 1 for kPa and for codes that are not pressure units. */
float HART_to_kPa_factor(int code);

#ifdef __cplusplus
}
#endif

#endif
