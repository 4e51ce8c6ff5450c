// Параметры поверки: the frame of this mode (its screen follows later).
#ifndef TVMSTATION_UNIT_3_PARAM_H
#define TVMSTATION_UNIT_3_PARAM_H

#include "ModeFrame.h"

class TFrame_Mode_3_Param : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_3_Param(QWidget *parent = nullptr);
    // The verification parameter set in "Test.dev"; false when not done.
    bool LoadFromFile(const QString &path);
    bool SaveToFile(const QString &path);
};

#endif
