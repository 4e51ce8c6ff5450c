// SPDX-License-Identifier: GPL-3.0-or-later
/* Compiled with -m32 by CTest: the static assertions in the headers prove
 * the byte-exact 32-bit layout of the shared records. */
#include <tvm/tdev.h>
#include <tvm/tvm.h>

TDEV_ASSERT(sizeof(void *) == 4, "this check must be compiled with -m32");
