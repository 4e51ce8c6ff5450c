/*
 * The constructor passes its parent to TModeFrame, then calls ShowPlaceholder with "HART".
 */
#include "Unit_2_hart.h"

TFrame_Mode_2_HART::TFrame_Mode_2_HART(QWidget *parent) : TModeFrame(parent) { ShowPlaceholder("HART"); }

