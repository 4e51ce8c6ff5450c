/*
 * The constructor initialises TModeFrame first, then gives ShowPlaceholder the mode's title.
 */
#include "Unit_4_pov.h"

TFrame_Mode_4_Pov::TFrame_Mode_4_Pov(QWidget *parent) : TModeFrame(parent) { ShowPlaceholder("Измерения и поверка ДД"); }

void TFrame_Mode_4_Pov::SetRelayMode(int) {}
