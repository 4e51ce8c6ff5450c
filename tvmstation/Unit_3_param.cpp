#include "Unit_3_param.h"

TFrame_Mode_3_Param::TFrame_Mode_3_Param(QWidget *parent) : TModeFrame(parent) { ShowPlaceholder("Параметры поверки"); }

// The parameter files come with this screen's full form.
bool TFrame_Mode_3_Param::LoadFromFile(const QString &) { return false; }
bool TFrame_Mode_3_Param::SaveToFile(const QString &) { return false; }
