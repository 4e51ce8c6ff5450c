// Поверка ДД HART: the frame of this mode (its screen follows later).
#ifndef TVMSTATION_UNIT_5_POVH_H
#define TVMSTATION_UNIT_5_POVH_H

#include "ModeFrame.h"

class TFrame_Mode_5_PovH : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_5_PovH(QWidget *parent = nullptr);
};

#endif
