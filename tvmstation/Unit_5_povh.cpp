/*
 * Construction goes through TModeFrame, then ShowPlaceholder receives this mode's title.
 */
#include "Unit_5_povh.h"

TFrame_Mode_5_PovH::TFrame_Mode_5_PovH(QWidget *parent) : TModeFrame(parent) { ShowPlaceholder("Поверка ДД HART"); }

