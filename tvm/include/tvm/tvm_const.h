// SPDX-License-Identifier: GPL-3.0-or-later
/* Constants of the link library. */
#ifndef TVM_CONST_H
#define TVM_CONST_H

/* no value: -9e31 (bits F48DFEB6); anything below -9e30 counts as none */
#define TVM_NOVALUE (-9e31f)
#define TVM_NOVALUE_LIMIT (-9e30f)

#define TVM_TICK_MS 55 /* sequencer period */
#define TVM_REPEAT 3   /* transmissions per command (cRepeat) */

/* SetTask codes */
enum {
    TASK_NONE0 = 0,
    TASK_NONE1 = 1,
    TASK_GETDEV = 2,
    TASK_CONNECT = 3,
    TASK_MEAS = 4,
    TASK_MEAS_GUI = 5,
    TASK_SETMODE = 6,
    TASK_READSET = 7,
    TASK_WRITESET = 8,
    TASK_HART_SEARCH = 9,
    TASK_HART_RESET = 10,
    TASK_HART_WRITE = 11,
    TASK_HART_CHECK_I = 12,
    TASK_HART_TUNE_I = 13,
    TASK_HART_TRIM = 14,
    TASK_HART_EXIT_I = 15,
    TASK_CHECK_HART = 16,
    TASK_CHECK = 17,
    TASK_NONE18 = 18,
    TASK_MAX = 18
};

/* RetCode milestones */
enum {
    RET_CYCLE = 1,
    RET_HART_FOUND = 3,
    RET_HART_WRITTEN = 4,
    RET_HART_SEARCHED = 5,
    RET_HART_INFO = 6,
    RET_SETTINGS = 7,
    RET_CHECK_HART = 8,
    RET_CHECK = 9,
    RET_RELAY = 10,
    RET_FOUND = 11
};

/* ErrorCode of a transmitter that did not answer its sensor trim point
 * (codes 0..15 are the calibrator's and the HART chains' own). */
#define TVM_ERR_SENSOR_TRIM 16

/* LinkState */
enum { LINK_NEVER = 0, LINK_SEARCHING = 1, LINK_FOUND = 2 };

#endif
