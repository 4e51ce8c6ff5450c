// SPDX-License-Identifier: GPL-3.0-or-later
// A dark panel that acts as a button on the verification screens: caption,
// fixed height, and the pressed look while the mouse is down.
#ifndef TVMSTATION_PANELBUTTON_H
#define TVMSTATION_PANELBUTTON_H

#include "TPanel.h"
#include "Toexcell.h"

inline TPanel *NewPanelButton(QWidget *parent, const QString &name, const QString &caption, int w, int h) {
    auto *p = new TPanel(parent);
    p->setObjectName(name);
    p->setCaption(caption);
    p->setColor(station::kDarkPanel);
    p->setFontColor(Qt::white);
    p->setMinimumSize(w, h);
    p->setMaximumHeight(h);
    QObject::connect(p, &TPanel::pressed, p, [](TPanel *s) { station::TogglePressed(s); });
    QObject::connect(p, &TPanel::released, p, [](TPanel *s) { station::TogglePressed(s); });
    return p;
}

#endif
