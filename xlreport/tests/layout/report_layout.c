// SPDX-License-Identifier: GPL-3.0-or-later
/* Compiled with -m32 by CTest: the static assertions in the header prove
 * the byte-exact 32-bit layout of the protocol record. */
#include <xlreport/report.h>

XLR_ASSERT(sizeof(void *) == 4, "this check must be compiled with -m32");
