// HART: the frame of this mode (its screen follows later).
#ifndef TVMSTATION_UNIT_2_HART_H
#define TVMSTATION_UNIT_2_HART_H

#include "ModeFrame.h"

class TFrame_Mode_2_HART : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_2_HART(QWidget *parent = nullptr);
};

#endif
