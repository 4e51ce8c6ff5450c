// Измерения и поверка ДД: the frame of this mode (its screen follows later).
#ifndef TVMSTATION_UNIT_4_POV_H
#define TVMSTATION_UNIT_4_POV_H

#include "ModeFrame.h"

class TFrame_Mode_4_Pov : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_4_Pov(QWidget *parent = nullptr);
    // Shows sensor verification (0) or the relay test (1).
    void SetRelayMode(int povMode);
};

#endif
